// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the host stand-in: the broker's registry and the
// per-thread error text.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nb57/host.h"

namespace zeph {

struct StoredEntry {
  HostWord kind = 0;
  std::string name;
  HostWord value = 0;
  HostWord valueKind = 0;
};

struct Interface {
  HostWord provider = 0;
  std::string name;
  std::vector<StoredEntry> entries;  // never resized after registration
};

struct Provider {
  HostWord handle = 0;
  HostWord library = 0;
};

// Everything the broker knows. Interfaces are held through unique_ptr so
// that the names handed out in ZephEntry stay where they are while other
// interfaces come and go.
struct Registry {
  std::mutex mutex;
  HostWord nextHandle = 0x5A01;
  std::vector<Provider> providers;  // in allocation order
  std::vector<std::unique_ptr<Interface>> interfaces;  // in registration order
  std::vector<HostWord> unregistered;  // providers withdrawn by ZOK_unregister_interface, in call order
};

Registry& registry();

// Under registry().mutex:
Interface* find_interface_locked(HostWord provider, const char* name);
HostWord new_provider_locked(HostWord library);
void withdraw_provider_locked(HostWord provider);

// Provider handle of the library whose entry function runs on this thread
// (0 when none does), and that library's id.
HostWord loading_library();
HostWord loading_library_provider();

// Calls into a library's streams through the zeph_stream_* wrappers: how
// many are running, and the streams opened and not yet closed.
bool library_calls_running(HostWord library);
// Closes every stream of the library's providers that is still open.
void close_library_streams(HostWord library);

void set_error(const std::string& text);
void clear_error();
const char* error_text();

}  // namespace zeph
