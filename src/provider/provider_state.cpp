// SPDX-License-Identifier: Apache-2.0
#include "provider/provider_state.h"

#include <cstring>

namespace nb57 {

// Holds a startup count and an error text for each provider, and answers the codec-level queries
// that both share. The ASI functions at the end bind common helpers to one of the two states, so
// an error in one provider never shows in the other.
ProviderState g_decoding_provider;
ProviderState g_encoding_provider;

namespace {

// File-type lists: description, wildcard pattern, closed by an empty string
// (the literal's own terminator).
constexpr char kN57FileTypes[] = ".N57 files\0*.N57\0";
constexpr char kRawFileTypes[] = "Raw PCM files\0*.RAW\0";
constexpr char kProviderName[] = "Quellor Lirasond NB57 speech codec (2400 bps)";
constexpr std::int32_t kProviderVersion = 0x100;

HostWord address_of(const char* text) { return reinterpret_cast<HostWord>(text); }

// Counts every call, even one that returns 2. Two startups return 0 and 2 and need two shutdowns;
// a third shutdown returns 8.
HostWord startup(ProviderState& p) {
  const std::int32_t before = p.startupCount;
  p.startupCount = before + 1;
  if (before != 0) {
    provider_set_error(p, kAlreadyStarted);
    return 2;
  }
  p.errorText[0] = '\0';
  return 0;
}

HostWord shutdown(ProviderState& p) {
  if (p.startupCount != 0) {
    p.startupCount -= 1;
    return 0;
  }
  provider_set_error(p, kNotInitialized);
  return 8;
}

// Returns 0 when no error is stored, otherwise the address of the live buffer, which a later error
// overwrites. Reading does not clear it.
HostWord error_text(const ProviderState& p) {
  return p.errorText[0] == '\0' ? 0 : address_of(p.errorText);
}

}  // namespace

void provider_set_error(ProviderState& provider, const char* text) {
  std::strncpy(provider.errorText, text, sizeof provider.errorText - 1);
  // strncpy adds no terminator when the text fills the space, so the last byte is set here.
  provider.errorText[sizeof provider.errorText - 1] = '\0';
}

// Two tokens share each file-type list because one provider's input is the other's output. Unknown
// tokens give 0.
HostWord NB57_HOSTCALL PROVIDER_query_attribute(HostWord token) {
  switch (hostword_to_int(token)) {
    case kTokenN57FileTypes:
    case kTokenN57FileTypesToo:
      return address_of(kN57FileTypes);
    case kTokenRawFileTypes:
    case kTokenRawFileTypesToo:
      return address_of(kRawFileTypes);
    case kTokenCompressedFrameBytes:
      return 7;
    case kTokenPcmFrameBytes:
      return 360;
    case kTokenName:
      return address_of(kProviderName);
    case kTokenVersion:
      return static_cast<HostWord>(kProviderVersion);
    default:
      return 0;
  }
}

namespace decoding {
HostWord NB57_HOSTCALL ASI_startup() { return startup(g_decoding_provider); }
HostWord NB57_HOSTCALL ASI_shutdown() { return shutdown(g_decoding_provider); }
HostWord NB57_HOSTCALL ASI_error() { return error_text(g_decoding_provider); }
}  // namespace decoding

namespace encoding {
HostWord NB57_HOSTCALL ASI_startup() { return startup(g_encoding_provider); }
HostWord NB57_HOSTCALL ASI_shutdown() { return shutdown(g_encoding_provider); }
HostWord NB57_HOSTCALL ASI_error() { return error_text(g_encoding_provider); }
}  // namespace encoding

}  // namespace nb57
