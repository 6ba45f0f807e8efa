// SPDX-License-Identifier: Apache-2.0
#include "plugin_host.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tool_common.h"

namespace nb57::tool {
namespace {

// Finds the plug-in library, loads it through the host library and drives its providers.
// locate_plugin settles the path, PluginHost loads that library and picks and starts a decoding
// and an encoding provider, and a HostStream opened on one of them pulls its input back through
// fetch_from_source. Pointers cross the host interface as HostWord numbers, with 0 for none. A
// HostStream keeps the provider's handle but not the PluginHost, so it has to be destroyed before
// the host unloads the library.
constexpr const char* kPluginFile = "libnb57_provider.so";

// user is the address of the ByteSource that HostStream passed when it opened the stream; the
// result is the number of bytes read.
HostWord NB57_HOSTCALL fetch_from_source(HostWord user, HostWord destination, HostWord bytes, HostWord) {
  auto* source = reinterpret_cast<ByteSource*>(user);
  return source->read(reinterpret_cast<std::uint8_t*>(destination), bytes);
}

void call_codec_function(HostWord provider, const char* name) {
  const HostWord fn = zeph_find_function(provider, ZEPH_INTERFACE_CODEC, name);
  // A provider that lacks the function is passed over without an error.
  if (fn != 0) reinterpret_cast<AsiStartupFn>(fn)();
}

}  // namespace

namespace {

// A name without a slash would be searched for on the library path; the
// user means the file of that name here.
std::string as_file_path(const std::string& path) {
  return path.find('/') == std::string::npos ? "./" + path : path;
}

}  // namespace

std::string locate_plugin(const std::string& option) {
  namespace fs = std::filesystem;
  // An explicit path is returned unchecked; a wrong one shows up when PluginHost loads it.
  if (!option.empty()) return as_file_path(option);
  if (const char* env = std::getenv("NB57_PLUGIN"); env != nullptr && *env != '\0') return as_file_path(env);
  std::vector<char> self(PATH_MAX + 1, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), PATH_MAX);
  // Without the program's own path the bare name is left to the library search path.
  if (n <= 0) return kPluginFile;
  // readlink writes no terminating zero, so the string is built from the returned length.
  const fs::path dir = fs::path(std::string(self.data(), static_cast<std::size_t>(n))).parent_path();
  const fs::path beside = dir / kPluginFile;
#ifdef NB57_PLUGIN_RELDIR
  // An installed tree keeps the plug-in in a folder of its own, found from
  // the program's own place so that the tree can be moved.
  const fs::path installed = (dir / NB57_PLUGIN_RELDIR / kPluginFile).lexically_normal();
  // With an error code, exists does not throw; a check that fails counts as not found.
  std::error_code ec;
  if (fs::exists(beside, ec)) return beside.string();
  if (fs::exists(installed, ec)) return installed.string();
  fail_io(kPluginFile, "not found beside nb57 (" + dir.string() + ") nor in " + installed.parent_path().string() +
                           "; say where it is with --plugin PATH or NB57_PLUGIN");
#else
  return beside.string();
#endif
}

PluginHost::PluginHost(const std::string& path) : path_(path) {
  library_ = zeph_load_library(path.c_str());
  if (library_ == 0) {
    fail_io(path, std::string("cannot load the plug-in (") + zeph_last_error() +
                      "); say where it is with --plugin PATH or NB57_PLUGIN");
  }
  // Our providers: the first of this library whose input file types match.
  for (std::size_t i = 0; HostWord p = zeph_find_provider(ZEPH_INTERFACE_STREAM, i); ++i) {
    // The host may list providers of other libraries, and these are skipped.
    if (zeph_provider_library(p) != library_) continue;
    HostWord types = 0;
    if (zeph_query_attribute(p, "Input file types", &types, nullptr) == 0 || types == 0) continue;
    // A file-type list: description, pattern, ..., "".
    const char* text = reinterpret_cast<const char*>(types);
    for (const char* entry = text; *entry != '\0';) {
      const std::string description = entry;
      entry += description.size() + 1;
      // A description without a pattern after it ends the list.
      if (*entry == '\0') break;
      const std::string pattern = entry;
      entry += pattern.size() + 1;
      // Patterns are compared whole, and the first provider that matches keeps the role.
      if (decoding_ == 0 && (pattern == "*.N57" || pattern == "*.n57")) decoding_ = p;
      if (encoding_ == 0 && (pattern == "*.RAW" || pattern == "*.raw")) encoding_ = p;
    }
  }
  if (decoding_ == 0 || encoding_ == 0) {
    // The destructor does not run when a constructor throws, so the library is unloaded here; no
    // provider has been started yet.
    zeph_unload_library(library_);
    library_ = 0;
    fail_io(path, "the plug-in has no nb57 decoding and encoding providers");
  }
  call_codec_function(decoding_, "ASI_startup");
  call_codec_function(encoding_, "ASI_startup");
}

PluginHost::~PluginHost() {
  if (library_ == 0) return;
  // Shutdown runs code of the library, so it comes before the unload.
  call_codec_function(decoding_, "ASI_shutdown");
  call_codec_function(encoding_, "ASI_shutdown");
  zeph_unload_library(library_);
}

std::string PluginHost::provider_name(HostWord provider) const {
  HostWord name = 0;
  if (zeph_query_attribute(provider, "Name", &name, nullptr) == 0 || name == 0) return "";
  return reinterpret_cast<const char*>(name);
}

std::string PluginHost::provider_error(HostWord provider) const {
  const HostWord fn = zeph_find_function(provider, ZEPH_INTERFACE_CODEC, "ASI_error");
  if (fn == 0) return "";
  const HostWord text = reinterpret_cast<AsiErrorFn>(fn)();
  return text == 0 ? "" : reinterpret_cast<const char*>(text);
}

HostStream::HostStream(const PluginHost& host, HostWord provider, ByteSource& source, const std::string& what)
    : provider_(provider), what_(what) {
  const std::uint64_t total = source.total_bytes();
  // A total above 4294967295 is passed as 0 instead of being cut to its low bits.
  const HostWord total_word = total <= UINT32_MAX ? static_cast<HostWord>(total) : 0;
  stream_ = zeph_stream_open(provider, reinterpret_cast<HostWord>(&source), &fetch_from_source, total_word);
  if (stream_ == 0) {
    // The provider's own text is preferred; the host library's last error fills in when it is
    // empty.
    std::string reason = host.provider_error(provider);
    if (reason.empty()) reason = zeph_last_error();
    fail_io(what, "the plug-in cannot open a stream" + (reason.empty() ? std::string() : ": " + reason));
  }
}

HostStream::~HostStream() {
  if (stream_ != 0) zeph_stream_close(provider_, stream_);
}

std::size_t HostStream::process(void* dst, std::size_t n) {
  // n must fit a HostWord, as the cast would cut a larger one.
  return zeph_stream_process(provider_, stream_, dst, static_cast<HostWord>(n));
}

HostWord HostStream::attribute(const char* name) const {
  HostWord value = 0;
  if (zeph_stream_attribute(provider_, stream_, name, &value) == 0) {
    fail_io(what_, std::string("the plug-in's stream has no attribute \"") + name + "\"");
  }
  return value;
}

float HostStream::percent_done() const { return hostword_to_float(attribute("Percent done")); }

HostWord HostStream::set_preference(const char* name, HostWord value) {
  HostWord previous = 0;
  if (zeph_stream_set_preference(provider_, stream_, name, value, &previous) == 0) {
    fail_io(what_, std::string("the plug-in's stream has no preference \"") + name + "\"");
  }
  return previous;
}

}  // namespace nb57::tool
