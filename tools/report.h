// SPDX-License-Identifier: Apache-2.0
// "nb57 info" and "nb57 inspect": what a compressed file holds, and the
// codec's own parameters frame by frame, read through the public frame API
// (nb57/frame.h) from the bits or from a codec instance of our own.
#pragma once

#include <string>

namespace nb57::tool {

struct InfoOptions {
  bool json = false;   // one JSON object (on one line) instead of text
  bool force = false;  // describe input that does not look like coded speech
  bool quiet = false;  // no warning about trailing bytes on standard error
};

// Prints the summary of one .n57 file (or "-") to standard output. Throws
// ToolError (exit code 2) when the input is refused as not coded speech
// (see coded_input.h) or cannot be read or written.
void print_info(const std::string& path, const InfoOptions& options = {});

enum class InspectFormat { Text, Csv, Json };

struct InspectOptions {
  InspectFormat format = InspectFormat::Text;
  bool raw = false;    // input is headerless PCM (for "-" and other names)
  bool quiet = false;  // no warning about trailing bytes on standard error
  bool force = false;  // read coded input that does not look like coded speech
};

// Prints one row per frame to standard output: for a .n57 file (or "-"
// without raw) the decoder's values, for audio input the encoder's.
void inspect(const std::string& path, const InspectOptions& options);

}  // namespace nb57::tool
