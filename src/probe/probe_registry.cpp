// SPDX-License-Identifier: Apache-2.0
// The probe registry: named probe points that the codec fires, listeners that
// a monitoring tool connects to them with a priority, and named variables
// through which the tool reads or writes codec values.
//
// Every entry point refuses null arguments and nodes that hold nothing, since
// these functions are driven by outside tools. The destroy operations also
// refuse a node that is not in the registry's list of that kind, so that a
// stray node cannot corrupt another list.
#include <cstring>

#include "base/alloc.h"
#include "nb57/probe.h"
#include "probe/probe_list.h"

namespace nb57 {
namespace {

// Status values of the calls that return uint16_t. Calls that return a node signal failure with
// null instead.
constexpr uint16_t kOk = 0;
constexpr uint16_t kFail = 1;

// The registry keeps a little more than the public records show. Each public
// record is the first member of its private one, so node->data still points
// at the public part.
//
// A callback may change the registry while a point fires: disconnect itself
// or others, destroy its listener or the point, connect new listeners. While
// a point fires, its connection list is therefore never unlinked: a dropped
// connection is only marked dead (and its listener pointer cleared), a new one
// is marked pending, and the last fire to finish sweeps the list. Dead and
// pending connections are never called.
//
// A destroyed point's node is not freed while its registry lives: holders of
// the node (the codec keeps the nodes of its own points) may still fire it.
// The node moves to the registry's list of retired nodes and holds the
// retired point below, which nothing fires, enables or connects; the point's
// own record goes at once, or when the fire under way ends.
struct PointRecord {
  ProbePoint point;
  int32_t firing;  // nested fires under way
  bool retired;
};

PointRecord retired_point = {{nullptr, nullptr, 0}, 0, true};  // never written

struct ConnectionRecord {
  ProbeConnection connection;
  bool dead;     // dropped while its point was firing; freed by the sweep
  bool pending;  // made while its point was firing; called from the next fire
};

struct RegistryLists {
  ProbeLists lists;
  ProbeList* retired;  // nodes of destroyed points, each holding retired_point
};

PointRecord* record_of(ProbePoint* point) { return reinterpret_cast<PointRecord*>(point); }
ConnectionRecord* record_of(ProbeConnection* connection) { return reinterpret_cast<ConnectionRecord*>(connection); }

// Copies the terminating zero too, so the caller may reuse or free its own string afterwards.
// `name` must not be null, which the create functions check first. The result is null when the
// allocation fails.
char* copy_name(const char* name) {
  const std::size_t bytes = std::strlen(name) + 1;
  auto* copy = static_cast<char*>(mem_alloc(bytes));
  if (copy != nullptr) std::memcpy(copy, name, bytes);
  return copy;
}

// Checks the registry and its lists record, not the single lists inside it. The create functions
// test the list they append to themselves, while the find and destroy paths lean on list helpers
// that accept a null list.
bool registry_usable(const ProbeRegistry* registry) { return registry != nullptr && registry->lists != nullptr; }

// The cast takes the node's kind on trust: a node stores an untyped pointer, so nothing here can
// tell a point from a listener or a variable. A null result covers both a null node and a node
// with no element.
ProbePoint* point_of(ProbeNode* node) { return node != nullptr ? static_cast<ProbePoint*>(node->data) : nullptr; }

ProbeListener* listener_of(ProbeNode* node) {
  return node != nullptr ? static_cast<ProbeListener*>(node->data) : nullptr;
}

ProbeVariable* variable_of(ProbeNode* node) {
  return node != nullptr ? static_cast<ProbeVariable*>(node->data) : nullptr;
}

// Walks a list from its head for the first element whose name is `name`.
template <typename Element>
ProbeNode* find_by_name(const ProbeList* list, const char* name) {
  if (list == nullptr || name == nullptr) return nullptr;
  for (ProbeNode* n = list->head; n != nullptr; n = n->next) {
    const auto* element = static_cast<const Element*>(n->data);
    // Names match byte for byte, case included. The create functions don't reject a name already
    // in use, and they append at the tail, so among duplicates the oldest one is found. An element
    // without a name is passed over.
    if (element != nullptr && element->name != nullptr && std::strcmp(element->name, name) == 0) return n;
  }
  return nullptr;
}

// Puts `connection` before the first connection of lower priority, so that
// equal priorities keep the order in which they were connected.
bool insert_by_priority(ProbeList* list, ProbeConnection* connection) {
  ProbeNode* before = list->head;
  // With priorities 5, 3, 3 in the list, a new 4 stops at the first 3 and lands between 5 and 3. A
  // new 3 passes all of them, leaves `before` null and so goes to the tail.
  while (before != nullptr && static_cast<ProbeConnection*>(before->data)->priority >= connection->priority) {
    before = before->next;
  }
  return probe_list_insert_before(list, before, connection) != nullptr;
}

// Unlinks a connection from both of its ends and frees it. While its point
// fires, the point's side keeps the node and the record, marked dead, for the
// sweep.
void drop_connection(ProbeConnection* connection) {
  ProbeNode* node = probe_list_find_data(connection->listener->connections, connection);
  if (node != nullptr) probe_list_remove(connection->listener->connections, node);
  ProbePoint* point = connection->point;
  if (record_of(point)->firing > 0) {
    record_of(connection)->dead = true;
    connection->listener = nullptr;
    return;
  }
  node = probe_list_find_data(point->connections, connection);
  if (node != nullptr) probe_list_remove(point->connections, node);
  mem_free(connection);
}

// Frees a point's record with its name and connection list.
void free_point(PointRecord* record) {
  probe_list_free(record->point.connections);
  mem_free(record->point.name);
  mem_free(record);
}

// After the last fire of a point ends: frees the connections dropped during
// it, lets the pending ones be called, and finishes a destroy that came
// meanwhile.
void sweep_point(PointRecord* record) {
  ProbeList* list = record->point.connections;
  ProbeNode* n = list->head;
  while (n != nullptr) {
    ProbeNode* next = n->next;
    ConnectionRecord* connection = record_of(static_cast<ProbeConnection*>(n->data));
    if (connection->dead) {
      probe_list_remove(list, n);
      mem_free(connection);
    } else {
      connection->pending = false;
    }
    n = next;
  }
  if (record->retired) free_point(record);
}

// Size in bytes of one element of `elementType`, 0 for an unknown type.
std::size_t element_size(int32_t elementType) {
  // The long types count as 4 bytes here whatever the size of the platform's own long, so an array
  // of 10 PROBE_LONG moves 40 bytes.
  switch (elementType) {
    case PROBE_INT8:
    case PROBE_UINT8:
      return 1;
    case PROBE_INT16:
    case PROBE_UINT16:
      return 2;
    case PROBE_INT32:
    case PROBE_UINT32:
    case PROBE_LONG:
    case PROBE_ULONG:
    case PROBE_FLOAT:
      return 4;
    case PROBE_DOUBLE:
      return 8;
    default:
      return 0;
  }
}

// Bytes that a read or write of a memory-backed variable moves, or -1 when
// the copy is refused (unknown element type, negative count, no address).
long long copy_bytes(const ProbeVariable* v) {
  // The 64-bit type keeps the product from overflowing: 2147483647 doubles come to 17179869176
  // bytes, far beyond 32 bits.
  long long bytes = 0;
  switch (v->kind) {
    case PROBE_KIND_ELEMENT:
      // A single element ignores `count`, which probe_variable_element stores as 0.
      bytes = static_cast<long long>(element_size(v->elementType));
      if (bytes == 0) return -1;
      break;
    case PROBE_KIND_ARRAY:
    case PROBE_KIND_VIEW: {
      const auto size = static_cast<long long>(element_size(v->elementType));
      if (size == 0 || v->count < 0) return -1;
      bytes = size * v->count;
      break;
    }
    case PROBE_KIND_BLOCK:
      if (v->count < 0) return -1;
      // For a block `count` is already in bytes, so the element type plays no part.
      bytes = v->count;
      break;
    default:
      // Pointer and constant variables end up here, since their `value` is the content itself and
      // not an address to copy from. probe_variable_read handles both before it asks for a size.
      return -1;
  }
  // A null address is refused only when something would be moved. An array of count 0 with no
  // address gives 0, which read and write report as success without touching memory.
  if (bytes > 0 && v->value == 0) return -1;
  return bytes;
}

// Shared by all the variable constructors. `value` is an address, a pointer or a constant
// depending on `kind`, and it is stored unchecked: a bad count or element type is only refused
// later, when the variable is read or written.
ProbeNode* variable_create(ProbeRegistry* registry, uintptr_t value, int32_t count, int32_t elementType, int32_t kind,
                           const char* name) {
  if (!registry_usable(registry) || registry->lists->variables == nullptr || name == nullptr) return nullptr;
  auto* variable = static_cast<ProbeVariable*>(mem_alloc(sizeof(ProbeVariable)));
  if (variable == nullptr) return nullptr;
  variable->value = value;
  variable->count = count;
  variable->elementType = elementType;
  variable->kind = kind;
  // The node goes into the list before the name is copied, because probe_variable_destroy only
  // accepts a node it finds there. Until that point the record has to be freed by hand.
  ProbeNode* node = probe_list_append(registry->lists->variables, variable);
  if (node == nullptr) {
    mem_free(variable);
    return nullptr;
  }
  variable->name = copy_name(name);
  // probe_variable_destroy returns null in every case, so this both undoes the creation and yields
  // the failure result.
  if (variable->name == nullptr) return probe_variable_destroy(registry, node);
  return node;
}

void no_operation() {}

}  // namespace
}  // namespace nb57

