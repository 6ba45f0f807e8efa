// SPDX-License-Identifier: Apache-2.0
/*
 * libzeph32: our stand-in for the host audio library. It offers the host
 * calls that provider plug-ins import (nb57/provider_abi.h) and, for
 * programs, plug-in loading, provider and entry look-ups, attribute queries
 * and thin wrappers around the "ASI stream" functions.
 *
 * Threads: the broker's registry is guarded by a mutex and the allocator's
 * counters are atomic, so several streams may run on different threads at
 * once (one thread per stream at a time). Loading and unloading are
 * serialised; do not unload a library while its streams are in use.
 *
 * Results: functions returning int give 1 for success and 0 for failure;
 * after a failure zeph_last_error() describes it (per thread).
 *
 * This header is C-compatible.
 */
#ifndef NB57_HOST_H
#define NB57_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "nb57/provider_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Interface names that providers register. */
#define ZEPH_INTERFACE_CODEC "ASI codec"
#define ZEPH_INTERFACE_STREAM "ASI stream"

/* Matches any entry kind in the look-ups below. */
#define ZEPH_ANY_KIND ((HostWord)-1)

/* What the last failing call of this thread went wrong with ("" if none). */
ZEPH_HOST_API const char* zeph_last_error(void);

/* ---- plug-in libraries -------------------------------------------------- */

/*
 * Opens the plug-in file, finds its entry function (NB57_PROVIDER_ENTRY_NAME)
 * and calls it with PROVIDER_REASON_ATTACH. Returns a library id (non-zero),
 * or 0 when the file cannot be opened, has no entry function, or is loaded
 * already.
 */
ZEPH_HOST_API HostWord zeph_load_library(const char* path);
/*
 * Closes the streams of the library's providers that were opened through
 * zeph_stream_open and are still open, calls the library's entry function
 * with PROVIDER_REASON_DETACH, withdraws whatever its providers left
 * registered, then closes the file. Returns 1, or 0 for an unknown library
 * id and while a zeph_stream_* call into the library is running (from
 * inside a fetch callback, say): the library stays as it is.
 */
ZEPH_HOST_API int zeph_unload_library(HostWord library);

/* ---- providers ------------------------------------------------------------ */

/* Number of providers that have at least one interface registered. */
ZEPH_HOST_API size_t zeph_provider_count(void);
/* The index-th of them in registration order, or 0 past the end. */
ZEPH_HOST_API HostWord zeph_provider_at(size_t index);
/* The library id a provider handle belongs to, or 0. */
ZEPH_HOST_API HostWord zeph_provider_library(HostWord provider);

/* Providers withdrawn by well-formed ZOK_unregister_interface calls since the
 * process started, and the index-th of them in call order (0 past the end):
 * what a library's detach asked for, apart from what unloading withdraws. */
ZEPH_HOST_API size_t zeph_unregistered_count(void);
ZEPH_HOST_API HostWord zeph_unregistered_at(size_t index);

/* The index-th provider (registration order) that registered `interface_name`, or 0. */
ZEPH_HOST_API HostWord zeph_find_provider(const char* interface_name, size_t index);

/*
 * The first provider whose "ASI codec" attribute `attribute_name` (value kind
 * PROVIDER_VALUE_TEXT, a file-type list of description / pattern pairs)
 * has a pattern matching `file_name`, for example
 * zeph_find_provider_for_file("Input file types", "talk.n57"). Patterns use
 * '*' and '?' and match case-insensitively. Returns 0 when none matches.
 */
ZEPH_HOST_API HostWord zeph_find_provider_for_file(const char* attribute_name, const char* file_name);

/*
 * The first provider whose attribute `attribute_name` of `interface_name`
 * (queried through its PROVIDER_query_attribute) equals `value`; or 0.
 */
ZEPH_HOST_API HostWord zeph_find_provider_by_attribute(const char* interface_name,
                                                       const char* attribute_name, HostWord value);

/* ---- entries -------------------------------------------------------------- */

/* An entry as the broker keeps it: its own copy of the name. */
typedef struct ZephEntry {
  HostWord kind;      /* PROVIDER_ENTRY_* */
  const char* name;   /* valid while the interface stays registered */
  HostWord value;     /* function address, or token */
  HostWord valueKind; /* PROVIDER_VALUE_* */
} ZephEntry;

/* Number of entries of a provider's interface (0 if not registered). */
ZEPH_HOST_API size_t zeph_entry_count(HostWord provider, const char* interface_name);
/* The index-th entry in registration order; 1, or 0 when there is none. */
ZEPH_HOST_API int zeph_entry_at(HostWord provider, const char* interface_name, size_t index, ZephEntry* out);
/*
 * The first entry of the interface with this name and kind (ZEPH_ANY_KIND
 * for any; "Warp factor" is both an attribute and a preference). 1, or 0.
 */
