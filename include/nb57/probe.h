// SPDX-License-Identifier: Apache-2.0
/*
 * Probe registry: the instrumentation hub that every codec instance owns
 * (CodecHandle.registry). The codec announces named probe points ("post
 * encode", "pre decode", ...) and named variables ("pitch", "energy", ...)
 * and fires the points once per frame. A monitoring tool registers
 * listeners, connects them to points with a priority, and reads or writes
 * the variables by name.
 *
 * Points, listeners and variables are handled through the list nodes that
 * hold them. Status results are 0 for success and 1 for failure. A registry
 * belongs to one codec instance and is used on that instance's thread.
 *
 * This header is C-compatible.
 */
#ifndef NB57_PROBE_H
#define NB57_PROBE_H

#include <stdint.h>

#include "nb57/codec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Doubly linked list; a list owns its nodes, not the elements. */
typedef struct ProbeNode {
  void* data;
  struct ProbeNode* next;
  struct ProbeNode* previous;
} ProbeNode;

typedef struct ProbeList {
  ProbeNode* head;
  ProbeNode* tail;
} ProbeList;

typedef struct ProbeLists {
  ProbeList* points;
  ProbeList* listeners;
  ProbeList* variables;
  ProbeList* reserved; /* created and freed, never filled */
} ProbeLists;

/* onFire gets the listener's user value and the fired point's node;
 * onRelease gets the user value and the listener's own node. */
typedef void (*ProbeCallback)(uintptr_t user, ProbeNode* node);

typedef struct ProbePoint {
  char* name;
  ProbeList* connections; /* ProbeConnection, descending priority */
  int32_t enabled;
} ProbePoint;

typedef struct ProbeListener {
  char* name;
  ProbeCallback onFire;
  ProbeCallback onRelease;
  uintptr_t user;
  ProbeList* connections; /* ProbeConnection, descending priority */
  int32_t active;
} ProbeListener;

typedef struct ProbeConnection {
  uint16_t priority;
  ProbeListener* listener;
  ProbePoint* point;
} ProbeConnection;

/* Variable kinds. */
enum {
  PROBE_KIND_ELEMENT = 0,  /* one element in codec memory: read and write */
  PROBE_KIND_POINTER = 1,  /* a pointer: read only */
  PROBE_KIND_CONSTANT = 2, /* a 16-bit integer constant: read only */
  PROBE_KIND_ARRAY = 3,    /* an array in codec memory: read and write */
  PROBE_KIND_VIEW = 4,     /* a read-only array view */
  PROBE_KIND_BLOCK = 5     /* a block of bytes: read and write */
};

/* Element types. */
enum {
  PROBE_INT8 = 1,
  PROBE_UINT8 = 2,
  PROBE_INT16 = 3,
  PROBE_UINT16 = 4,
  PROBE_INT32 = 5,
  PROBE_UINT32 = 6,
  PROBE_LONG = 7,  /* four bytes, signed */
  PROBE_ULONG = 8, /* four bytes, unsigned */
  PROBE_FLOAT = 9,
  PROBE_DOUBLE = 10
};

typedef struct ProbeVariable {
  char* name;
  uintptr_t value; /* address, pointer, or the constant in its low 16 bits */
  int32_t count;   /* element count (arrays), byte count (blocks), else 0 */
  int32_t elementType;
  int32_t kind;
} ProbeVariable;

struct ProbeRegistry;

/* The registry's operation table, so that a tool given only the registry
 * can drive it. Entries in this order; 7, 19 and 30 do nothing. */
typedef struct ProbeOperations {
  ProbeNode* (*destroyPoint)(struct ProbeRegistry*, ProbeNode*);
  ProbeNode* (*createPoint)(struct ProbeRegistry*, const char*);
  uint16_t (*fire)(ProbeNode*);
  uint16_t (*disablePoint)(ProbeNode*);
  uint16_t (*enablePoint)(ProbeNode*);
  ProbeNode* (*findPoint)(struct ProbeRegistry*, const char*);
  void (*reserved7)(void);
  uint16_t (*destroyListener)(struct ProbeRegistry*, ProbeNode*);
  ProbeNode* (*createListener)(struct ProbeRegistry*, const char*, ProbeCallback, ProbeCallback, uintptr_t);
  ProbeNode* (*findListener)(struct ProbeRegistry*, const char*);
  uint16_t (*deactivateListener)(ProbeNode*);
  uint16_t (*activateListener)(ProbeNode*);
  uint16_t (*connect)(ProbeNode*, ProbeNode*, uint16_t);
  uint16_t (*disconnect)(ProbeNode*, ProbeNode*);
  ProbeCallback (*getOnFire)(ProbeNode*);
  uint16_t (*setOnFire)(ProbeNode*, ProbeCallback);
  uintptr_t (*getUser)(ProbeNode*);
  uint16_t (*setUser)(ProbeNode*, uintptr_t);
  void (*reserved19)(void);
  ProbeNode* (*destroyVariable)(struct ProbeRegistry*, ProbeNode*);
  ProbeNode* (*createArray)(struct ProbeRegistry*, void*, int32_t, int32_t, const char*);
  ProbeNode* (*createView)(struct ProbeRegistry*, const void*, int32_t, int32_t, const char*);
  ProbeNode* (*createElement)(struct ProbeRegistry*, void*, int32_t, const char*);
  ProbeNode* (*createBlock)(struct ProbeRegistry*, void*, int32_t, const char*);
  ProbeNode* (*createPointer)(struct ProbeRegistry*, void*, const char*);
  ProbeNode* (*createConstant)(struct ProbeRegistry*, int16_t, const char*);
  ProbeNode* (*findVariable)(struct ProbeRegistry*, const char*);
  uint16_t (*readVariable)(ProbeNode*, void*);
  uint16_t (*writeVariable)(ProbeNode*, const void*);
  void (*reserved30)(void);
} ProbeOperations;

