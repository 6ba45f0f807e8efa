// SPDX-License-Identifier: Apache-2.0
#include "signals.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace nb57::tool {
namespace {

// Every signal whose default action ends the process and that an
// interrupted command may get: terminal, session, job control, timers,
// resource limits and broken pipes.
constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ};

// One temporary's name, in memory the handler may read at any moment.
// Slots are reused, never freed.
enum SlotState : int { kFree, kFilling, kPublished };
struct Slot {
  std::atomic<int> state{kFilling};
  Slot* next = nullptr;
  char path[PATH_MAX] = {};
};

// Everything the handler reads is here: lock-free atomics and slots that
// only their owner changes. Never destroyed: a signal may come while
// static objects go.
struct Registry {
  std::atomic<Slot*> slots{nullptr};
  // Creations in progress (between mkstemp and publishing the name), and
  // whether the process is ending: once `ending` is set no creation
  // starts, and the clean-up waits for those under way.
  std::atomic<int> creating{0};
  std::atomic<bool> ending{false};
  sigset_t handled{};
  bool pipe_default = true;  // SIGPIPE was not ignored at start
  std::atomic<bool> broken_pipe{false};
};

Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();
}

// Dies of `sig`, blocked on this thread, as the default action would.
[[noreturn]] void die_of(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);  // pending on this thread while blocked; delivered when unblocked
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
  ::_exit(128 + sig);
}

// Removes every temporary and dies of `sig`; the handled signals are
// blocked on the calling thread. Only async-signal-safe calls: this runs in
// the signal handler. The first to get here does the clean-up; any other
// thread that gets here waits for the process to end.
[[noreturn]] void clean_up_and_die(int sig) {
  Registry& r = registry();
  if (r.ending.exchange(true)) wait_for_the_end();
  // A creation under way has its thread's signals blocked and takes no lock:
  // it ends soon, with its name published or its file not made.
  while (r.creating.load() != 0) ::poll(nullptr, 0, 1);
  for (Slot* s = r.slots.load(); s != nullptr; s = s->next) {
    if (s->state.load() == kPublished) ::unlink(s->path);
  }
  die_of(sig);
}

void on_signal(int sig, siginfo_t* info, void*) {
  // A write to a pipe without a reader (SIGPIPE) or past the file-size
  // limit (SIGXFSZ) signals the writing thread as if it had sent the signal
  // itself; the write then fails with EPIPE or EFBIG and the command ends
  // as end_after_broken_pipe() says. The same signal sent by another
  // process ends us here.
  if ((sig == SIGPIPE || sig == SIGXFSZ) && info != nullptr && info->si_code == SI_USER &&
      info->si_pid == ::getpid()) {
    return;
  }
  clean_up_and_die(sig);
}

class BlockHandled {
 public:
  BlockHandled() { ::pthread_sigmask(SIG_BLOCK, &registry().handled, &saved_); }
  ~BlockHandled() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  BlockHandled(const BlockHandled&) = delete;
  BlockHandled& operator=(const BlockHandled&) = delete;

 private:
  sigset_t saved_{};
};

// A free slot, now kFilling and ours; allocates only when none is free.
Slot* claim_slot() {
  Registry& r = registry();
  for (Slot* s = r.slots.load(); s != nullptr; s = s->next) {
    int expected = kFree;
    if (s->state.compare_exchange_strong(expected, kFilling)) return s;
  }
  auto* s = new Slot;
  s->next = r.slots.load();
  while (!r.slots.compare_exchange_weak(s->next, s)) {
  }
  return s;
}

Slot* find_published(const std::string& path) {
  for (Slot* s = registry().slots.load(); s != nullptr; s = s->next) {
    if (s->state.load() == kPublished && path == s->path) return s;
  }
  return nullptr;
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
  struct sigaction action {};
  action.sa_sigaction = on_signal;
  action.sa_mask = r.handled;  // one clean-up at a time on a thread
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  for (const int sig : kHandled) {
    if (sigismember(&r.handled, sig) == 1) ::sigaction(sig, &action, nullptr);
  }
}

int create_temporary(std::string& pattern) {
  if (pattern.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  Registry& r = registry();
  Slot* slot = claim_slot();
  int fd = -1;
  int error = 0;
  {
    // Not interrupted here, and a clean-up on another thread waits until
    // the new file's name is published.
    BlockHandled blocked;
    r.creating.fetch_add(1);
    if (r.ending.load()) {
      r.creating.fetch_sub(1);
      wait_for_the_end();
    }
    // Written here, where no clean-up reads it: a published slot's name
    // stays as it is until after the clean-up.
    std::memcpy(slot->path, pattern.c_str(), pattern.size() + 1);
    fd = ::mkstemp(slot->path);
    error = errno;
    slot->state.store(fd >= 0 ? kPublished : kFree);
    r.creating.fetch_sub(1);
  }
  if (fd < 0) {
    errno = error;
    return -1;
  }
  pattern = slot->path;
  return fd;
}

void forget_temporary(const std::string& path) {
  if (Slot* s = find_published(path)) s->state.store(kFree);
}

void remove_temporary(const std::string& path) {
  ::unlink(path.c_str());
  forget_temporary(path);
}

void note_broken_pipe() { registry().broken_pipe = true; }
bool broken_pipe_seen() { return registry().broken_pipe.load(); }

void end_after_broken_pipe() {
  Registry& r = registry();
  if (!r.broken_pipe.load() || !r.pipe_default) return;
  ::pthread_sigmask(SIG_BLOCK, &r.handled, nullptr);
  clean_up_and_die(SIGPIPE);
}

}  // namespace nb57::tool
