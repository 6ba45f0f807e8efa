// SPDX-License-Identifier: Apache-2.0
// End-to-end tests of what the nb57 command reads and writes: every input
// sample encoded, outputs that are written as what they are (never a
// device, pipe or link replaced), output formats, coded input that is
// checked, pipes that stream, signals, and the channel simulation.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nb57/codec.h"
#include "nb57/frame.h"
#include "support/test_support.h"
#include "tool_reference.h"
#include "tool_runner.h"

namespace nb57::test {
namespace {

constexpr std::size_t kFrameSamples = 180;
constexpr std::size_t kFrameBytes = 7;

void write_audio(const std::string& path, int format, int rate, const std::vector<float>& mono) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_FALSE);
  EXPECT_EQ(sf_write_float(f, mono.data(), static_cast<sf_count_t>(mono.size())),
            static_cast<sf_count_t>(mono.size()));
  sf_close(f);
}

std::vector<float> as_float(const std::vector<std::int16_t>& s) {
  std::vector<float> f(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) f[i] = static_cast<float>(s[i]) / 32768.0f;
  return f;
}

// What libsndfile makes of a file: its format and samples.
struct Audio {
  SF_INFO info{};
  std::vector<short> samples;
  bool ok = false;
};
Audio read_audio(const std::string& path) {
  Audio a;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &a.info);
  if (f == nullptr) return a;
  a.samples.resize(static_cast<std::size_t>(a.info.frames));
  a.samples.resize(static_cast<std::size_t>(sf_read_short(f, a.samples.data(), a.info.frames)));
  sf_close(f);
  a.ok = true;
  return a;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void expect_no_temporaries(const std::string& dir) {
  for (const auto& name : list_dir(dir)) EXPECT_FALSE(has(name, ".nb57-")) << "left behind: " << name;
}

// A child running the tool with pipes on standard input and output.
struct Child {
  pid_t pid = -1;
  int in = -1;   // our end of its standard input
  int out = -1;  // our end of its standard output
};

struct SpawnOptions {
  bool pipeIn = true;
  bool pipeOut = true;
  std::vector<int> ignoredSignals;
  rlim_t fileSizeLimit = RLIM_INFINITY;
};

