// SPDX-License-Identifier: Apache-2.0
// The DLL's entry point on Windows: the system calls it when the process
// loads and unloads the library, and it forwards those two moments to the
// library entry function (attach registers the providers, detach withdraws
// them). Thread attach and detach are not needed and not forwarded.
#if defined(_WIN32)

#include <windows.h>

#include "nb57/provider_abi.h"

extern "C" HostWord NB57_HOSTCALL nb57_provider_library_entry(HostWord reason);

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      DisableThreadLibraryCalls(instance);
      nb57_provider_library_entry(PROVIDER_REASON_ATTACH);
      break;
    case DLL_PROCESS_DETACH:
      nb57_provider_library_entry(PROVIDER_REASON_DETACH);
      break;
    default:
      break;
  }
  return TRUE;
}

#endif
