// SPDX-License-Identifier: Apache-2.0
#include "output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "signals.h"
#include "tool_common.h"

namespace nb57::tool {
namespace {

constexpr std::size_t kBufferBytes = 1 << 16;
constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path's links

// umask() reports the mask only by setting another, so it is set and put straight back, once per
// process. The constructor needs the value because fchmod() does not apply the mask: with 022 a
// new file gets 0666 & ~022 = 0644.
mode_t creation_mask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return mask;
}

std::string parent_of(const std::string& path) {
  const std::filesystem::path p(path);
  return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

// The descriptor number N when `dir` is this process's /proc/PID/fd (also
// reached as /dev/fd or /proc/self/fd) and `name` is a number; else -1.
int own_descriptor(const std::string& dir, const std::string& name) {
  char* real = ::realpath(dir.c_str(), nullptr);
  if (real == nullptr) return -1;
  const std::string resolved = real;
  std::free(real);
  if (resolved != "/proc/" + std::to_string(::getpid()) + "/fd") return -1;
  // Nine digits at most keep the value within int for atoi.
  if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoi(name.c_str());
}

bool is_descriptor_dir(const std::string& dir) {
  char* real = ::realpath(dir.c_str(), nullptr);
  if (real == nullptr) return false;
  const std::string resolved = real;
  std::free(real);
  const std::string prefix = "/proc/";
  if (resolved.rfind(prefix, 0) != 0 || resolved.size() < 4 || resolved.compare(resolved.size() - 3, 3, "/fd") != 0) {
    return false;
  }
  // "/proc/123/fd" leaves "123" here; "/proc/123/task/123/fd" leaves "123/task/123", which the
  // digit test turns down.
  const std::string pid = resolved.substr(prefix.size(), resolved.size() - prefix.size() - 3);
  return !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos;
}

std::uint64_t fnv1a(const std::string& text) {
  std::uint64_t h = 1469598103934665603ull;
  for (const unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The kernel's rule for protected symlinks, kept by hand since the links are
// followed here: in a sticky world-writable folder (such as the shared
// temporary folder) a link is followed only when it is ours or the folder's
// owner's, so that another user's link cannot point our output at a file of
// ours. `link` is the link's lstat.
bool may_follow_link(const std::string& dir, const struct stat& link) {
  struct stat folder {};
  if (::stat(dir.c_str(), &folder) != 0) return true;  // the walk reports the error
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

}  // namespace

std::string temporary_name(const std::string& filename, std::size_t name_max) {
  const std::string suffix = ".nb57-XXXXXX";
  std::string name = "." + filename + suffix;
  if (name.size() <= name_max) return name;
  char hash[20];
  std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(fnv1a(filename)));
  // The dot, the 17 bytes of hash and the 12 of suffix make 30. With name_max 255, names up to 242
  // bytes pass unchanged above, and a longer one keeps at most its first 225 bytes.
  const std::size_t fixed = 1 + std::strlen(hash) + suffix.size();
  std::size_t keep = name_max > fixed ? name_max - fixed : 0;
  // Cut at a character boundary of UTF-8 text.
  while (keep > 0 && (static_cast<unsigned char>(filename[keep]) & 0xC0) == 0x80) --keep;
  return "." + filename.substr(0, keep) + hash + suffix;
}

OutputFile::OutputFile(const std::string& path, const OutputPolicy& policy)
    : name_(display_name(path, true)), no_clobber_(policy.noClobber) {
  if (path == "-") {
    open_direct(STDOUT_FILENO, false);
    return;
  }
  // Follow links by hand: a link into a descriptor directory (/dev/stdout,
  // /dev/fd/N, /proc/self/fd/N) names an open file to write to as it is;
  // any other link names the file to replace.
  std::string current = path;
  struct stat st {};
  bool exists = false;
  for (int hops = 0;; ++hops) {
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno != ENOENT) fail_io(path, "cannot write: " + errno_text(errno));
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      break;
    }
    const std::string dir = parent_of(current);
    if (!may_follow_link(dir, st)) {
      fail_io(path, "cannot write: a link owned by another user in a sticky world-writable folder is not followed");
    }
    const std::string base = std::filesystem::path(current).filename().string();
    if (const int fd = own_descriptor(dir, base); fd >= 0) {
      const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (copy < 0) fail_io(path, "cannot write: " + errno_text(errno));
      open_direct(copy, true);
      return;
    }
    if (is_descriptor_dir(dir)) break;  // another process's descriptor: open it below
    if (hops >= kMaxLinks) fail_io(path, "cannot write: " + errno_text(ELOOP));
    std::vector<char> link(PATH_MAX + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), link.data(), PATH_MAX);
    if (n < 0) fail_io(path, "cannot write: " + errno_text(errno));
    const std::string to(link.data(), static_cast<std::size_t>(n));
    current = to.front() == '/' ? to : (std::filesystem::path(dir) / to).string();
  }
  if (exists && S_ISDIR(st.st_mode)) {
    fail_io(path, "is a directory; give a file name (or -o DIR for several inputs)");
  }
  if (exists && S_ISSOCK(st.st_mode)) {
    // A listening local socket: connect to it and send the output there.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (current.size() >= sizeof address.sun_path) fail_io(path, "cannot write: " + errno_text(ENAMETOOLONG));
    std::memcpy(address.sun_path, current.c_str(), current.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const int e = errno;
      if (fd >= 0) ::close(fd);
      fail_io(path, "cannot write to the socket: " + errno_text(e));
    }
    open_direct(fd, true);
    return;
  }
  if ((exists && !S_ISREG(st.st_mode)) || (!exists && is_descriptor_dir(parent_of(current)))) {
    const int fd = ::open(current.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail_io(path, "cannot write: " + errno_text(errno));
    open_direct(fd, true);
    return;
  }
  if (exists && no_clobber_) fail_io(path, "exists; not replaced (--no-clobber)");

  target_ = current;
  const std::string dir = parent_of(target_);
  long name_max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = NAME_MAX;
  std::string pattern = (std::filesystem::path(dir) /
                         temporary_name(std::filesystem::path(target_).filename().string(),
                                        static_cast<std::size_t>(name_max)))
                            .string();
  const int fd = create_temporary(pattern);
  if (fd < 0) fail_io(path, "cannot create the file: " + errno_text(errno));
  temp_ = pattern;
  fd_ = fd;
  owned_fd_ = true;
  regular_ = true;
  rewindable_ = true;
  if (exists) {
    // Keep what the replaced file was: its permission bits and, where we
    // may, its owner and group.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
      if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Not ours to give away: the new file stays ours.
      }
    }
    ::fchmod(fd, st.st_mode & 07777);
  } else {
    ::fchmod(fd, 0666 & ~creation_mask());
  }
  buffer_.reserve(kBufferBytes);
}

