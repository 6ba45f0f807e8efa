// SPDX-License-Identifier: Apache-2.0
#include "signals.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace nb57::tool {
namespace {

// Every signal whose default action ends the process and that an
// interrupted command may get: terminal, session, job control, timers,
// resource limits and broken pipes.
constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ};

// Threads that create, commit or remove temporaries share `lock`, so that
// they do not wait for each other's file system calls; `names` orders their
// changes to the list. The clean-up takes `lock` alone: once it has it, no
// temporary is being made and none can appear.
struct Registry {
  std::shared_mutex lock;
  std::mutex names;
  std::set<std::string> temporaries;
  sigset_t handled{};
  bool pipe_default = true;  // SIGPIPE was not ignored at start
  std::atomic<bool> broken_pipe{false};
};

// Never destroyed: the watcher may still need it while static objects go.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

[[noreturn]] void die_of(int sig) {
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::raise(sig);  // pending on this thread while blocked; delivered when unblocked
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::_exit(128 + sig);
}

void watch(sigset_t set) {
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    Registry& r = registry();
    r.lock.lock();  // held until the end: no new temporary can appear
    for (const std::string& path : r.temporaries) ::unlink(path.c_str());
    die_of(sig);
  }
}

}  // namespace

void install_signal_handling() {
  Registry& r = registry();
  sigemptyset(&r.handled);
  for (const int sig : kHandled) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) {
      if (sig == SIGPIPE) r.pipe_default = false;
      continue;  // ignored by whoever started us: leave it so
    }
    sigaddset(&r.handled, sig);
  }
  pthread_sigmask(SIG_BLOCK, &r.handled, nullptr);
  std::thread(watch, r.handled).detach();
}

int create_temporary(std::string& pattern) {
  Registry& r = registry();
  std::shared_lock<std::shared_mutex> hold(r.lock);
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = ::mkstemp(buffer.data());
  if (fd < 0) return -1;
  pattern = buffer.data();
  std::lock_guard<std::mutex> list(r.names);
  r.temporaries.insert(pattern);
  return fd;
}

void forget_temporary(const std::string& path) {
  Registry& r = registry();
  std::shared_lock<std::shared_mutex> hold(r.lock);
  std::lock_guard<std::mutex> list(r.names);
  r.temporaries.erase(path);
}

void remove_temporary(const std::string& path) {
  Registry& r = registry();
  std::shared_lock<std::shared_mutex> hold(r.lock);
  ::unlink(path.c_str());
  std::lock_guard<std::mutex> list(r.names);
  r.temporaries.erase(path);
}

void note_broken_pipe() { registry().broken_pipe = true; }
bool broken_pipe_seen() { return registry().broken_pipe.load(); }

void end_after_broken_pipe() {
  Registry& r = registry();
  if (!r.broken_pipe.load() || !r.pipe_default) return;
  std::unique_lock<std::shared_mutex> hold(r.lock);
  for (const std::string& path : r.temporaries) ::unlink(path.c_str());
  die_of(SIGPIPE);
}

}  // namespace nb57::tool