ZEPH_HOST_API int zeph_find_entry(HostWord provider, const char* interface_name, HostWord kind,
                                  const char* name, ZephEntry* out);
/* The address of a function entry of the interface, or 0. */
ZEPH_HOST_API HostWord zeph_find_function(HostWord provider, const char* interface_name, const char* name);

/*
 * Queries an attribute of the provider's "ASI codec" interface by name
 * through its "PROVIDER_query_attribute" entry. Stores the raw word (a float
 * as its bit pattern, text as its address) and, if `value_kind` is not null,
 * the entry's value kind. 1, or 0 when the attribute or the query function
 * is missing.
 */
ZEPH_HOST_API int zeph_query_attribute(HostWord provider, const char* attribute_name, HostWord* value,
                                       HostWord* value_kind);

/* ---- streams (wrappers around the provider's "ASI stream" entries) -------- */

/*
 * The fetch callback and the stream it feeds. A process call pulls its
 * input through `fetch`; the callback may call back into the provider:
 * - attribute and preference calls on the same stream are served (a warp
 *   factor set there applies to the frame that the waiting process call
 *   decodes next, with the bytes being fetched; a comfort-noise count takes
 *   effect from the refill after that one, since the waiting call has
 *   looked at the count before it fetched);
 * - process and seek calls on the same stream return 0 and change nothing
 *   (the stream stays usable once the callback has returned);
 * - close on the same stream returns 0 and takes effect when the waiting
 *   process call returns: that call zero-fills the rest of its request,
 *   returns the bytes it delivered before, and the stream is gone;
 * - calls on other streams are independent.
 * The result of fetch is the count of bytes placed at the destination, taken
 * from the low 32 bits of the word as a signed 32-bit count on every build
 * (so a 32-bit -1 returned zero-extended in a 64-bit word, 0xFFFFFFFF, is
 * -1). A count above the bytes asked for is cut to them, and a negative one
 * counts as none: the stream never reads past its buffer.
 *
 * A stream that is closed (or any word that is not an open stream of that
 * provider) is refused by every stream entry, which then does nothing and
 * returns what it returns for any other failure: process, seek and close
 * give 0; attribute and preference queries give -1 (as a word), so that
 * zeph_stream_attribute and zeph_stream_set_preference store -1.
 */

/* ASI_stream_open of the provider; the stream, or 0 (see the provider's ASI_error). */
ZEPH_HOST_API HostWord zeph_stream_open(HostWord provider, HostWord user, HostFetchFn fetch, HostWord total_bytes);
/* ASI_stream_process: bytes of real output placed at `destination` (the rest of `bytes` zero-filled). */
ZEPH_HOST_API HostWord zeph_stream_process(HostWord provider, HostWord stream, void* destination, HostWord bytes);
/* ASI_stream_seek; 1, or 0 when the provider has no seek entry. */
ZEPH_HOST_API int zeph_stream_seek(HostWord provider, HostWord stream, HostWord offset);
/*
 * ASI_stream_attribute for the attribute named `attribute_name`; 1 and the
 * raw word in *value, or 0 when the provider has no such stream attribute.
 */
ZEPH_HOST_API int zeph_stream_attribute(HostWord provider, HostWord stream, const char* attribute_name,
                                        HostWord* value);
/*
 * ASI_stream_set_preference for the preference named `preference_name`
 * with `value` (a float as hostword_from_float); 1 and the previous raw word
 * in *previous (if not null), or 0 when there is no such preference.
 */
ZEPH_HOST_API int zeph_stream_set_preference(HostWord provider, HostWord stream, const char* preference_name,
                                             HostWord value, HostWord* previous);
/* ASI_stream_close; 1, or 0 when the provider has no close entry. */
ZEPH_HOST_API int zeph_stream_close(HostWord provider, HostWord stream);

/* ---- host memory, for tests ---------------------------------------------- */

/* Makes the n-th TEV_mem_alloc_lock from now fail (1 = the next); 0 disarms. */
ZEPH_HOST_API void zeph_mem_fail_nth(uint64_t n);
/* TEV_mem_alloc_lock calls since the process started, failed ones included. */
ZEPH_HOST_API uint64_t zeph_mem_alloc_calls(void);
/* Blocks from TEV_mem_alloc_lock not yet freed. */
ZEPH_HOST_API int64_t zeph_mem_live_blocks(void);
/* The byte new blocks are filled with (test builds), or -1 when they are left as they come. */
ZEPH_HOST_API int zeph_mem_fill_pattern(void);

#ifdef __cplusplus
}
#endif

#endif /* NB57_HOST_H */