/* The table's layout is part of the interface: 30 pointer-sized entries. */
#if defined(__cplusplus)
static_assert(sizeof(ProbeOperations) == 30 * sizeof(void (*)(void)), "ProbeOperations has 30 entries");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(ProbeOperations) == 30 * sizeof(void (*)(void)), "ProbeOperations has 30 entries");
#else
typedef char nb57_probe_operations_have_30_entries[sizeof(ProbeOperations) == 30 * sizeof(void (*)(void)) ? 1 : -1];
#endif

typedef struct ProbeRegistry {
  ProbeLists* lists;
  ProbeOperations* operations;
} ProbeRegistry;

NB57_API ProbeRegistry* probe_registry_create(void);
NB57_API void probe_registry_destroy(ProbeRegistry* registry);

NB57_API ProbeNode* probe_point_create(ProbeRegistry* registry, const char* name);
NB57_API ProbeNode* probe_point_destroy(ProbeRegistry* registry, ProbeNode* node); /* returns null */
NB57_API uint16_t probe_fire(ProbeNode* point);
NB57_API uint16_t probe_point_disable(ProbeNode* point);
NB57_API uint16_t probe_point_enable(ProbeNode* point);
NB57_API ProbeNode* probe_point_find(ProbeRegistry* registry, const char* name);

NB57_API ProbeNode* probe_listener_create(ProbeRegistry* registry, const char* name, ProbeCallback onFire,
                                          ProbeCallback onRelease, uintptr_t user);
NB57_API uint16_t probe_listener_destroy(ProbeRegistry* registry, ProbeNode* node); /* returns 0 */
NB57_API ProbeNode* probe_listener_find(ProbeRegistry* registry, const char* name);
NB57_API uint16_t probe_listener_deactivate(ProbeNode* listener);
NB57_API uint16_t probe_listener_activate(ProbeNode* listener);
NB57_API uint16_t probe_connect(ProbeNode* point, ProbeNode* listener, uint16_t priority);
NB57_API uint16_t probe_disconnect(ProbeNode* point, ProbeNode* listener);
NB57_API ProbeCallback probe_listener_get_on_fire(ProbeNode* listener);
NB57_API uint16_t probe_listener_set_on_fire(ProbeNode* listener, ProbeCallback onFire);
NB57_API uintptr_t probe_listener_get_user(ProbeNode* listener);
NB57_API uint16_t probe_listener_set_user(ProbeNode* listener, uintptr_t user);

NB57_API ProbeNode* probe_variable_array(ProbeRegistry* registry, void* address, int32_t elementType, int32_t count,
                                         const char* name);
NB57_API ProbeNode* probe_variable_view(ProbeRegistry* registry, const void* address, int32_t elementType,
                                        int32_t count, const char* name);
NB57_API ProbeNode* probe_variable_element(ProbeRegistry* registry, void* address, int32_t elementType,
                                           const char* name);
NB57_API ProbeNode* probe_variable_block(ProbeRegistry* registry, void* address, int32_t byteCount, const char* name);
NB57_API ProbeNode* probe_variable_pointer(ProbeRegistry* registry, void* pointer, const char* name);
NB57_API ProbeNode* probe_variable_constant(ProbeRegistry* registry, int16_t value, const char* name);
NB57_API ProbeNode* probe_variable_destroy(ProbeRegistry* registry, ProbeNode* node); /* returns null */
NB57_API ProbeNode* probe_variable_find(ProbeRegistry* registry, const char* name);
/* Copies the variable out: kind 0 one element, kinds 3 and 4 `count`
 * elements, kind 5 `count` bytes, kind 1 the pointer (void*), kind 2 the
 * int16_t constant. */
NB57_API uint16_t probe_variable_read(ProbeNode* node, void* destination);
/* Copies into codec memory for kinds 0, 3 and 5; other kinds are refused. */
NB57_API uint16_t probe_variable_write(ProbeNode* node, const void* source);

#ifdef __cplusplus
}
#endif

#endif /* NB57_PROBE_H */