Child spawn(const std::vector<std::string>& args, const SpawnOptions& options = {}) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (options.pipeIn && ::pipe(in) != 0) return {};
  if (options.pipeOut && ::pipe(out) != 0) return {};
  Child c;
  c.pid = ::fork();
  if (c.pid == 0) {
    if (options.pipeIn) ::dup2(in[0], 0);
    if (options.pipeOut) ::dup2(out[1], 1);
    for (const int fd : {in[0], in[1], out[0], out[1]}) {
      if (fd >= 0) ::close(fd);
    }
    for (const int sig : options.ignoredSignals) ::signal(sig, SIG_IGN);
    if (options.fileSizeLimit != RLIM_INFINITY) {
      const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    std::string program = NB57_TOOL_PATH;
    argv.push_back(program.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  if (options.pipeIn) {
    ::close(in[0]);
    c.in = in[1];
  }
  if (options.pipeOut) {
    ::close(out[1]);
    c.out = out[0];
  }
  return c;
}

bool write_all(int fd, const std::string& data) {
  std::size_t at = 0;
  while (at < data.size()) {
    const ssize_t n = ::write(fd, data.data() + at, data.size() - at);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads what arrives within `timeout_ms` (-1: however long it takes), at
// least one byte unless the time runs out or the writer closes.
std::string read_some(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return "";
  char buf[65536];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

std::string read_rest(int fd) {
  std::string all;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  return all;
}

int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

class ToolIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto high = load_pcm("speech_high.raw");
    while (speech_.size() < 24000) speech_.insert(speech_.end(), high.begin(), high.end());
    speech_.resize(24000);  // 3 s, 133.3 frames
    raw_ = dir_ / "speech.raw";
    write_file(raw_, pcm_bytes(speech_));
    n57_ = dir_ / "speech.n57";
    const ToolRun r = run_tool({"encode", raw_, n57_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    coded_ = read_file(n57_);
    ASSERT_EQ(coded_.size(), 134 * kFrameBytes);
  }
  // The headerless samples of the plain decode.
  std::string decoded_raw() {
    const std::string out = dir_ / "plain.raw";
    if (!file_exists(out)) {
      EXPECT_EQ(run_tool({"decode", n57_, out}).exitCode, 0);
    }
    return read_file(out);
  }

  TempDir dir_;
  std::vector<std::int16_t> speech_;
  std::string raw_;
  std::string n57_;
  std::string coded_;
};

// Every input sample is encoded: ceil(N / 180) frames, the last one padded
// with silence, exactly as the codec library codes them, from a raw file,
// a WAV file, standard input, and in a batch on threads. The lengths sit
// on and around the frame size and the encoder's 64-frame requests.
TEST_F(ToolIoTest, EveryInputSampleIsEncoded) {
  const std::vector<std::size_t> lengths = {0, 1, 179, 180, 181, 359, 11519, 11520, 11521, 11699, 11700, 11701, 23041};
  std::vector<std::string> batch = {"encode", "-j", "3", "-o", dir_ / "batch"};
  for (const std::size_t n : lengths) {
    SCOPED_TRACE("samples: " + std::to_string(n));
    std::vector<std::int16_t> pcm(speech_.begin(), speech_.begin() + static_cast<std::ptrdiff_t>(std::min(n, speech_.size())));
    while (pcm.size() < n) pcm.push_back(speech_[pcm.size() % speech_.size()]);
    const std::string expected = library_encode(pcm);
    ASSERT_EQ(expected.size(), (n + kFrameSamples - 1) / kFrameSamples * kFrameBytes);

    const std::string raw = dir_ / ("len" + std::to_string(n) + ".raw");
    write_file(raw, pcm_bytes(pcm));
    const std::string wav = dir_ / ("len" + std::to_string(n) + ".wav");
    write_audio(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, as_float(pcm));
    batch.push_back(wav);

    for (const std::string& in : {raw, wav}) {
      const std::string out = dir_ / "len.n57";
      const ToolRun r = run_tool({"encode", in, out});
      ASSERT_EQ(r.exitCode, 0) << in << ": " << r.err;
      EXPECT_EQ(read_file(out), expected) << in;
    }
    ToolRun r = run_tool({"encode", "--raw", "-", "-"}, ToolRunOptions().feed(pcm_bytes(pcm)));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, expected) << "raw on standard input";
    // Standard input through a pipe: the tool writes each frame as it comes.
    Child c = spawn({"encode", "-", "-"});
    std::thread feeder([&] {
      write_all(c.in, read_file(wav));
      ::close(c.in);
    });
    const std::string piped = read_rest(c.out);
    feeder.join();
    ::close(c.out);
    const int status = wait_for(c.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(piped, expected) << "WAV through a pipe";
  }
  const ToolRun r = run_tool(batch);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const std::size_t n : lengths) {
    EXPECT_EQ(read_file(dir_ / ("batch/len" + std::to_string(n) + ".n57")).size(),
              (n + kFrameSamples - 1) / kFrameSamples * kFrameBytes)
        << n;
  }
}

// Outputs that are not regular files are written to as they are; regular
// files are replaced through a temporary, keeping their permissions, and a
// link is followed to its target.
TEST_F(ToolIoTest, OutputsAreWrittenAsWhatTheyAre) {
  const std::string wav = dir_ / "plain.wav";
  ASSERT_EQ(run_tool({"decode", n57_, wav}).exitCode, 0);
  const std::string expected = read_file(wav);
  ASSERT_GT(expected.size(), 44u);

  // A character device of our own (the system's null device, made here):
  // a tool that renamed over it would leave a regular file.
  const std::string device = dir_ / "null";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    const ToolRun r = run_tool({"decode", n57_, device});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::lstat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  } else {
    std::printf("mknod not permitted (%s): the character-device case is skipped\n", std::strerror(errno));
  }

  // A FIFO with a reader gets every byte, and stays a FIFO.
  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string from_fifo;
  std::thread reader([&] { from_fifo = read_file(fifo); });
  ToolRun r = run_tool({"decode", n57_, fifo});
  reader.join();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(from_fifo.substr(44), expected.substr(44));
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A listening local socket gets the stream.
  const std::string socket_path = dir_ / "sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::string from_socket;
  std::thread receiver([&] {
    const int conn = ::accept(listener, nullptr, nullptr);
    from_socket = read_rest(conn);
    ::close(conn);
  });
  r = run_tool({"decode", n57_, socket_path});
  receiver.join();
  ::close(listener);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(from_socket.substr(44), expected.substr(44));

  // Standard output by name: a link of our own to /proc/self/fd/1, and /dev/fd/1.
  const std::string stdout_link = dir_ / "stdout";
  ASSERT_EQ(::symlink("/proc/self/fd/1", stdout_link.c_str()), 0);
  for (const std::string& name : {stdout_link, std::string("/dev/fd/1")}) {
    r = run_tool({"decode", n57_, name});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, expected) << name;  // a regular file behind it: the header is completed
  }
  ASSERT_EQ(::lstat(stdout_link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // A link is followed: the target is replaced, the link stays a link.
  const std::string target = dir_ / "target.wav";
  const std::string link = dir_ / "link.wav";
  write_file(target, "old");
  ASSERT_EQ(::symlink("target.wav", link.c_str()), 0);
  r = run_tool({"decode", n57_, link});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(read_file(target), expected);
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // An existing file keeps its permissions; a new one gets 0666 less the umask.
  const std::string secret = dir_ / "secret.wav";
  write_file(secret, "old");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  r = run_tool({"decode", n57_, secret});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_file(secret), expected);

  // A name as long as a name may be: the temporary's name is shortened.
  const std::string long_name = dir_ / (std::string(251, 'n') + ".wav");
  r = run_tool({"decode", n57_, long_name});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(read_file(long_name), expected);
  expect_no_temporaries(dir_.path());
}

// In a sticky world-writable folder a link owned by another user (neither
// the folder's owner nor us) is not followed, as the kernel's protected
// symlinks rule has it; any other link is. Needs root to give links away.
TEST_F(ToolIoTest, AnotherUsersLinkInAStickySharedFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  constexpr uid_t kOther = 65534;
  struct Case {
    const char* what;
    mode_t folder_mode;
    uid_t folder_owner;
    bool refused;
  };
  const Case cases[] = {
      {"sticky and world-writable, owned by us", 01777, 0, true},
      {"sticky and world-writable, owned by the link's owner", 01777, kOther, false},
      {"world-writable, not sticky", 0777, 0, false},
      {"sticky, not world-writable", 01775, 0, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = dir_ / ("shared" + std::to_string(n++));
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), c.folder_owner, 0), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    const std::string target = dir_ / ("precious" + std::to_string(n) + ".wav");
    write_file(target, "precious");
    const std::string link = folder + "/out.wav";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), kOther, kOther), 0);
    const ToolRun r = run_tool({"decode", n57_, link});
    if (c.refused) {
      EXPECT_NE(r.exitCode, 0);
      EXPECT_NE(r.err.find("not followed"), std::string::npos) << r.err;
      EXPECT_EQ(read_file(target), "precious");
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_NE(read_file(target), "precious");
    }
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    expect_no_temporaries(folder);
  }
}

