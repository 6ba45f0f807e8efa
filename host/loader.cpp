// Plug-in loading: open the file, call its entry function with attach, and
// on unload with detach before closing it.
#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal.h"

namespace zeph {

namespace {

struct Library {
  HostWord id = 0;
  void* module = nullptr;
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
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    set_error(std::string("cannot load ") + path + ": " + (why != nullptr ? why : "unknown error"));
    return 0;
  }
  for (const Library& l : g_libraries) {
    if (l.module == module) {
      dlclose(module);  // drop the reference this call took
      set_error(std::string(path) + " is loaded already");
      return 0;
    }
  }
  void* sym = dlsym(module, NB57_PROVIDER_ENTRY_NAME);
  if (sym == nullptr) {
    set_error(std::string(path) + " has no entry function " NB57_PROVIDER_ENTRY_NAME);
    dlclose(module);
    return 0;
  }
  Library lib;
  lib.id = g_next_library++;
  lib.module = module;
  lib.entry = reinterpret_cast<ProviderLibraryEntryFn>(sym);
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    lib.provider = new_provider_locked(lib.id);
  }
  g_libraries.push_back(lib);
  {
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
  const Library lib = *it;
  g_libraries.erase(it);
  {
    LoadingScope scope(lib.id, lib.provider);
    lib.entry(PROVIDER_REASON_DETACH);
  }
  {
    // Whatever the library left registered goes with it: its functions are
    // about to disappear.
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const Provider& p : r.providers) {
      if (p.library == lib.id) withdraw_provider_locked(p.handle);
    }
    r.providers.erase(std::remove_if(r.providers.begin(), r.providers.end(),
                                     [&lib](const Provider& p) { return p.library == lib.id; }),
                      r.providers.end());
  }
  dlclose(lib.module);
  return 1;
}

}  // extern "C"
