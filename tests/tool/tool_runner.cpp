#include "tool_runner.h"

#include <fcntl.h>
#include <pty.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace nb57::test {
namespace {

std::string temp_file_path(const std::string& dir, const char* name) { return dir + "/" + name; }

}  // namespace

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
  std::string pattern = (std::filesystem::temp_directory_path() / "nb57-tool-test-XXXXXX").string();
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
