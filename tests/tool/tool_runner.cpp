// SPDX-License-Identifier: Apache-2.0
#include "tool_runner.h"

#include <fcntl.h>
#include <pty.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace nb57::test {
namespace {

std::string temp_file_path(const std::string& dir, const char* name) { return dir + "/" + name; }

constexpr const char* kTempPrefix = "nb57-tool-test-";

// Called in a forked child before exec: a tool that runs away (a broken
// build looping on its output) must not fill the disk or outlive the test.
// No file it writes may grow past kChildFileBytes (SIGXFSZ ends it), it
// gets kChildSeconds of wall-clock time (the alarm survives exec), it leaves
// no core file, and it dies with the test process.
void bound_child() {
  const rlimit file{kChildFileBytes, kChildFileBytes};
  setrlimit(RLIMIT_FSIZE, &file);
  const rlimit core{0, 0};
  setrlimit(RLIMIT_CORE, &core);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  alarm(kChildSeconds);
}

// Folders of test processes that no longer exist (killed by a timeout,
// where no destructor runs) are removed by the next test that makes one.
void remove_orphaned_temp_dirs(const std::filesystem::path& root) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kTempPrefix, 0) != 0) continue;
    const std::string rest = name.substr(std::char_traits<char>::length(kTempPrefix));
    const std::size_t dash = rest.find('-');
    if (dash == std::string::npos || dash == 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(rest.c_str(), &end, 10);
    if (end != rest.c_str() + dash || pid <= 0) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

}  // namespace

bool has_ended(int pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

ToolRun run_tool(const std::vector<std::string>& args, const ToolRunOptions& options) {
  TempDir io;
  const std::string in_path = temp_file_path(io.path(), "stdin");
  const std::string out_path = temp_file_path(io.path(), "stdout");
  const std::string err_path = temp_file_path(io.path(), "stderr");
  write_file(in_path, options.input);

  int pty_master = -1;
  int pty_slave = -1;
  if (options.stderrOnTerminal && openpty(&pty_master, &pty_slave, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    bound_child();
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = options.stderrOnTerminal ? pty_slave : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (pty_master >= 0) close(pty_master);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
    for (const auto& k : options.unsetEnv) unsetenv(k.c_str());
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(options.program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(options.program.c_str(), argv.data());
    _exit(127);
  }

  ToolRun run;
  if (options.stderrOnTerminal) {
    close(pty_slave);
    // Drain the terminal while the child runs; it ends with EIO once the
    // child (the last holder of the slave side) has exited.
    char buf[4096];
    for (;;) {
      const ssize_t n = read(pty_master, buf, sizeof buf);
      if (n <= 0) break;
      run.err.append(buf, static_cast<std::size_t>(n));
    }
    close(pty_master);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(out_path);
  if (!options.stderrOnTerminal) run.err = read_file(err_path);
  return run;
}

int start_tool(const std::vector<std::string>& args, int stdin_fd) {
  const std::string program = NB57_TOOL_PATH;
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    bound_child();
    const int null = open("/dev/null", O_WRONLY);
    dup2(stdin_fd, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

TempDir::TempDir() {
  const std::filesystem::path root = std::filesystem::temp_directory_path();
  remove_orphaned_temp_dirs(root);
  // The creator's process id in the name lets a later test tell an orphan.
  std::string pattern = (root / (kTempPrefix + std::to_string(getpid()) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename().string());
  return names;
}

}  // namespace nb57::test