void OutputFile::open_direct(int fd, bool owned) {
  fd_ = fd;
  owned_fd_ = owned;
  struct stat st {};
  regular_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // A regular file reached through a descriptor (a shell's "> file") may be
  // rewound only when we start at its beginning and do not append.
  const int flags = ::fcntl(fd, F_GETFL);
  // The append flag matters because Linux's pwrite() on such a descriptor adds at the end whatever
  // offset it is given. So "> file" starting at 0 can be rewound, while ">> file" cannot.
  rewindable_ = regular_ && flags >= 0 && (flags & O_APPEND) == 0 && ::lseek(fd, 0, SEEK_CUR) == 0;
  if (regular_) buffer_.reserve(kBufferBytes);
}

// Nothing is flushed here, so a directly opened regular file also needs commit() to receive its
// last bytes. After commit() has closed a temporary, fd_ is -1 and is not closed twice.
OutputFile::~OutputFile() {
  if (owned_fd_ && fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) remove_temporary(temp_);
}

namespace {

// write() may take only part of the data, so the loop goes on from where it stopped, and a call
// interrupted by a signal is repeated.
void write_all(int fd, const std::uint8_t* data, std::size_t bytes, const std::string& name) {
  while (bytes > 0) {
    const ssize_t n = ::write(fd, data, bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) note_broken_pipe();
      fail_io(name, "write error: " + errno_text(errno));
    }
    data += n;
    bytes -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void OutputFile::flush() {
  if (buffer_.empty()) return;
  write_all(fd_, buffer_.data(), buffer_.size(), name_);
  buffer_.clear();
}

void OutputFile::write(const void* data, std::size_t bytes) {
  if (bytes == 0) return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  if (!regular_) {
    write_all(fd_, p, bytes, name_);
  } else {
    // Flushing first keeps the bytes in order and the buffer within its reserved size. With 60000
    // bytes held, 10000 more would pass 65536, so the 60000 go out and the 10000 are buffered; a
    // block of 65536 or more skips the buffer.
    if (buffer_.size() + bytes > kBufferBytes) flush();
    if (bytes >= kBufferBytes) {
      write_all(fd_, p, bytes, name_);
    } else {
      buffer_.insert(buffer_.end(), p, p + bytes);
    }
  }
  written_ += bytes;
}

void OutputFile::overwrite_start(const void* data, std::size_t bytes) {
  if (!rewindable_) fail_io(name_, "cannot rewind this output");
  // Bytes still buffered would otherwise be written after the patch and could cover it. pwrite()
  // leaves the file offset alone, so later writes continue at the end, and written_ does not
  // change.
  flush();
  if (::pwrite(fd_, data, bytes, 0) != static_cast<ssize_t>(bytes)) {
    fail_io(name_, "write error: " + errno_text(errno));
  }
}

void OutputFile::commit() {
  flush();
  if (temp_.empty()) {
    committed_ = true;
    return;
  }
  const int fd = fd_;
  // Cleared before close(), so that the destructor does not close the number again if an error is
  // thrown. close() is checked because some file systems report a failed write only then.
  fd_ = -1;
  if (::close(fd) != 0) fail_io(name_, "write error: " + errno_text(errno));
  if (no_clobber_) {
    // Atomically: a file that appeared meanwhile is not replaced either.
    if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
      const int e = errno;
      if (e == EEXIST) fail_io(name_, "exists; not replaced (--no-clobber)");
      if (e != EINVAL && e != ENOSYS) fail_io(name_, "cannot create the file: " + errno_text(e));
      // Reached when the kernel or file system lacks RENAME_NOREPLACE. link() also fails on an
      // existing name, so nothing is replaced; afterwards the file has both names and the
      // temporary one is removed.
      if (::link(temp_.c_str(), target_.c_str()) != 0) {
        fail_io(name_, errno == EEXIST ? "exists; not replaced (--no-clobber)"
                                       : "cannot create the file: " + errno_text(errno));
      }
      remove_temporary(temp_);
      committed_ = true;
      return;
    }
  } else if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    fail_io(name_, "cannot replace the file: " + errno_text(errno));
  }
  forget_temporary(temp_);
  committed_ = true;
}

bool identify(const std::string& path, bool output, FileIdentity& id) {
  struct stat st {};
  // stat() follows links, so a link and its target give the same identity.
  const int rc = path == "-" ? ::fstat(output ? STDOUT_FILENO : STDIN_FILENO, &st) : ::stat(path.c_str(), &st);
  if (rc != 0) return false;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.regular = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
  return true;
}

void refuse_same_file(const std::string& input, const std::string& output) {
  FileIdentity in;
  FileIdentity out;
  // An output that does not exist yet cannot be the input, so a failed lookup lets the command go
  // on. Devices such as /dev/null may serve as both, because they do not count as regular.
  if (!identify(input, false, in) || !identify(output, true, out)) return;
  if (!in.regular || !out.regular || in.device != out.device || in.inode != out.inode) return;
  throw ToolError(kExitUsage, display_name(output, true) + ": is the same file as the input " +
                                  display_name(input, false) + "; writing it would destroy the input");
}

}  // namespace nb57::tool
