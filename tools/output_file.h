// SPDX-License-Identifier: Apache-2.0
// Where an output of the nb57 command goes, chosen by what the name is:
//
// - a regular file, or a name that does not exist yet: written under a
//   temporary name in the same directory and renamed into place only when
//   the command succeeds, so that a failure never leaves a partial file. An
//   existing file keeps its permissions (and owner, where we may set it); a
//   symbolic link is followed and its target is replaced, the link kept.
// - anything else (standard output "-", /dev/fd/N, a terminal, a pipe or
//   FIFO, a socket, a character device): written to directly, as it is.
//
// Writes are buffered; when the output is not a regular file every write
// is handed on at once, so that a player at the other end of a pipe gets
// each frame as soon as it is coded.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nb57::tool {

struct OutputPolicy {
  bool noClobber = false;  // refuse to replace an existing regular file
};

class OutputFile {
 public:
  // Opens the output (see above). Throws ToolError: exit code 2 when it
  // cannot be created, 1 when it exists and noClobber is set.
  OutputFile(const std::string& path, const OutputPolicy& policy = {});
  // Removes the temporary file unless commit() succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const void* data, std::size_t bytes);  // throws ToolError
  // True for a file of our own that can be rewound (the temporary file, or
  // a regular file reached through /dev/fd/N).
  bool rewindable() const { return rewindable_; }
  // True when writes go straight on (pipes, terminals, devices).
  bool streaming() const { return !regular_; }
  // Rewrites the first bytes; only when rewindable(). Throws ToolError.
  void overwrite_start(const void* data, std::size_t bytes);
  // Flushes, and renames into place when written under a temporary name.
  void commit();
  const std::string& name() const { return name_; }  // for messages
  std::uint64_t bytes_written() const { return written_; }

 private:
  void flush();
  void open_direct(int fd, bool owned);

  std::string target_;  // the file a temporary replaces (links resolved)
  std::string temp_;
  std::string name_;
  int fd_ = -1;
  bool owned_fd_ = false;
  bool regular_ = false;
  bool rewindable_ = false;
  bool no_clobber_ = false;
  bool committed_ = false;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t written_ = 0;
};

// The identity of an input or output, for refusing to write over the input
// being read. `path` "-" means standard input (output=false) or standard
// output (output=true). Returns false when the name does not exist.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool regular = false;
};
bool identify(const std::string& path, bool output, FileIdentity& id);

// Fails (exit code 1) when the output would be the same regular file as the
// input, through links or not.
void refuse_same_file(const std::string& input, const std::string& output);

// Temporary name for `filename` in the same directory: ".NAME.nb57-XXXXXX",
// with NAME shortened (and a hash of the full name added) when the result
// would be longer than `name_max` bytes.
std::string temporary_name(const std::string& filename, std::size_t name_max);

}  // namespace nb57::tool
