// SPDX-License-Identifier: Apache-2.0
/*
 * The boundary between the host audio library (zeph32) and a provider
 * plug-in: host words, the entry record, the functions a plug-in's entry
 * tables point to, the fetch callback, and the host calls a plug-in imports.
 *
 * Host words: every value that crosses the boundary is a HostWord
 * (uintptr_t): 32 bits on a 32-bit build, as the host expects, and
 * pointer-wide on 64-bit builds so that addresses fit. Addresses travel as
 * words. Signed values are sign-extended to the word width (so -1 is
 * (HostWord)-1 on every build). A single-precision float travels as its bit
 * pattern in the low 32 bits, the high bits zero (see hostword_from_float).
 *
 * This header is C-compatible.
 */
#ifndef NB57_PROVIDER_ABI_H
#define NB57_PROVIDER_ABI_H

#include <stdint.h>
#include <string.h>

/*
 * Calling convention of every host-facing function, in both directions:
 * the plug-in's entry function and entry-table functions, the fetch
 * callback and the host calls. 32-bit Windows builds use __stdcall (the
 * callee pops its arguments); the exported names are kept undecorated by the
 * link (no "@n" suffix). Elsewhere the platform's default. Define
 * NB57_HOSTCALL before including this header to choose another.
 */
#if !defined(NB57_HOSTCALL)
#if defined(_WIN32) && !defined(_WIN64)
#define NB57_HOSTCALL __stdcall
#else
#define NB57_HOSTCALL
#endif
#endif

/*
 * Visibility of the host's calls (defined by libzeph32, imported by
 * plug-ins). On Windows libzeph32 is built with ZEPH_BUILDING_HOST and
 * exports them; everyone else imports them from zeph32.dll.
 */
#if defined(_WIN32)
#if defined(ZEPH_BUILDING_HOST)
#define ZEPH_HOST_API __declspec(dllexport)
#else
#define ZEPH_HOST_API __declspec(dllimport)
#endif
#else
#define ZEPH_HOST_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t HostWord;

/* Sign-extends a 32-bit signed value into a word, and back. */
static inline HostWord hostword_from_int(int32_t v) { return (HostWord)(intptr_t)v; }
static inline int32_t hostword_to_int(HostWord w) { return (int32_t)(intptr_t)w; }

