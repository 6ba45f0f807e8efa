// SPDX-License-Identifier: Apache-2.0
// The library entry function: registers the decoding and the encoding
// provider with the host's broker on attach and withdraws them on detach.
#include "nb57/provider_abi.h"
#include "provider/provider_state.h"
#include "provider/provider_stream.h"

#if defined(_WIN32)
// Describes both providers to the broker as tables of named functions, attributes and preferences.
// The entry function runs attach or detach depending on the reason it is given. Attach builds four
// tables, obtains a handle for each provider and registers a codec and a stream interface under
// each; detach later uses the same two handles, kept in the global provider states, to withdraw
// them.
#define NB57_PROVIDER_EXPORT __declspec(dllexport)
#else
// Keeps the entry function exported even in a build whose default symbol visibility is hidden.
#define NB57_PROVIDER_EXPORT __attribute__((visibility("default")))
#endif

namespace nb57 {

namespace {

// A template because the listed functions differ in signature. The pointer is stored as a plain
// word, so its type is lost here and the host must call it with the matching signature.
template <typename Fn>
ProviderEntry function_entry(const char* name, Fn fn) {
  return ProviderEntry{PROVIDER_ENTRY_FUNCTION, reinterpret_cast<HostWord>(name), reinterpret_cast<HostWord>(fn),
                       PROVIDER_VALUE_NONE};
}

// The token in the third field is what the host passes back to read the value: to
// PROVIDER_query_attribute for the codec tables, to ASI_stream_attribute for the stream tables.
ProviderEntry attribute_entry(const char* name, std::int32_t token, HostWord value_kind) {
  return ProviderEntry{PROVIDER_ENTRY_ATTRIBUTE, reinterpret_cast<HostWord>(name), hostword_from_int(token),
                       value_kind};
}

// Same layout as an attribute, but the token goes to ASI_stream_set_preference, which takes the
// address of the new value and returns the previous one.
ProviderEntry preference_entry(const char* name, std::int32_t token, HostWord value_kind) {
  return ProviderEntry{PROVIDER_ENTRY_PREFERENCE, reinterpret_cast<HostWord>(name), hostword_from_int(token),
                       value_kind};
}

HostWord name_word(const char* name) { return reinterpret_cast<HostWord>(name); }

// Takes the table by array reference so that N, the entry count, comes from the declared type and
// cannot differ from the array's length.
template <std::size_t N>
void register_interface(HostWord provider, const char* name, const ProviderEntry (&entries)[N]) {
  // The broker copies the table before it returns; its result is not needed.
  ZOK_register_interface(provider, name_word(name), static_cast<HostWord>(N), reinterpret_cast<HostWord>(entries));
}

// The entry names are string literals, which outlive the tables, so name pointers in the broker's
// copies remain valid while the library is loaded.
void attach() {
  // The four tables live only as long as this call: the broker keeps copies.
  const ProviderEntry decoding_codec[9] = {
      function_entry("PROVIDER_query_attribute", PROVIDER_query_attribute),
      attribute_entry("Name", kTokenName, PROVIDER_VALUE_TEXT),
      attribute_entry("Version", kTokenVersion, PROVIDER_VALUE_VERSION),
      attribute_entry("Input file types", kTokenN57FileTypes, PROVIDER_VALUE_TEXT),
      attribute_entry("Output file types", kTokenRawFileTypes, PROVIDER_VALUE_TEXT),
      attribute_entry("Maximum frame size", kTokenCompressedFrameBytes, PROVIDER_VALUE_INTEGER),
      function_entry("ASI_shutdown", decoding::ASI_shutdown),
      function_entry("ASI_startup", decoding::ASI_startup),
      function_entry("ASI_error", decoding::ASI_error),
  };
  // The declared length must match the list: 6 functions + 12 attributes + 5 preferences = 23. A
  // larger number would compile and register zeroed entries at the end. "Warp factor" is listed
  // twice with one token, once for reading and once for setting.
  const ProviderEntry decoding_stream[23] = {
      function_entry("ASI_stream_open", decoding::ASI_stream_open),
      function_entry("ASI_stream_process", decoding::ASI_stream_process),
      function_entry("ASI_stream_attribute", decoding::ASI_stream_attribute),
      function_entry("ASI_stream_set_preference", decoding::ASI_stream_set_preference),
      function_entry("ASI_stream_seek", decoding::ASI_stream_seek),
      function_entry("ASI_stream_close", decoding::ASI_stream_close),
      attribute_entry("Input bit rate", kTokenInputBitRate, PROVIDER_VALUE_INTEGER),
      attribute_entry("Input sample rate", kTokenInputSampleRate, PROVIDER_VALUE_INTEGER),
      attribute_entry("Input sample width", kTokenInputSampleWidth, PROVIDER_VALUE_INTEGER),
      attribute_entry("Input channels", kTokenInputChannels, PROVIDER_VALUE_INTEGER),
      attribute_entry("Output bit rate", kTokenOutputBitRate, PROVIDER_VALUE_INTEGER),
      attribute_entry("Output sample rate", kTokenOutputSampleRate, PROVIDER_VALUE_INTEGER),
      attribute_entry("Output sample width", kTokenOutputSampleWidth, PROVIDER_VALUE_INTEGER),
      attribute_entry("Output channels", kTokenOutputChannels, PROVIDER_VALUE_INTEGER),
      attribute_entry("Position", kTokenPosition, PROVIDER_VALUE_INTEGER),
      attribute_entry("Percent done", kTokenPercentDone, PROVIDER_VALUE_PERCENT),
      attribute_entry("Minimum input block size", kTokenMinimumInputBlock, PROVIDER_VALUE_INTEGER),
      attribute_entry("Warp factor", kTokenWarpFactor, PROVIDER_VALUE_FLOAT),
      preference_entry("Requested sample rate", kTokenRequestedRate, PROVIDER_VALUE_INTEGER),
      preference_entry("Requested bit width", kTokenRequestedBits, PROVIDER_VALUE_INTEGER),
      preference_entry("Requested # of channels", kTokenRequestedChannels, PROVIDER_VALUE_INTEGER),
      preference_entry("Warp factor", kTokenWarpFactor, PROVIDER_VALUE_FLOAT),
      preference_entry("Comfort noise frames", kTokenComfortFrames, PROVIDER_VALUE_INTEGER),
  };
  // Mirrors the decoding table with the file types swapped. The maximum frame size is that of the
  // input side: 360 bytes of PCM here, 7 compressed bytes when decoding.
  const ProviderEntry encoding_codec[9] = {
      function_entry("PROVIDER_query_attribute", PROVIDER_query_attribute),
      attribute_entry("Name", kTokenName, PROVIDER_VALUE_TEXT),
      attribute_entry("Version", kTokenVersion, PROVIDER_VALUE_VERSION),
      attribute_entry("Input file types", kTokenRawFileTypesToo, PROVIDER_VALUE_TEXT),
      attribute_entry("Output file types", kTokenN57FileTypesToo, PROVIDER_VALUE_TEXT),
      attribute_entry("Maximum frame size", kTokenPcmFrameBytes, PROVIDER_VALUE_INTEGER),
      function_entry("ASI_shutdown", encoding::ASI_shutdown),
      function_entry("ASI_startup", encoding::ASI_startup),
      function_entry("ASI_error", encoding::ASI_error),
  };
  // 5 functions + 12 attributes + 3 preferences = 20. There is no seek function, and the bit count
  // of the last process call takes the place of the warp factor.
  const ProviderEntry encoding_stream[20] = {
      function_entry("ASI_stream_open", encoding::ASI_stream_open),
      function_entry("ASI_stream_process", encoding::ASI_stream_process),
      function_entry("ASI_stream_attribute", encoding::ASI_stream_attribute),
      function_entry("ASI_stream_set_preference", encoding::ASI_stream_set_preference),
      function_entry("ASI_stream_close", encoding::ASI_stream_close),
      attribute_entry("Input bit rate", kTokenInputBitRate, PROVIDER_VALUE_INTEGER),
      attribute_entry("Input sample rate", kTokenInputSampleRate, PROVIDER_VALUE_INTEGER),
      attribute_entry("Input sample width", kTokenInputSampleWidth, PROVIDER_VALUE_INTEGER),
      attribute_entry("Input channels", kTokenInputChannels, PROVIDER_VALUE_INTEGER),
      attribute_entry("Output bit rate", kTokenOutputBitRate, PROVIDER_VALUE_INTEGER),
      attribute_entry("Output sample rate", kTokenOutputSampleRate, PROVIDER_VALUE_INTEGER),
      attribute_entry("Output sample width", kTokenOutputSampleWidth, PROVIDER_VALUE_INTEGER),
      attribute_entry("Output channels", kTokenOutputChannels, PROVIDER_VALUE_INTEGER),
      attribute_entry("Position", kTokenPosition, PROVIDER_VALUE_INTEGER),
      attribute_entry("Percent done", kTokenPercentDone, PROVIDER_VALUE_PERCENT),
      attribute_entry("Minimum input block size", kTokenMinimumInputBlock, PROVIDER_VALUE_INTEGER),
      attribute_entry("Actual bits encoded last frame", kTokenBitsLastFrame, PROVIDER_VALUE_INTEGER),
      preference_entry("Requested sample rate", kTokenRequestedRate, PROVIDER_VALUE_INTEGER),
      preference_entry("Requested bit width", kTokenRequestedBits, PROVIDER_VALUE_INTEGER),
      preference_entry("Requested # of channels", kTokenRequestedChannels, PROVIDER_VALUE_INTEGER),
  };

  // The handle is stored before registering because detach needs it again.
  g_decoding_provider.handle = ZOK_provider_library_handle();
  register_interface(g_decoding_provider.handle, "ASI codec", decoding_codec);
  register_interface(g_decoding_provider.handle, "ASI stream", decoding_stream);

  // Both providers register under the same two interface names, so only a separate handle tells
  // them apart. The library's own handle already serves decoding, hence the allocated one.
  g_encoding_provider.handle = ZOK_alloc_provider_handle(0);
  register_interface(g_encoding_provider.handle, "ASI codec", encoding_codec);
  register_interface(g_encoding_provider.handle, "ASI stream", encoding_stream);
}

// Passes just the handle, with zeros in place of the interface name, count and table that
// registration gave.
void detach() {
  // Open streams are left alone.
  ZOK_unregister_interface(g_decoding_provider.handle, 0, 0, 0);
  ZOK_unregister_interface(g_encoding_provider.handle, 0, 0, 0);
}

}  // namespace

}  // namespace nb57

// The extern "C" linkage keeps the name unmangled, so it can be looked up by name and matches the
// declaration used by DllMain.
extern "C" NB57_PROVIDER_EXPORT HostWord NB57_HOSTCALL nb57_provider_library_entry(HostWord reason) {
  if (reason == PROVIDER_REASON_ATTACH) {
    nb57::attach();
  } else if (reason == PROVIDER_REASON_DETACH) {
    nb57::detach();
  }
  // Returned for every reason, including ones that are ignored; the broker's results are not
  // checked, so a failed registration does not show here.
  return 1;
}
