// SPDX-License-Identifier: Apache-2.0
// The few dlfcn calls the provider tests make, on Windows: RTLD_NOLOAD opens
// take a reference to an already loaded module (as dlopen does), symbols are
// looked up by their export names.
#pragma once

#include <windows.h>

#include <cstring>

#define RTLD_LAZY 0x1
#define RTLD_NOW 0x2
#define RTLD_LOCAL 0x0
#define RTLD_NOLOAD 0x4

inline char* dlerror() {
  static char text[64];
  const DWORD code = GetLastError();
  if (code == 0) return nullptr;
  std::strcpy(text, "windows error ");
  _ultoa(code, text + std::strlen(text), 10);
  SetLastError(0);
  return text;
}

inline void* dlopen(const char* path, int flags) {
  HMODULE module = nullptr;
  if ((flags & RTLD_NOLOAD) != 0) {
    if (GetModuleHandleExA(0, path, &module) == 0) return nullptr;
  } else {
    module = LoadLibraryA(path);
  }
  return reinterpret_cast<void*>(module);
}

inline void* dlsym(void* module, const char* name) {
  const FARPROC fn = GetProcAddress(static_cast<HMODULE>(module), name);
  void* address = nullptr;
  static_assert(sizeof address == sizeof fn);
  std::memcpy(&address, &fn, sizeof address);
  return address;
}

inline int dlclose(void* module) { return FreeLibrary(static_cast<HMODULE>(module)) != 0 ? 0 : -1; }