/* A float as its bit pattern in the low 32 bits, and back. */
static inline HostWord hostword_from_float(float f) {
  uint32_t bits;
  memcpy(&bits, &f, sizeof bits);
  return (HostWord)bits;
}
static inline float hostword_to_float(HostWord w) {
  uint32_t bits = (uint32_t)w;
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

/* Entry kinds. */
enum {
  PROVIDER_ENTRY_FUNCTION = 0,
  PROVIDER_ENTRY_ATTRIBUTE = 1,
  PROVIDER_ENTRY_PREFERENCE = 2
};

/* Value kinds of an entry (0 for every function). */
enum {
  PROVIDER_VALUE_NONE = 0,
  PROVIDER_VALUE_INTEGER = 2,
  PROVIDER_VALUE_VERSION = 3,  /* an integer, used only by "Version" */
  PROVIDER_VALUE_FLOAT = 4,    /* single-precision float bit pattern */
  PROVIDER_VALUE_PERCENT = 5,  /* single-precision float percentage */
  PROVIDER_VALUE_TEXT = 7      /* address of text (or of a file-type list) */
};

/*
 * One entry of an interface, as the broker receives it: four words.
 * `value` is the function's address for a function, the token for an
 * attribute or preference. `name` is the address of a NUL-terminated name.
 */
typedef struct ProviderEntry {
  HostWord kind;
  HostWord name;
  HostWord value;
  HostWord valueKind;
} ProviderEntry;

/* Reasons given to a plug-in's library entry function. */
enum {
  PROVIDER_REASON_DETACH = 0, /* unregister everything */
  PROVIDER_REASON_ATTACH = 1  /* register the providers */
};

/*
 * The library entry function a plug-in exports; the result is always 1.
 * Our plug-in exports it under NB57_PROVIDER_ENTRY_NAME.
 */
typedef HostWord(NB57_HOSTCALL* ProviderLibraryEntryFn)(HostWord reason);
#define NB57_PROVIDER_ENTRY_NAME "nb57_provider_library_entry"

/*
 * The host's data source of one stream: fetch(user, destination address,
 * byte count, offset) -> bytes placed at the destination. The offset is
 * always (HostWord)-1: go on where the last fetch stopped. A result below
 * the byte count means that the source is exhausted.
 */
typedef HostWord(NB57_HOSTCALL* HostFetchFn)(HostWord user, HostWord destination,
                                             HostWord bytes, HostWord offset);

/* Functions of the "ASI codec" interface. */
typedef HostWord(NB57_HOSTCALL* ProviderQueryAttributeFn)(HostWord token);
typedef HostWord(NB57_HOSTCALL* AsiStartupFn)(void);  /* 0, or 2 when already started */
typedef HostWord(NB57_HOSTCALL* AsiShutdownFn)(void); /* 0, or 8 when not started */
typedef HostWord(NB57_HOSTCALL* AsiErrorFn)(void);    /* address of the text, or 0 */

/* Functions of the "ASI stream" interface. A stream is a word (its address). */
/* open(user, fetch callback address, total input bytes) -> stream or 0 */
typedef HostWord(NB57_HOSTCALL* AsiStreamOpenFn)(HostWord user, HostWord fetch, HostWord total_bytes);
/* process(stream, destination address, byte count) -> bytes of real output */
typedef HostWord(NB57_HOSTCALL* AsiStreamProcessFn)(HostWord stream, HostWord destination, HostWord bytes);
/* seek(stream, offset; -2 cancels a pending seek) -> 0 (decoding provider only) */
typedef HostWord(NB57_HOSTCALL* AsiStreamSeekFn)(HostWord stream, HostWord offset);
/* attribute(stream, token) -> value, or (HostWord)-1 */
typedef HostWord(NB57_HOSTCALL* AsiStreamAttributeFn)(HostWord stream, HostWord token);
/* set_preference(stream, token, address of a HostWord holding the new value)
   -> previous value, or (HostWord)-1 */
typedef HostWord(NB57_HOSTCALL* AsiStreamSetPreferenceFn)(HostWord stream, HostWord token, HostWord value_address);
/* close(stream) -> 0 */
typedef HostWord(NB57_HOSTCALL* AsiStreamCloseFn)(HostWord stream);

/*
 * Host calls that a plug-in imports (defined by libzeph32).
 *
 * ZOK_provider_library_handle: a provider handle standing for the library
 *   whose entry function is running.
 * ZOK_alloc_provider_handle(0): a further, distinct provider handle for the
 *   same library.
 * ZOK_register_interface(provider, name address, entry count, address of
 *   the first ProviderEntry): the broker copies the entries and their names
 *   before it returns. The result is 1 on success, 0 otherwise.
 * ZOK_unregister_interface(provider, 0, 0, 0): withdraws everything
 *   registered under the provider. The result is 1, or 0 for an unknown
 *   provider.
 * TEV_mem_alloc_lock(bytes): address of at least that many bytes, or 0. The
 *   contents are not zeroed.
 * TEV_mem_free_lock(address): frees a block of TEV_mem_alloc_lock; 0 is
 *   accepted.
 */
ZEPH_HOST_API HostWord NB57_HOSTCALL ZOK_provider_library_handle(void);
ZEPH_HOST_API HostWord NB57_HOSTCALL ZOK_alloc_provider_handle(HostWord reserved);
ZEPH_HOST_API HostWord NB57_HOSTCALL ZOK_register_interface(HostWord provider, HostWord name,
                                                            HostWord count, HostWord entries);
ZEPH_HOST_API HostWord NB57_HOSTCALL ZOK_unregister_interface(HostWord provider, HostWord name,
                                                              HostWord count, HostWord entries);
ZEPH_HOST_API HostWord NB57_HOSTCALL TEV_mem_alloc_lock(HostWord bytes);
ZEPH_HOST_API void NB57_HOSTCALL TEV_mem_free_lock(HostWord block);

#ifdef __cplusplus
}
#endif

#endif /* NB57_PROVIDER_ABI_H */
