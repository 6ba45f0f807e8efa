// SPDX-License-Identifier: Apache-2.0
#include "probe/probe_list.h"

#include "base/alloc.h"

namespace nb57 {

// Nodes are chained both ways between the list's head and tail; a null previous marks the first
// node and a null next the last. Inserting and unlinking patch the neighbours, or the list's own
// ends where a neighbour is absent. Fields not assigned here, such as a new list's ends, rely on
// mem_alloc returning zeroed memory.
ProbeList* probe_list_create() { return static_cast<ProbeList*>(mem_alloc(sizeof(ProbeList))); }

void probe_list_free(ProbeList* list) {
  if (list == nullptr) return;
  ProbeNode* node = list->head;
  while (node != nullptr) {
    // Read before the node is freed, since its links go with it.
    ProbeNode* next = node->next;
    mem_free(node);
    node = next;
  }
  mem_free(list);
}

ProbeNode* probe_list_insert_before(ProbeList* list, ProbeNode* before, void* data) {
  auto* node = static_cast<ProbeNode*>(mem_alloc(sizeof(ProbeNode)));
  if (node == nullptr) return nullptr;
  node->data = data;
  if (before == nullptr) {
    node->previous = list->tail;
    if (list->tail != nullptr) {
      list->tail->next = node;
    } else {
      list->head = node;
    }
    list->tail = node;
  } else {
    // With A, B and `before` = B, the new node N gives A, N, B; before A it becomes the head.
    node->next = before;
    node->previous = before->previous;
    if (before->previous != nullptr) {
      before->previous->next = node;
    } else {
      list->head = node;
    }
    before->previous = node;
  }
  return node;
}

ProbeNode* probe_list_append(ProbeList* list, void* data) { return probe_list_insert_before(list, nullptr, data); }

bool probe_list_contains(const ProbeList* list, const ProbeNode* node) {
  if (list == nullptr || node == nullptr) return false;
  // Compares addresses without dereferencing `node`, so a stray pointer can be tested.
  for (const ProbeNode* n = list->head; n != nullptr; n = n->next) {
    if (n == node) return true;
  }
  return false;
}

void probe_list_remove(ProbeList* list, ProbeNode* node) {
  probe_list_unlink(list, node);
  mem_free(node);
}

void probe_list_unlink(ProbeList* list, ProbeNode* node) {
  // For a sole node both else branches run, leaving head and tail null.
  if (node->previous != nullptr) {
    node->previous->next = node->next;
  } else {
    list->head = node->next;
  }
  if (node->next != nullptr) {
    node->next->previous = node->previous;
  } else {
    list->tail = node->previous;
  }
  node->next = nullptr;
  node->previous = nullptr;
}

// Allocates nothing, so moving a node between lists cannot fail and keeps its address.
void probe_list_link_tail(ProbeList* list, ProbeNode* node) {
  node->next = nullptr;
  node->previous = list->tail;
  if (list->tail != nullptr) {
    list->tail->next = node;
  } else {
    list->head = node;
  }
  list->tail = node;
}

ProbeNode* probe_list_find_data(const ProbeList* list, const void* data) {
  if (list == nullptr) return nullptr;
  for (ProbeNode* n = list->head; n != nullptr; n = n->next) {
    if (n->data == data) return n;
  }
  return nullptr;
}

}  // namespace nb57