using namespace nb57;

extern "C" {

// ---- registry --------------------------------------------------------------

ProbeRegistry* probe_registry_create(void) {
  auto* registry = static_cast<ProbeRegistry*>(mem_alloc(sizeof(ProbeRegistry)));
  if (registry == nullptr) return nullptr;
  auto* private_lists = static_cast<RegistryLists*>(mem_alloc(sizeof(RegistryLists)));
  registry->lists = private_lists != nullptr ? &private_lists->lists : nullptr;
  bool ok = registry->lists != nullptr;
  if (ok) ok = (registry->lists->points = probe_list_create()) != nullptr;
  if (ok) ok = (registry->lists->listeners = probe_list_create()) != nullptr;
  if (ok) ok = (registry->lists->variables = probe_list_create()) != nullptr;
  if (ok) ok = (registry->lists->reserved = probe_list_create()) != nullptr;
  if (ok) ok = (private_lists->retired = probe_list_create()) != nullptr;
  if (ok) ok = (registry->operations = static_cast<ProbeOperations*>(mem_alloc(sizeof(ProbeOperations)))) != nullptr;
  if (!ok) {
    probe_registry_destroy(registry);
    return nullptr;
  }
  ProbeOperations* ops = registry->operations;
  ops->destroyPoint = probe_point_destroy;
  ops->createPoint = probe_point_create;
  ops->fire = probe_fire;
  ops->disablePoint = probe_point_disable;
  ops->enablePoint = probe_point_enable;
  ops->findPoint = probe_point_find;
  ops->reserved7 = no_operation;
  ops->destroyListener = probe_listener_destroy;
  ops->createListener = probe_listener_create;
  ops->findListener = probe_listener_find;
  ops->deactivateListener = probe_listener_deactivate;
  ops->activateListener = probe_listener_activate;
  ops->connect = probe_connect;
  ops->disconnect = probe_disconnect;
  ops->getOnFire = probe_listener_get_on_fire;
  ops->setOnFire = probe_listener_set_on_fire;
  ops->getUser = probe_listener_get_user;
  ops->setUser = probe_listener_set_user;
  ops->reserved19 = no_operation;
  ops->destroyVariable = probe_variable_destroy;
  ops->createArray = probe_variable_array;
  ops->createView = probe_variable_view;
  ops->createElement = probe_variable_element;
  ops->createBlock = probe_variable_block;
  ops->createPointer = probe_variable_pointer;
  ops->createConstant = probe_variable_constant;
  ops->findVariable = probe_variable_find;
  ops->readVariable = probe_variable_read;
  ops->writeVariable = probe_variable_write;
  ops->reserved30 = no_operation;
  return registry;
}

// Tolerates a partly built registry. Points go first so that listeners are
// released with no connections left.
void probe_registry_destroy(ProbeRegistry* registry) {
  if (registry == nullptr) return;
  ProbeLists* lists = registry->lists;
  if (lists != nullptr) {
    if (lists->points != nullptr) {
      while (lists->points->head != nullptr) probe_point_destroy(registry, lists->points->head);
      mem_release(lists->points);
    }
    if (lists->listeners != nullptr) {
      while (lists->listeners->head != nullptr) probe_listener_destroy(registry, lists->listeners->head);
      mem_release(lists->listeners);
    }
    if (lists->variables != nullptr) {
      while (lists->variables->head != nullptr) probe_variable_destroy(registry, lists->variables->head);
      mem_release(lists->variables);
    }
    probe_list_free(lists->reserved);
    probe_list_free(reinterpret_cast<RegistryLists*>(lists)->retired);
    mem_free(lists);
  }
  mem_free(registry->operations);
  mem_free(registry);
}

// ---- points ----------------------------------------------------------------

ProbeNode* probe_point_create(ProbeRegistry* registry, const char* name) {
  if (!registry_usable(registry) || registry->lists->points == nullptr || name == nullptr) return nullptr;
  auto* record = static_cast<PointRecord*>(mem_alloc(sizeof(PointRecord)));
  if (record == nullptr) return nullptr;
  ProbePoint* point = &record->point;
  point->enabled = 1;
  ProbeNode* node = probe_list_append(registry->lists->points, point);
  if (node == nullptr) {
    mem_free(record);
    return nullptr;
  }
  point->name = copy_name(name);
  if (point->name != nullptr) point->connections = probe_list_create();
  if (point->connections == nullptr) {
    // Never handed out, so it needs no retiring.
    probe_list_remove(registry->lists->points, node);
    free_point(record);
    return nullptr;
  }
  return node;
}

ProbeNode* probe_point_destroy(ProbeRegistry* registry, ProbeNode* node) {
  if (!registry_usable(registry) || point_of(node) == nullptr || !probe_list_contains(registry->lists->points, node)) {
    return nullptr;
  }
  ProbePoint* point = point_of(node);
  PointRecord* record = record_of(point);
  record->retired = true;
  point->enabled = 0;
  for (ProbeNode* n = point->connections->head; n != nullptr;) {
    ProbeNode* next = n->next;
    auto* connection = static_cast<ProbeConnection*>(n->data);
    if (!record_of(connection)->dead) drop_connection(connection);
    n = next;
  }
  probe_list_unlink(registry->lists->points, node);
  probe_list_link_tail(reinterpret_cast<RegistryLists*>(registry->lists)->retired, node);
  node->data = &retired_point;
  if (record->firing == 0) free_point(record);
  return nullptr;
}

uint16_t probe_fire(ProbeNode* node) {
  ProbePoint* point = point_of(node);
  if (point == nullptr || point->enabled == 0 || record_of(point)->retired) return kFail;
  if (point->connections == nullptr) return kOk;
  PointRecord* record = record_of(point);
  ++record->firing;
  // The list is not unlinked while the point fires, so `n` stays valid
  // whatever the callback does.
  for (ProbeNode* n = point->connections->head; n != nullptr; n = n->next) {
    auto* connection = static_cast<ProbeConnection*>(n->data);
    if (record_of(connection)->dead || record_of(connection)->pending) continue;
    const ProbeListener* listener = connection->listener;
    // A tool may have cleared onFire through the set operation.
    if (listener->active == 1 && listener->onFire != nullptr) listener->onFire(listener->user, node);
    if (record->retired) break;
  }
  if (--record->firing == 0) sweep_point(record);
  return kOk;
}

uint16_t probe_point_disable(ProbeNode* node) {
  ProbePoint* point = point_of(node);
  if (point == nullptr || record_of(point)->retired) return kFail;
  point->enabled = 0;
  return kOk;
}

uint16_t probe_point_enable(ProbeNode* node) {
  ProbePoint* point = point_of(node);
  if (point == nullptr || record_of(point)->retired) return kFail;
  point->enabled = 1;
  return kOk;
}

ProbeNode* probe_point_find(ProbeRegistry* registry, const char* name) {
  if (!registry_usable(registry)) return nullptr;
  return find_by_name<ProbePoint>(registry->lists->points, name);
}

// ---- listeners -------------------------------------------------------------

ProbeNode* probe_listener_create(ProbeRegistry* registry, const char* name, ProbeCallback onFire,
                                 ProbeCallback onRelease, uintptr_t user) {
  // Either callback may be null, as both are tested before they are called; only the name is
  // required.
  if (!registry_usable(registry) || registry->lists->listeners == nullptr || name == nullptr) return nullptr;
  auto* listener = static_cast<ProbeListener*>(mem_alloc(sizeof(ProbeListener)));
  if (listener == nullptr) return nullptr;
  listener->onFire = onFire;
  listener->onRelease = onRelease;
  listener->user = user;
  listener->active = 1;
  // As with points, the node must be in the registry's list before probe_listener_destroy can be
  // used to clean up.
  ProbeNode* node = probe_list_append(registry->lists->listeners, listener);
  if (node == nullptr) {
    mem_free(listener);
    return nullptr;
  }
  listener->name = copy_name(name);
  if (listener->name != nullptr) listener->connections = probe_list_create();
  if (listener->connections == nullptr) {
    // This path also runs onRelease, if one was given, even though the caller receives null. A
    // failure before the append does not.
    probe_listener_destroy(registry, node);
    return nullptr;
  }
  return node;
}

uint16_t probe_listener_destroy(ProbeRegistry* registry, ProbeNode* node) {
  if (!registry_usable(registry) || listener_of(node) == nullptr ||
      !probe_list_contains(registry->lists->listeners, node)) {
    return kFail;
  }
  ProbeListener* listener = listener_of(node);
  if (listener->connections != nullptr) {
    while (listener->connections->head != nullptr) {
      drop_connection(static_cast<ProbeConnection*>(listener->connections->head->data));
    }
    probe_list_free(listener->connections);
    listener->connections = nullptr;
  }
  // Out of the list before the release callback, so that the callback cannot
  // destroy it a second time.
  probe_list_unlink(registry->lists->listeners, node);
  if (listener->onRelease != nullptr) listener->onRelease(listener->user, node);
  mem_free(node);
  mem_free(listener->name);
  mem_free(listener);
  return kOk;
}

ProbeNode* probe_listener_find(ProbeRegistry* registry, const char* name) {
  if (!registry_usable(registry)) return nullptr;
  return find_by_name<ProbeListener>(registry->lists->listeners, name);
}

// The listener keeps its connections and its place in the priority order; probe_fire just passes
// over it until it is activated again.
uint16_t probe_listener_deactivate(ProbeNode* node) {
  ProbeListener* listener = listener_of(node);
  if (listener == nullptr) return kFail;
  listener->active = 0;
  return kOk;
}

uint16_t probe_listener_activate(ProbeNode* node) {
  ProbeListener* listener = listener_of(node);
  if (listener == nullptr) return kFail;
  listener->active = 1;
  return kOk;
}

uint16_t probe_connect(ProbeNode* pointNode, ProbeNode* listenerNode, uint16_t priority) {
  ProbePoint* point = point_of(pointNode);
  ProbeListener* listener = listener_of(listenerNode);
  if (point == nullptr || listener == nullptr || point->connections == nullptr || listener->connections == nullptr ||
      record_of(point)->retired) {
    return kFail;
  }
  auto* record = static_cast<ConnectionRecord*>(mem_alloc(sizeof(ConnectionRecord)));
  if (record == nullptr) return kFail;
  record->pending = record_of(point)->firing > 0;
  ProbeConnection* connection = &record->connection;
  connection->priority = priority;
  connection->listener = listener;
  connection->point = point;
  if (!insert_by_priority(listener->connections, connection)) {
    mem_free(connection);
    return kFail;
  }
  if (!insert_by_priority(point->connections, connection)) {
    // Undo the listener's half so that neither side keeps a dangling record.
    probe_list_remove(listener->connections, probe_list_find_data(listener->connections, connection));
    mem_free(record);
    return kFail;
  }
  return kOk;
}

// Removes one connection per call. The listener's list is in priority order, so of several
// connections to the same point the one with the highest priority goes first, and the oldest among
// equals.
uint16_t probe_disconnect(ProbeNode* pointNode, ProbeNode* listenerNode) {
  ProbePoint* point = point_of(pointNode);
  ProbeListener* listener = listener_of(listenerNode);
  if (point == nullptr || listener == nullptr || listener->connections == nullptr) return kFail;
  for (ProbeNode* n = listener->connections->head; n != nullptr; n = n->next) {
    auto* connection = static_cast<ProbeConnection*>(n->data);
    if (connection->point == point) {
      // This frees the node `n` as well as the record, so the loop must not go on to read n->next.
      drop_connection(connection);
      return kOk;
    }
  }
  return kFail;
}

ProbeCallback probe_listener_get_on_fire(ProbeNode* node) {
  ProbeListener* listener = listener_of(node);
  return listener != nullptr ? listener->onFire : nullptr;
}

uint16_t probe_listener_set_on_fire(ProbeNode* node, ProbeCallback onFire) {
  ProbeListener* listener = listener_of(node);
  if (listener == nullptr) return kFail;
  listener->onFire = onFire;
  return kOk;
}

// A result of 0 is ambiguous: it means an unusable node or a user value that really is 0.
uintptr_t probe_listener_get_user(ProbeNode* node) {
  ProbeListener* listener = listener_of(node);
  return listener != nullptr ? listener->user : 0;
}

uint16_t probe_listener_set_user(ProbeNode* node, uintptr_t user) {
  ProbeListener* listener = listener_of(node);
  if (listener == nullptr) return kFail;
  listener->user = user;
  return kOk;
}

// ---- variables -------------------------------------------------------------

ProbeNode* probe_variable_array(ProbeRegistry* registry, void* address, int32_t elementType, int32_t count,
                                const char* name) {
  // Only the address is kept, so the memory must stay valid for as long as the variable may be
  // read or written.
  return variable_create(registry, reinterpret_cast<uintptr_t>(address), count, elementType, PROBE_KIND_ARRAY, name);
}

ProbeNode* probe_variable_view(ProbeRegistry* registry, const void* address, int32_t elementType, int32_t count,
                               const char* name) {
  // The const of the address is lost in the integer, and the VIEW kind takes over its role:
  // probe_variable_write refuses it.
  return variable_create(registry, reinterpret_cast<uintptr_t>(address), count, elementType, PROBE_KIND_VIEW, name);
}

ProbeNode* probe_variable_element(ProbeRegistry* registry, void* address, int32_t elementType, const char* name) {
  return variable_create(registry, reinterpret_cast<uintptr_t>(address), 0, elementType, PROBE_KIND_ELEMENT, name);
}

// A block is a run of bytes; it records the unsigned byte type.
ProbeNode* probe_variable_block(ProbeRegistry* registry, void* address, int32_t byteCount, const char* name) {
  return variable_create(registry, reinterpret_cast<uintptr_t>(address), byteCount, PROBE_UINT8, PROBE_KIND_BLOCK,
                         name);
}

ProbeNode* probe_variable_pointer(ProbeRegistry* registry, void* pointer, const char* name) {
  // The pointer itself is the content, so reading gives back the address and not what it points
  // at. The float type is recorded but not consulted when the variable is read.
  return variable_create(registry, reinterpret_cast<uintptr_t>(pointer), 0, PROBE_FLOAT, PROBE_KIND_POINTER, name);
}

ProbeNode* probe_variable_constant(ProbeRegistry* registry, int16_t value, const char* name) {
  // Going through uint16_t prevents sign extension into the wider `value`: -2 is stored as 65534,
  // and probe_variable_read turns it back into -2.
  return variable_create(registry, static_cast<uint16_t>(value), 0, PROBE_INT16, PROBE_KIND_CONSTANT, name);
}

// Frees the record and the copied name but leaves the memory the variable describes alone. The
// result is null on refusal too.
ProbeNode* probe_variable_destroy(ProbeRegistry* registry, ProbeNode* node) {
  if (!registry_usable(registry) || variable_of(node) == nullptr ||
      !probe_list_contains(registry->lists->variables, node)) {
    return nullptr;
  }
  ProbeVariable* variable = variable_of(node);
  probe_list_remove(registry->lists->variables, node);
  mem_free(variable->name);
  mem_free(variable);
  return nullptr;
}

ProbeNode* probe_variable_find(ProbeRegistry* registry, const char* name) {
  if (!registry_usable(registry)) return nullptr;
  return find_by_name<ProbeVariable>(registry->lists->variables, name);
}

// The caller isn't asked for the size of `destination`, so it must have room for the variable: a
// pointer's size, 2 bytes for a constant, or the size worked out by copy_bytes.
uint16_t probe_variable_read(ProbeNode* node, void* destination) {
  const ProbeVariable* variable = variable_of(node);
  if (variable == nullptr || destination == nullptr) return kFail;
  if (variable->kind == PROBE_KIND_POINTER) {
    void* pointer = reinterpret_cast<void*>(variable->value);
    // Copying bytes puts no alignment demand on `destination`.
    std::memcpy(destination, &pointer, sizeof pointer);
    return kOk;
  }
  if (variable->kind == PROBE_KIND_CONSTANT) {
    const auto constant = static_cast<int16_t>(static_cast<uint16_t>(variable->value & 0xFFFFu));
    std::memcpy(destination, &constant, sizeof constant);
    return kOk;
  }
  const long long bytes = copy_bytes(variable);
  if (bytes < 0) return kFail;
  if (bytes > 0) {
    // memmove allows `destination` to overlap the variable's own memory, which memcpy would not.
    std::memmove(destination, reinterpret_cast<const void*>(variable->value), static_cast<std::size_t>(bytes));
  }
  return kOk;
}

uint16_t probe_variable_write(ProbeNode* node, const void* source) {
  // The record is const because a write changes the memory it describes and never the record
  // itself.
  const ProbeVariable* variable = variable_of(node);
  if (variable == nullptr || source == nullptr) return kFail;
  // The kinds that may be written are listed, so a view, pointer, constant or unknown kind fails
  // before any size is worked out.
  if (variable->kind != PROBE_KIND_ELEMENT && variable->kind != PROBE_KIND_ARRAY && variable->kind != PROBE_KIND_BLOCK) {
    return kFail;
  }
  const long long bytes = copy_bytes(variable);
  if (bytes < 0) return kFail;
  if (bytes > 0) std::memmove(reinterpret_cast<void*>(variable->value), source, static_cast<std::size_t>(bytes));
  return kOk;
}

}  // extern "C"
