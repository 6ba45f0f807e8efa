// SPDX-License-Identifier: Apache-2.0
// The nb57 plug-in as a host program uses it: loaded through the host
// library, its decoding and encoding providers found by file type, started,
// and driven through "ASI stream" streams whose data source is a ByteSource.
#pragma once

#include <cstddef>
#include <string>

#include "audio_input.h"
#include "nb57/host.h"

namespace nb57::tool {

// Where the plug-in is: `option` (--plugin) when given, else $NB57_PLUGIN,
// else "libnb57_provider.so" in the directory of the running program (a
// build tree), else in the installed plug-in folder relative to it
// (../lib/nb57); throws ToolError (exit code 2) when neither has it.
std::string locate_plugin(const std::string& option);

class PluginHost {
 public:
  // Loads the plug-in and starts both providers; throws ToolError (exit
  // code 2) when it cannot be loaded or lacks a provider.
  explicit PluginHost(const std::string& path);
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  HostWord decoding() const { return decoding_; }
  HostWord encoding() const { return encoding_; }
  const std::string& path() const { return path_; }
  // The provider's "Name" attribute.
  std::string provider_name(HostWord provider) const;
  // The provider's error text (ASI_error), or "".
  std::string provider_error(HostWord provider) const;

 private:
  std::string path_;
  HostWord library_ = 0;
  HostWord decoding_ = 0;
  HostWord encoding_ = 0;
};

// One open stream. The source must outlive it.
class HostStream {
 public:
  // `what` names the input in messages. Throws ToolError when the provider
  // cannot open a stream.
  HostStream(const PluginHost& host, HostWord provider, ByteSource& source, const std::string& what);
  ~HostStream();
  HostStream(const HostStream&) = delete;
  HostStream& operator=(const HostStream&) = delete;

  // Bytes of real output placed at dst (the rest of n is zero-filled).
  std::size_t process(void* dst, std::size_t n);
  // A stream attribute by name; throws ToolError when the provider has none.
  HostWord attribute(const char* name) const;
  float percent_done() const;
  // Sets a preference by name and returns its previous value; throws
  // ToolError when the provider has no such preference.
  HostWord set_preference(const char* name, HostWord value);

 private:
  HostWord provider_;
  HostWord stream_ = 0;
  std::string what_;
};

}  // namespace nb57::tool
