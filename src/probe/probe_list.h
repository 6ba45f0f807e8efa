// SPDX-License-Identifier: Apache-2.0
// The doubly linked list under the probe registry. A list owns its nodes,
// never the elements they point at; every node comes from mem_alloc.
#pragma once

#include "nb57/probe.h"

namespace nb57 {

// An empty list, or null when the allocation fails.
ProbeList* probe_list_create();
// Frees the list record and any nodes still in it (not the elements).
// Tolerates null.
void probe_list_free(ProbeList* list);

// Appends `data` at the tail; the new node, or null when the allocation fails.
ProbeNode* probe_list_append(ProbeList* list, void* data);
// Inserts `data` before `before` (at the tail when `before` is null); the new
// node, or null when the allocation fails.
ProbeNode* probe_list_insert_before(ProbeList* list, ProbeNode* before, void* data);
// True when `node` is one of the list's nodes.
bool probe_list_contains(const ProbeList* list, const ProbeNode* node);
// Unlinks `node` (which must belong to `list`) and frees it.
void probe_list_remove(ProbeList* list, ProbeNode* node);
// Unlinks `node` (which must belong to `list`) and keeps it.
void probe_list_unlink(ProbeList* list, ProbeNode* node);
// Links an unlinked `node` at the tail.
void probe_list_link_tail(ProbeList* list, ProbeNode* node);
// The first node whose data is `data`, or null.
ProbeNode* probe_list_find_data(const ProbeList* list, const void* data);

}  // namespace nb57
