// SPDX-License-Identifier: Apache-2.0
// libsndfile and libsoxr, loaded when a command first needs them: raw 8 kHz
// input and output, .n57 files, info and inspect of coded files never load
// them, so the tool starts without them. Each is opened by its soname,
// found as the dynamic loader finds the program's linked libraries (never a
// path of the tool's own making, nor the current folder), and every function
// is looked up at once: a library
// without one of them is refused as a whole with a clear error.
#pragma once

#include <sndfile.h>
#include <soxr.h>

namespace nb57::tool {

// The libsndfile functions the tool calls, with their own prototypes.
struct SndfileApi {
  decltype(&::sf_open_fd) open_fd;
  decltype(&::sf_open_virtual) open_virtual;
  decltype(&::sf_close) close;
  decltype(&::sf_command) command;
  decltype(&::sf_error) error;
  decltype(&::sf_strerror) strerror;
  decltype(&::sf_error_number) error_number;
  decltype(&::sf_format_check) format_check;
  decltype(&::sf_readf_float) readf_float;
  decltype(&::sf_write_short) write_short;
};

// The libsoxr functions the tool calls.
struct SoxrApi {
  decltype(&::soxr_create) create;
  decltype(&::soxr_delete) destroy;
  decltype(&::soxr_process) process;
  decltype(&::soxr_io_spec) io_spec;
  decltype(&::soxr_quality_spec) quality_spec;
};

// The sonames opened.
inline constexpr const char* kSndfileSoname = "libsndfile.so.1";
inline constexpr const char* kSoxrSoname = "libsoxr.so.0";

// Loads the library on the first call (thread-safe) and returns its
// functions. Throws ToolError (exit code 2) naming the library, what it is
// needed for and what is wrong when it cannot be loaded or lacks a function;
// a later call tries again.
const SndfileApi& sndfile();
const SoxrApi& soxr();

}  // namespace nb57::tool
