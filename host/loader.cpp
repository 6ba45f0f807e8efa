// SPDX-License-Identifier: Apache-2.0
// Plug-in loading: open the file, call its entry function with attach, and
// on unload with detach before closing it. On Windows the system itself
// calls a DLL's entry point (DllMain, which calls the library entry) while
// LoadLibrary and FreeLibrary run, so there the host only prepares the
// provider handle beforehand and does not call the entry function again.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "internal.h"

namespace zeph {

namespace {

#if defined(_WIN32)
using Module = HMODULE;

Module open_module(const char* path) { return LoadLibraryA(path); }
void* module_symbol(Module m, const char* name) { return reinterpret_cast<void*>(GetProcAddress(m, name)); }
void close_module(Module m) { FreeLibrary(m); }
std::string module_error() {
  const DWORD code = GetLastError();
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                 sizeof text, nullptr);
  std::string why(text, n);
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ')) why.pop_back();
  return (why.empty() ? std::string("system error") : why) + " (" + std::to_string(code) + ")";
}
// The system runs the library's entry point inside LoadLibrary/FreeLibrary.
constexpr bool kSystemCallsEntry = true;
#else
using Module = void*;

Module open_module(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* module_symbol(Module m, const char* name) { return dlsym(m, name); }
void close_module(Module m) { dlclose(m); }
std::string module_error() {
  const char* why = dlerror();
  return why != nullptr ? why : "unknown error";
}
constexpr bool kSystemCallsEntry = false;
#endif

struct Library {
  HostWord id = 0;
  Module module = nullptr;
  ProviderLibraryEntryFn entry = nullptr;
  HostWord provider = 0;  // the handle ZOK_provider_library_handle gives it
};

// Loads and unloads run one at a time; the registry mutex is not held while
// a plug-in's entry function runs, since that function calls the broker.
std::mutex g_load_mutex;
std::vector<Library> g_libraries;  // guarded by g_load_mutex
HostWord g_next_library = 1;

thread_local HostWord t_loading_library = 0;
thread_local HostWord t_loading_provider = 0;

struct LoadingScope {
  LoadingScope(HostWord library, HostWord provider) {
    t_loading_library = library;
    t_loading_provider = provider;
  }
  ~LoadingScope() {
    t_loading_library = 0;
    t_loading_provider = 0;
  }
  LoadingScope(const LoadingScope&) = delete;
  LoadingScope& operator=(const LoadingScope&) = delete;
};

// Withdraws whatever the library's providers registered and forgets them.
void forget_providers(HostWord library) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const Provider& p : r.providers) {
    if (p.library == library) withdraw_provider_locked(p.handle);
  }
  r.providers.erase(std::remove_if(r.providers.begin(), r.providers.end(),
                                   [library](const Provider& p) { return p.library == library; }),
                    r.providers.end());
}

}  // namespace

HostWord loading_library() { return t_loading_library; }
HostWord loading_library_provider() { return t_loading_provider; }

}  // namespace zeph

using namespace zeph;

extern "C" {

ZEPH_HOST_API HostWord zeph_load_library(const char* path) {
  if (path == nullptr) {
    set_error("null path");
    return 0;
  }
  std::lock_guard<std::mutex> load_lock(g_load_mutex);
  Library lib;
  lib.id = g_next_library;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    lib.provider = new_provider_locked(lib.id);
  }
  Module module = nullptr;
  {
    // Where the system runs the entry point during the load, the provider
    // handle must already stand for this library.
    LoadingScope scope(lib.id, lib.provider);
    module = open_module(path);
  }
  if (module == nullptr) {
    set_error(std::string("cannot load ") + path + ": " + module_error());
    forget_providers(lib.id);
    return 0;
  }
  for (const Library& l : g_libraries) {
    if (l.module == module) {
      close_module(module);  // drop the reference this call took
      forget_providers(lib.id);
      set_error(std::string(path) + " is loaded already");
      return 0;
    }
  }
  void* sym = module_symbol(module, NB57_PROVIDER_ENTRY_NAME);
  if (sym == nullptr) {
    set_error(std::string(path) + " has no entry function " NB57_PROVIDER_ENTRY_NAME);
    {
      LoadingScope scope(lib.id, lib.provider);
      close_module(module);
    }
    forget_providers(lib.id);
    return 0;
  }
  ++g_next_library;
  lib.module = module;
  lib.entry = reinterpret_cast<ProviderLibraryEntryFn>(sym);
  g_libraries.push_back(lib);
  if (!kSystemCallsEntry) {
    LoadingScope scope(lib.id, lib.provider);
    lib.entry(PROVIDER_REASON_ATTACH);
  }
  clear_error();
  return lib.id;
}

ZEPH_HOST_API int zeph_unload_library(HostWord library) {
  std::lock_guard<std::mutex> load_lock(g_load_mutex);
  auto it = std::find_if(g_libraries.begin(), g_libraries.end(),
                         [library](const Library& l) { return l.id == library; });
  if (it == g_libraries.end()) {
    set_error("unknown library");
    return 0;
  }
  // Not from under a call into it (a fetch callback that unloads the
  // library whose stream called it): the call would return into code that
  // is gone.
  if (library_calls_running(library)) {
    set_error("the library is in use: a call into it is running");
    return 0;
  }
  // The streams its providers still have open go first, while their code
  // is there to close them.
  close_library_streams(library);
  const Library lib = *it;
  g_libraries.erase(it);
  if (kSystemCallsEntry) {
    LoadingScope scope(lib.id, lib.provider);
    close_module(lib.module);
    // Whatever the library left registered goes with it.
    forget_providers(lib.id);
  } else {
    {
      LoadingScope scope(lib.id, lib.provider);
      lib.entry(PROVIDER_REASON_DETACH);
    }
    // Whatever the library left registered goes with it: its functions are
    // about to disappear.
    forget_providers(lib.id);
    close_module(lib.module);
  }
  return 1;
}

}  // extern "C"
