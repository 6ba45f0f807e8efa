// SPDX-License-Identifier: Apache-2.0
// Process-wide state of the two providers: handles, startup counts and
// error texts; the codec-level functions of the "ASI codec" interface.
#pragma once

#include <cstdint>

#include "nb57/provider_abi.h"

namespace nb57 {

struct ProviderState {
  HostWord handle;            // from the broker at attach
  std::int32_t startupCount;  // ASI_startup calls not yet matched by ASI_shutdown
  char errorText[256];        // NUL-terminated; empty = no message
};

// One of each per loaded library; zero at load. Nothing that one provider
// does touches the other's record.
extern ProviderState g_decoding_provider;
extern ProviderState g_encoding_provider;

// Copies `text` (truncated to fit) into the provider's error text.
void provider_set_error(ProviderState& provider, const char* text);

// Messages the providers leave for ASI_error.
inline constexpr const char kOutOfMemory[] = "Out of memory";
inline constexpr const char kAlreadyStarted[] = "Already started";
inline constexpr const char kNotInitialized[] = "Not initialized";

// Attribute tokens of PROVIDER_query_attribute.
enum ProviderToken : std::int32_t {
  kTokenN57FileTypes = 0,
  kTokenRawFileTypes = 1,
  kTokenRawFileTypesToo = 2,
  kTokenN57FileTypesToo = 3,
  kTokenCompressedFrameBytes = 4,
  kTokenPcmFrameBytes = 5,
  kTokenName = -100,
  kTokenVersion = -101,
};

HostWord NB57_HOSTCALL PROVIDER_query_attribute(HostWord token);

namespace decoding {
HostWord NB57_HOSTCALL ASI_startup();
HostWord NB57_HOSTCALL ASI_shutdown();
HostWord NB57_HOSTCALL ASI_error();
}  // namespace decoding

namespace encoding {
HostWord NB57_HOSTCALL ASI_startup();
HostWord NB57_HOSTCALL ASI_shutdown();
HostWord NB57_HOSTCALL ASI_error();
}  // namespace encoding

}  // namespace nb57