// An output that is the input, directly or through a link, is refused
// before anything is read or written; --no-clobber refuses any existing file.
TEST_F(ToolIoTest, SameFileAndNoClobberAreRefused) {
  const std::string wav = dir_ / "voice.wav";
  write_audio(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, as_float(speech_));
  const std::string original = read_file(wav);
  const std::string symlinked = dir_ / "other.wav";
  ASSERT_EQ(::symlink("voice.wav", symlinked.c_str()), 0);
  const std::string hardlinked = dir_ / "hard.wav";
  ASSERT_EQ(::link(wav.c_str(), hardlinked.c_str()), 0);
  const std::string n57_link = dir_ / "again.n57";
  ASSERT_EQ(::symlink(n57_.c_str(), n57_link.c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {{"encode", wav, wav}, wav},          {{"encode", wav, symlinked}, wav},
      {{"encode", symlinked, hardlinked}, wav}, {{"decode", n57_, n57_}, n57_},
      {{"decode", "--force", n57_link, n57_}, n57_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " -> " + c.args.back());
    const std::string before = read_file(c.kept);
    const ToolRun r = run_tool(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(has(r.err, "same file as the input")) << r.err;
    EXPECT_EQ(read_file(c.kept), before);
  }
  EXPECT_EQ(read_file(wav), original);

  const std::string existing = dir_ / "existing.n57";
  write_file(existing, "keep me");
  ToolRun r = run_tool({"encode", "-n", raw_, existing});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(has(r.err, "--no-clobber")) << r.err;
  EXPECT_EQ(read_file(existing), "keep me");
  r = run_tool({"encode", "--no-clobber", raw_, dir_ / "fresh.n57"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(read_file(dir_ / "fresh.n57"), coded_);
  r = run_tool({"encode", raw_, existing});  // the default replaces
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(read_file(existing), coded_);
  expect_no_temporaries(dir_.path());
}

// The output's extension, or -t, picks the format; an extension that no
// writer knows is a usage error and writes nothing.
TEST_F(ToolIoTest, OutputFormatFollowsTheExtensionOrType) {
  const std::string plain = decoded_raw();
  const std::size_t samples = plain.size() / 2;
  struct Case {
    std::string ext;
    int major;
    bool lossless;
  };
  const std::vector<Case> cases = {
      {"wav", SF_FORMAT_WAV, true},   {"flac", SF_FORMAT_FLAC, true}, {"aiff", SF_FORMAT_AIFF, true},
      {"au", SF_FORMAT_AU, true},     {"caf", SF_FORMAT_CAF, true},   {"ogg", SF_FORMAT_OGG, false},
      {"opus", SF_FORMAT_OGG, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    for (const bool by_type : {false, true}) {
      const std::string out = by_type ? dir_ / ("typed.out") : dir_ / ("out." + c.ext);
      std::vector<std::string> args = {"decode", n57_, out};
      if (by_type) args = {"decode", "-t", c.ext, n57_, out};
      const ToolRun r = run_tool(args);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const Audio a = read_audio(out);
      ASSERT_TRUE(a.ok) << out;
      EXPECT_EQ(a.info.format & SF_FORMAT_TYPEMASK, c.major);
      EXPECT_EQ(a.info.channels, 1);
      EXPECT_EQ(a.info.samplerate, 8000);
      if (c.lossless) {
        EXPECT_EQ(pcm_bytes(std::vector<std::int16_t>(a.samples.begin(), a.samples.end())), plain);
      } else {
        EXPECT_NEAR(static_cast<double>(a.samples.size()), static_cast<double>(samples), 960.0);
      }
    }
  }
  // Headerless by extension and by type, also on standard output.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"decode", n57_, dir_ / "out.raw"}, {"decode", n57_, dir_ / "out.pcm"}}) {
    ASSERT_EQ(run_tool(args).exitCode, 0);
    EXPECT_EQ(read_file(args.back()), plain);
  }
  ToolRun r = run_tool({"decode", "-t", "raw", n57_, "-"});
  EXPECT_EQ(r.out, plain);
  r = run_tool({"decode", "-t", "flac", n57_, "-"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 4), "fLaC");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"decode", n57_, dir_ / "out.xyz"}, {"decode", "-t", "xyz", n57_, dir_ / "out2.wav"},
        {"decode", "--rate", "44100", n57_, dir_ / "at44k.opus"},
        // Types whose header cannot hold the rate: a fixed 44100 Hz, and a
        // sample period in 100 ns units (20.83 for 48000 Hz).
        {"decode", "-t", "xi", n57_, dir_ / "at8k.xi"},
        {"decode", "-t", "htk", "--rate", "48000", n57_, dir_ / "at48k.htk"}}) {
    SCOPED_TRACE(args.back());
    r = run_tool(args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_FALSE(file_exists(args.back()));
  }
  // A rate the same header holds exactly is written.
  r = run_tool({"decode", "-t", "htk", "--rate", "16000", n57_, dir_ / "at16k.htk"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(read_audio(dir_ / "at16k.htk").info.samplerate, 16000);
  expect_no_temporaries(dir_.path());
}

// Input that is plainly not coded speech is refused (exit 2, a message that
// says what it looks like) unless --force; a trailing piece gets a warning.
TEST_F(ToolIoTest, InputThatIsNotCodedSpeechIsRefused) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string says;
  };
  std::vector<Case> cases;
  const std::vector<float> audio = as_float(std::vector<std::int16_t>(speech_.begin(), speech_.begin() + 4000));
  for (const auto& [ext, format, says] : std::vector<std::tuple<std::string, int, std::string>>{
           {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "WAV"},
           {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "FLAC"},
           {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Ogg"},
           {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "AIFF"},
           {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16, "AU"},
           {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, "CAF"}}) {
    const std::string path = dir_ / ("foreign." + ext);
    write_audio(path, format, 8000, audio);
    cases.push_back({ext, read_file(path), says});
  }
  std::string id3 = std::string("ID3\x03\x00\x00\x00\x00\x00\x10", 10) + coded_;
  cases.push_back({"id3", id3, "MP3"});
  std::string mpeg = coded_;  // an MPEG sync word in front of frames that cannot be ours
  mpeg.replace(0, 4, "\xFF\xFB\x90\x64");
  mpeg[6] = static_cast<char>(0xFF);
  cases.push_back({"mpeg", mpeg, "MPEG"});
  std::string spare = coded_;  // one frame in ten with bit 55 set
  for (std::size_t f = 0; f < spare.size() / kFrameBytes; f += 10) spare[f * kFrameBytes + 6] |= static_cast<char>(0x80);
  cases.push_back({"spare", spare, "bits 54-55"});
  std::string noise(4000, '\0');
  std::mt19937 rng = seeded_rng(57);
  for (char& b : noise) b = static_cast<char>(rng());
  cases.push_back({"noise", noise, "bits 54-55"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir_ / ("in-" + c.name + ".n57");
    write_file(in, c.bytes);
    const std::string out = dir_ / "refused.wav";
    ToolRun r = run_tool({"decode", in, out});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(has(r.err, c.says) && has(r.err, "--force")) << r.err;
    EXPECT_FALSE(file_exists(out));
    r = run_tool({"decode", "-", "-"}, ToolRunOptions().feed(c.bytes));
    EXPECT_EQ(r.exitCode, 2) << "standard input";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"info", in}, {"inspect", in}, {"inspect", "-"}}) {
      r = run_tool(args, ToolRunOptions().feed(c.bytes));
      EXPECT_EQ(r.exitCode, 2) << args[0] << " " << args[1];
      EXPECT_TRUE(has(r.err, c.says)) << r.err;
      std::vector<std::string> forced_args = args;
      forced_args.insert(forced_args.begin() + 1, "--force");
      r = run_tool(forced_args, ToolRunOptions().feed(c.bytes));
      EXPECT_EQ(r.exitCode, 0) << args[0] << " --force: " << r.err;
    }
    if (c.says == "WAV" || c.says == "FLAC") {
      // An input refused at its start prints nothing.
      EXPECT_EQ(run_tool({"inspect", in}).out, "");
    }
    const std::string forced = dir_ / "forced.wav";
    r = run_tool({"decode", "--force", in, forced});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(read_audio(forced).samples.size(), c.bytes.size() / kFrameBytes * kFrameSamples);
  }
  expect_no_temporaries(dir_.path());
}

// The spare-bit rule at its edge: more than one frame in 16 of those read
// so far. One such frame among the first 15 is too many; as the 16th it is not.
TEST_F(ToolIoTest, SpareBitShareAtItsEdge) {
  for (const auto& [frame, refused] : std::vector<std::pair<std::size_t, bool>>{{0, true}, {14, true}, {15, false}, {40, false}}) {
    SCOPED_TRACE("spare bits in frame " + std::to_string(frame));
    std::string bytes = coded_;
    bytes[frame * kFrameBytes + 6] |= static_cast<char>(0x40);
    const std::string in = dir_ / "edge.n57";
    write_file(in, bytes);
    const ToolRun r = run_tool({"decode", in, dir_ / "edge.wav"});
    EXPECT_EQ(r.exitCode, refused ? 2 : 0) << r.err;
  }
  // Bit 53, which a channel carries and may flip, is no tell-tale.
  std::string bytes = coded_;
  for (std::size_t f = 0; f < bytes.size() / kFrameBytes; ++f) bytes[f * kFrameBytes + 6] |= static_cast<char>(0x20);
  write_file(dir_ / "bit53.n57", bytes);
  EXPECT_EQ(run_tool({"decode", dir_ / "bit53.n57", dir_ / "bit53.wav"}).exitCode, 0);
}

TEST_F(ToolIoTest, TrailingBytesAreNamedInAWarning) {
  const std::string in = dir_ / "trailing.n57";
  write_file(in, coded_ + std::string("\x1f\x00\xa2", 3));
  ToolRun r = run_tool({"decode", in, dir_ / "t.raw"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(has(r.err, "warning") && has(r.err, "3 trailing bytes (1f 00 a2)")) << r.err;
  EXPECT_EQ(read_file(dir_ / "t.raw"), decoded_raw());
  r = run_tool({"decode", n57_, dir_ / "t.raw"});
  EXPECT_EQ(r.err, "");
}

// Pipes stream: FLAC (which libsndfile reads only from a file it can seek)
// is spooled; WAV in and out go frame by frame, so the first bytes come out
// while the writer still holds back the rest of the input.
TEST_F(ToolIoTest, PipesStream) {
  const std::string flac = dir_ / "voice.flac";
  write_audio(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, as_float(speech_));
  Child c = spawn({"encode", "-", "-"});
  ASSERT_TRUE(write_all(c.in, read_file(flac)));
  ::close(c.in);
  EXPECT_EQ(read_rest(c.out), coded_);
  ::close(c.out);
  int status = wait_for(c.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::string wav = dir_ / "voice.wav";
  write_audio(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, as_float(speech_));
  const std::string plain = decoded_raw();
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::size_t first;  // input bytes written before waiting for output
  };
  const std::vector<Case> cases = {
      {{"decode", "-", "-"}, coded_, kFrameBytes},                   // one frame
      {{"encode", "-", "-"}, read_file(wav), 44 + 2 * kFrameSamples},  // the header and one frame
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0]);
    c = spawn(k.args);
    ASSERT_TRUE(write_all(c.in, k.input.substr(0, k.first)));
    // The writer pauses until output appears (a tool that waited for the
    // end of its input would never give any: the time limit only ends a
    // failing run).
    std::string out;
    const std::size_t header = k.args[0] == "decode" ? 44 : 0;
    while (out.size() <= header) {
      const std::string got = read_some(c.out, -1);
      if (got.empty()) break;  // the tool ended (the child time limit)
      out += got;
    }
    EXPECT_GT(out.size(), header) << "no samples or frames before the end of the input";
    ASSERT_TRUE(write_all(c.in, k.input.substr(k.first)));
    ::close(c.in);
    out += read_rest(c.out);
    ::close(c.out);
    status = wait_for(c.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (k.args[0] == "decode") {
      // A streamed WAV header: sizes unknown, then the samples.
      ASSERT_GE(out.size(), 44u);
      EXPECT_EQ(out.substr(0, 4), "RIFF");
      EXPECT_EQ(out.substr(4, 4), "\xFF\xFF\xFF\xFF");
      EXPECT_EQ(out.substr(40, 4), "\xFF\xFF\xFF\xFF");
      EXPECT_EQ(out.substr(44), plain);
      write_file(dir_ / "streamed.wav", out);
      const Audio a = read_audio(dir_ / "streamed.wav");
      EXPECT_EQ(a.samples.size(), plain.size() / 2);
    } else {
      EXPECT_EQ(out, coded_);
    }
  }
}

// A reader that goes away ends the tool as it ends other programs: by
// SIGPIPE, with no message, and no temporary left.
TEST_F(ToolIoTest, ReaderGoingAwayEndsByBrokenPipe) {
  std::string long_input;
  while (long_input.size() < 100 * coded_.size()) long_input += coded_;
  write_file(dir_ / "long.n57", long_input);
  for (const char* type : {"wav", "raw"}) {
    Child c = spawn({"decode", "-t", type, dir_ / "long.n57", "-"}, SpawnOptions{false, true, {}, RLIM_INFINITY});
    EXPECT_FALSE(read_some(c.out, -1).empty());
    ::close(c.out);
    const int status = wait_for(c.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << type << ": " << status;
  }
}

// On any signal that ends a process by default the temporary is removed
// and the tool dies of that signal; a signal ignored at start stays
// ignored; a file-size limit makes a write error, not a leftover.
TEST_F(ToolIoTest, SignalsRemoveTemporaries) {
  const std::string out = dir_ / "signalled.n57";
  // However long the tool takes to start: false only once it has ended.
  auto wait_for_temporary = [&](pid_t pid) {
    for (;;) {
      for (const auto& name : list_dir(dir_.path())) {
        if (has(name, ".nb57-")) return true;
      }
      if (has_ended(pid)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ}) {
    SCOPED_TRACE(strsignal(sig));
    Child c = spawn({"encode", "--raw", "-", out}, SpawnOptions{true, false, {}, RLIM_INFINITY});
    ASSERT_TRUE(write_all(c.in, pcm_bytes(speech_)));
    ASSERT_TRUE(wait_for_temporary(c.pid));
    ::kill(c.pid, sig);
    const int status = wait_for(c.pid);
    ::close(c.in);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_FALSE(file_exists(out));
    expect_no_temporaries(dir_.path());
  }
  // nohup: SIGHUP was ignored when the tool started, and still is.
  Child c = spawn({"encode", "--raw", "-", out}, SpawnOptions{true, false, {SIGHUP}, RLIM_INFINITY});
  ASSERT_TRUE(write_all(c.in, pcm_bytes(speech_)));
  ASSERT_TRUE(wait_for_temporary(c.pid));
  ::kill(c.pid, SIGHUP);
  ::close(c.in);
  int status = wait_for(c.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(out), coded_);

  // A file-size limit below the output's size.
  const std::string limited = dir_ / "limited.wav";
  c = spawn({"decode", n57_, limited}, SpawnOptions{false, false, {}, 4096});
  status = wait_for(c.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_FALSE(file_exists(limited));
  expect_no_temporaries(dir_.path());

  // Interrupting a batch on many threads, many times over, leaves nothing.
  std::vector<std::string> batch = {"encode", "-j", "16", "-o", dir_ / "many"};
  for (int i = 0; i < 32; ++i) {
    const std::string in = dir_ / ("many" + std::to_string(i) + ".raw");
    write_file(in, pcm_bytes(speech_));
    batch.push_back(in);
  }
  for (int round = 0; round < 20; ++round) {
    c = spawn(batch, SpawnOptions{false, false, {}, RLIM_INFINITY});
    std::this_thread::sleep_for(std::chrono::milliseconds(round));
    ::kill(c.pid, SIGINT);
    wait_for(c.pid);
    if (file_exists(dir_ / "many")) expect_no_temporaries(dir_ / "many");
  }
}

// Write errors on standard output are errors; samples that are not numbers
// are read as 0 and counted; an input without samples makes an empty file;
// a plug-in named without a folder is taken from the current folder.
TEST_F(ToolIoTest, ErrorsAndOddInputs) {
  const std::string full = dir_ / "full";
  if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
    // Standard output on our own full device.
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(full.c_str(), O_WRONLY);
      ::dup2(fd, 1);
      std::string program = NB57_TOOL_PATH;
      ::execl(program.c_str(), program.c_str(), "info", n57_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = wait_for(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  } else {
    std::printf("mknod not permitted (%s): the full-device case is skipped\n", std::strerror(errno));
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(1);
    std::string program = NB57_TOOL_PATH;
    ::execl(program.c_str(), program.c_str(), "info", n57_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = wait_for(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "standard output closed: " << status;

  // NaN and infinities in a float WAV: read as 0, counted in a warning.
  std::vector<float> f = as_float(speech_);
  const std::vector<std::size_t> odd = {10, 500, 501, 9000, 23999};
  std::vector<std::int16_t> zeroed = speech_;
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
  for (std::size_t i = 0; i < odd.size(); ++i) {
    f[odd[i]] = values[i % 3];
    zeroed[odd[i]] = 0;
  }
  const std::string nan_wav = dir_ / "nan.wav";
  write_audio(nan_wav, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, f);
  ToolRun r = run_tool({"encode", nan_wav, dir_ / "nan.n57"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(has(r.err, "5 samples were not numbers")) << r.err;
  std::vector<std::int16_t> expected(zeroed.size());
  for (std::size_t i = 0; i < f.size(); ++i) {
    const float v = std::isfinite(f[i]) ? f[i] : 0.0f;
    expected[i] = static_cast<std::int16_t>(std::clamp(std::nearbyint(v * 32768.0f), -32768.0f, 32767.0f));
  }
  EXPECT_EQ(read_file(dir_ / "nan.n57"), library_encode(expected));

  // No samples at all, and a resampled file with none.
  for (const int rate : {8000, 44100}) {
    const std::string empty = dir_ / ("empty" + std::to_string(rate) + ".wav");
    write_audio(empty, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, {});
    r = run_tool({"encode", empty, dir_ / "empty.n57"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(read_file(dir_ / "empty.n57"), "");
  }

  // A plug-in named without a folder.
  const std::string tool = NB57_TOOL_PATH;
  const std::string plugin = tool.substr(0, tool.rfind('/')) + "/libnb57_provider.so";
  write_file(dir_ / "libnb57_provider.so", read_file(plugin));
  r = run_tool({"encode", "--plugin", "libnb57_provider.so", raw_, "byname.n57"}, ToolRunOptions().in_dir(dir_.path()));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(read_file(dir_ / "byname.n57"), coded_);
  r = run_tool({"encode", raw_, "byenv.n57"},
               ToolRunOptions().in_dir(dir_.path()).with_env("NB57_PLUGIN", "libnb57_provider.so"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  r = run_tool({"encode", "--plugin", "nothere.so", raw_, "x.n57"}, ToolRunOptions().in_dir(dir_.path()));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(has(r.err, "./nothere.so")) << r.err;
}

// An empty coded input decodes to an empty file that readers take for the
// format asked for: libsndfile writes a FLAC header only with the first
// samples, and without one the output was a file of 0 bytes
// (fuzz/corpus/tool/coded-empty-flac-output).
TEST_F(ToolIoTest, EmptyInputGivesAnEmptyFileOfItsFormat) {
  write_file(dir_ / "nothing.n57", "");
  for (const char* type : {"flac", "wav", "au", "aiff", "caf"}) {
    SCOPED_TRACE(type);
    const std::string out = dir_ / (std::string("nothing.") + type);
    const ToolRun r = run_tool({"decode", dir_ / "nothing.n57", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    SF_INFO info{};
    SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    short sample = 0;
    EXPECT_EQ(sf_read_short(f, &sample, 1), 0);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, 8000);
    sf_close(f);
  }
}

// -v says what was detected and used; -q keeps even the warnings quiet.
TEST_F(ToolIoTest, VerboseAndQuiet) {
  const std::string stereo = dir_ / "stereo.wav";
  {
    std::vector<float> frames(2 * 44100 / 4, 0.25f);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(stereo.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, frames.data(), static_cast<sf_count_t>(frames.size() / 2));
    sf_close(f);
  }
  ToolRun r = run_tool({"-v", "encode", stereo, dir_ / "v.n57"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* part : {"44100 Hz, 2 channels", "libsoxr", "averaged to mono", "libnb57_provider.so"}) {
    EXPECT_TRUE(has(r.err, part)) << part << " in " << r.err;
  }
  r = run_tool({"decode", "--verbose", "--rate", "16000", dir_ / "v.n57", dir_ / "v.flac"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* part : {"FLAC", "16000 Hz", "libsoxr", "decoding with"}) {
    EXPECT_TRUE(has(r.err, part)) << part << " in " << r.err;
  }
  write_file(dir_ / "t.n57", coded_ + "\x01");
  r = run_tool({"decode", "-q", "--frame-loss", "0.5", dir_ / "t.n57", dir_ / "t.wav"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
}

// Runs python3's json module over `text` and returns what `program` prints
// (the parsed document is `d`); "" when python3 is missing.
std::string python_json(const std::string& text, const std::string& program, const TempDir& dir) {
  write_file(dir / "doc.json", text);
  const std::string script = dir / "read.py";
  write_file(script, "import json,sys\nd=json.load(open(sys.argv[1]))\n" + program + "\n");
  const std::string cmd = "python3 " + script + " " + (dir / "doc.json") + " 2>&1";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// info --json says what the text says, read back by an independent JSON
// parser, with the frames, bytes, trailing bytes and spare-bit frames of
// the file and the content the frame API gives its frames.
TEST_F(ToolIoTest, InfoJsonIsParsedBack) {
  if (std::system("python3 -c 'import json' 2>/dev/null") != 0) GTEST_SKIP() << "python3 is not installed";
  std::string bytes = coded_;
  bytes[40 * kFrameBytes + 6] |= static_cast<char>(0x80);
  bytes[100 * kFrameBytes + 6] |= static_cast<char>(0x40);
  bytes += std::string("\x01\x02\x03", 3);
  const std::string in = dir_ / "described.n57";
  write_file(in, bytes);

  const std::size_t frames = coded_.size() / kFrameBytes;
  std::size_t voiced = 0;
  double min_period = 1e9;
  double max_period = 0.0;
  for (std::size_t f = 0; f < frames; ++f) {
    FrameIndices indices{};
    FrameValues values{};
    ASSERT_EQ(codec_frame_unpack(reinterpret_cast<const std::uint8_t*>(bytes.data()) + f * kFrameBytes, &indices), CODEC_OK);
    ASSERT_EQ(codec_frame_dequantize(&indices, &values), CODEC_OK);
    if (values.voiced != 0) {
      ++voiced;
      min_period = std::min(min_period, static_cast<double>(values.pitch));
      max_period = std::max(max_period, static_cast<double>(values.pitch));
    }
  }
  ASSERT_GT(voiced, 0u);

  ToolRun r = run_tool({"info", "--json", in});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(has(r.err, "3 trailing bytes (01 02 03)")) << r.err;
  const std::string parsed = python_json(
      r.out,
      "print(d['frames'], d['bytes'], d['trailing_bytes'], d['spare_bit_frames'], d['voiced_frames'],"
      " '%.3f' % d['duration_s'], '%.1f' % d['pitch_period']['min'], '%.1f' % d['pitch_period']['max'],"
      " d['level_dbfs']['min'] <= d['level_dbfs']['max'], d['file'])",
      dir_);
  char expected[512];
  std::snprintf(expected, sizeof expected, "%zu %zu 3 2 %zu %.3f %.1f %.1f True %s\n", frames, bytes.size(), voiced,
                static_cast<double>(frames) * 0.0225, min_period, max_period, in.c_str());
  EXPECT_EQ(parsed, expected) << r.out;
  r = run_tool({"info", in});
  EXPECT_TRUE(has(r.out, "Spare bits set:  2 frames")) << r.out;

  // Several files: one object per line; an empty file has no content values.
  write_file(dir_ / "empty.n57", "");
  r = run_tool({"info", "--json", in, dir_ / "empty.n57"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::size_t newline = r.out.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_EQ(python_json(r.out.substr(newline + 1), "print(d['frames'], d['pitch_hz'], d['level_dbfs'])", dir_),
            "0 None None\n");
}

// The channel simulation: bit errors flip bits of the 54 each frame carries,
// frame loss drops frames and conceals them; both are reproduced by their
// seeds and report what they did.
TEST_F(ToolIoTest, ChannelSimulationIsReproducibleBySeed) {
  const std::size_t frames = coded_.size() / kFrameBytes;
  const std::string plain = decoded_raw();
  auto decode = [&](const std::vector<std::string>& options) {
    std::vector<std::string> args = {"decode"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(n57_);
    args.push_back(dir_ / "channel.raw");
    ToolRun r = run_tool(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r.out = read_file(dir_ / "channel.raw");
    return r;
  };
  auto count_in = [](const std::string& err, const std::string& what) {
    const std::size_t at = err.find(what);
    if (at == std::string::npos) return std::string::npos;
    std::size_t start = err.rfind(": ", at);
    start = err.find_first_of("0123456789", start);
    return static_cast<std::size_t>(std::stoull(err.substr(start)));
  };

  // Every carried bit flipped: the same as decoding the flipped file.
  std::string flipped = coded_;
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t b = 0; b < 7; ++b) flipped[f * 7 + b] = static_cast<char>(flipped[f * 7 + b] ^ (b < 6 ? 0xFF : 0x3F));
  }
  write_file(dir_ / "flipped.n57", flipped);
  ASSERT_EQ(run_tool({"decode", "--force", dir_ / "flipped.n57", dir_ / "flipped.raw"}).exitCode, 0);
  ToolRun all = decode({"--bit-errors", "1"});
  EXPECT_EQ(all.out, read_file(dir_ / "flipped.raw"));
  EXPECT_TRUE(has(all.err, std::to_string(54 * frames) + " of " + std::to_string(54 * frames) + " bits flipped"))
      << all.err;
  EXPECT_EQ(decode({"--bit-errors", "0"}).out, plain);
  EXPECT_EQ(decode({"--frame-loss", "0:9"}).out, plain);

  // A rate and a seed: the same run twice, another seed another run, and a
  // count within six standard deviations of the rate's expectation.
  const ToolRun a = decode({"--bit-errors", "0.02:5"});
  const ToolRun b = decode({"--bit-errors", "0.02:5"});
  const ToolRun other = decode({"--bit-errors", "0.02:6"});
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.err, b.err);
  EXPECT_NE(a.out, other.out);
  const double bits = 54.0 * static_cast<double>(frames);
  const double flips = static_cast<double>(count_in(a.err, "bits flipped"));
  EXPECT_NEAR(flips, 0.02 * bits, 6.0 * std::sqrt(bits * 0.02 * 0.98)) << a.err;

  const ToolRun la = decode({"--frame-loss", "0.1:3"});
  const ToolRun lb = decode({"--frame-loss", "0.1:3"});
  EXPECT_EQ(la.out, lb.out);
  EXPECT_NE(la.out, plain);
  EXPECT_EQ(la.out.size(), plain.size());  // a gap keeps its time
  const double lost = static_cast<double>(count_in(la.err, "frames lost"));
  EXPECT_TRUE(has(la.err, " of " + std::to_string(frames) + " frames lost")) << la.err;
  EXPECT_NEAR(lost, 0.1 * static_cast<double>(frames), 6.0 * std::sqrt(static_cast<double>(frames) * 0.09));
  const ToolRun everything = decode({"--frame-loss", "1"});
  EXPECT_TRUE(has(everything.err, std::to_string(frames) + " of " + std::to_string(frames) + " frames lost"));
  EXPECT_EQ(everything.out, std::string(plain.size(), '\0'));

  for (const char* bad : {"2", "-0.1", "0.1:x", "abc", "0.1:"}) {
    const ToolRun r = run_tool({"decode", "--frame-loss", bad, n57_, dir_ / "bad.raw"});
    EXPECT_EQ(r.exitCode, 1) << bad;
  }

  // Bursts keep the length and report themselves; an error pattern of every
  // carried bit is the flipped file; a field's range flips only its bits.
  const ToolRun burst = decode({"--burst-loss", "0.2:4:3"});
  EXPECT_EQ(burst.out.size(), plain.size());
  EXPECT_NE(burst.out, plain);
  EXPECT_TRUE(has(burst.err, "frames lost, concealed with comfort noise (--burst-loss 0.2:4:3)")) << burst.err;
  write_file(dir_ / "all.pattern", std::string("\xFF\xFF\xFF\xFF\xFF\xFF\x3F", 7));
  const ToolRun pattern = decode({"--error-pattern", (dir_ / "all.pattern")});
  EXPECT_EQ(pattern.out, read_file(dir_ / "flipped.raw"));
  EXPECT_TRUE(has(pattern.err, std::to_string(54 * frames) + " bits flipped by the error pattern")) << pattern.err;
  const ToolRun energy = decode({"--bit-errors", "1", "--error-bits", "energy"});
  EXPECT_TRUE(has(energy.err, std::to_string(6 * frames) + " of " + std::to_string(54 * frames) +
                                  " bits flipped (--bit-errors 1:1, bits 12-17)"))
      << energy.err;
  // Repeat concealment: nothing lost gives the plain decode; with loss the
  // length holds and the lost frames are not the comfort noise's.
  EXPECT_EQ(decode({"--conceal", "repeat"}).out, plain);
  const ToolRun repeat = decode({"--frame-loss", "0.1:3", "--conceal", "repeat"});
  EXPECT_EQ(repeat.out.size(), plain.size());
  EXPECT_NE(repeat.out, la.out);
  EXPECT_NE(repeat.out, plain);
  EXPECT_TRUE(has(repeat.err, "frames lost, concealed by repeating the last frame (--frame-loss 0.1:3)")) << repeat.err;
  EXPECT_EQ(count_in(repeat.err, "frames lost"), count_in(la.err, "frames lost"));
  for (const char* warp : {"0.2", "3.0"}) {
    const ToolRun lossless = decode({"--warp", warp});
    const ToolRun lossy = decode({"--warp", warp, "--burst-loss", "0.2:3:4", "--conceal", "repeat"});
    EXPECT_EQ(lossy.out.size(), lossless.out.size()) << warp;
  }
  write_file(dir_ / "odd.pattern", "12345");
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--error-bits", "energy"}, {"--bit-errors", "0.1", "--error-bits", "60"},
        {"--error-pattern", (dir_ / "odd.pattern")}, {"--error-pattern", (dir_ / "missing")},
        {"--burst-loss", "0.1"}, {"--conceal", "silence"}}) {
    std::vector<std::string> args = {"decode"};
    args.insert(args.end(), bad.begin(), bad.end());
    args.push_back(n57_);
    args.push_back((dir_ / "bad.raw"));
    EXPECT_EQ(run_tool(args).exitCode, 1) << bad[0];
  }
}

// Lost frames are concealed for as long as the frames around them last: at
// any warp the output keeps the length of the lossless decode at that warp.
TEST_F(ToolIoTest, FrameLossKeepsTheLengthOfTheWarpedDecode) {
  for (const char* warp : {"0.2", "0.7", "2.5", "5"}) {
    SCOPED_TRACE(std::string("warp ") + warp);
    const std::string plain = dir_ / "warped.raw", lossy = dir_ / "lossy.raw";
    ASSERT_EQ(run_tool({"decode", "-q", "--warp", warp, n57_, plain}).exitCode, 0);
    const ToolRun r = run_tool({"decode", "--warp", warp, "--frame-loss", "0.5:7", n57_, lossy});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const double frames = static_cast<double>(read_file(plain).size()) / (2.0 * kFrameSamples);
    const double lossy_frames = static_cast<double>(read_file(lossy).size()) / (2.0 * kFrameSamples);
    EXPECT_NEAR(lossy_frames, frames, 1.0) << r.err;
  }
}

// A file name's control characters (an escape sequence, a C1 control in
// UTF-8, a stray byte) are quoted in messages; other UTF-8 text is kept.
TEST_F(ToolIoTest, ControlCharactersInNamesAreQuotedInMessages) {
  const std::string name = dir_ / "caf\xc3\xa9\x1b[2J\xc2\x9b\x9b\x07.n57";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"decode", name, dir_ / "x.raw"}, {"info", name}, {"encode", name, dir_ / "x.n57"},
        {"decode", n57_, dir_ / "no\x1b]0;title\x07/x.raw"}, {"no\x1b[1mcommand"}}) {
    SCOPED_TRACE(args.front());
    const ToolRun r = run_tool(args);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_FALSE(r.err.empty());
    for (const char c : r.err) {
      const auto u = static_cast<unsigned char>(c);
      EXPECT_TRUE(u >= 0x20 || u == '\n') << "control byte " << static_cast<int>(u) << " in: " << r.err;
      EXPECT_NE(u, 0x9B) << r.err;
    }
    EXPECT_EQ(r.err.find("\xc2\x9b"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\\x1b"), std::string::npos) << r.err;
  }
  EXPECT_NE(run_tool({"info", name}).err.find("caf\xc3\xa9"), std::string::npos);
}

// Decoding to a pipe cannot take back what it wrote: the start of a file is
// judged before anything is written, comfort noise asked for at frame 0
// included.
TEST_F(ToolIoTest, AForeignInputWritesNothingToAPipe) {
  std::mt19937 rng(11);
  std::string noise(7 * 200, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  write_file(dir_ / "noise.n57", noise);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"decode", "-t", "raw", dir_ / "noise.n57", "-"},
        {"decode", "--comfort-noise", "0:1000", "-t", "raw", dir_ / "noise.n57", "-"},
        {"decode", "-t", "wav", dir_ / "noise.n57", "-"}}) {
    const ToolRun r = run_tool(args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("not coded speech"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.size(), 0u) << args[1];
  }
  // Coded speech still streams out as it is decoded.
  const ToolRun ok = run_tool({"decode", "-t", "raw", n57_, "-"});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.out, decoded_raw());
}

}  // namespace
}  // namespace nb57::test
