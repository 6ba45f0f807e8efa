// SPDX-License-Identifier: Apache-2.0
// How the nb57 command ends on a signal: every temporary output file is
// removed first, then the process dies of the signal it got, as it would
// have without us. Signals that were ignored when the program started
// (nohup, a background job's SIGINT) stay ignored.
//
// The handled signals are blocked on every thread from the start, and one
// watcher thread waits for them with sigwait: the clean-up runs as ordinary
// code under the same lock that guards the creation of temporaries, so no
// temporary can appear between the clean-up and the end of the process.
// Signals raised by a write (SIGPIPE, SIGXFSZ) are blocked too, so the
// write fails with EPIPE or EFBIG and the command cleans up and ends as
// end_after_broken_pipe() says.
#pragma once

#include <string>

namespace nb57::tool {

// Blocks the handled signals and starts the watcher. Call once, first
// thing in main, before any other thread exists.
void install_signal_handling();

// Creates a new file from a mkstemp pattern (ending in XXXXXX, changed in
// place) and records it for removal on a signal, atomically with respect to
// the watcher. Returns the descriptor, or -1 with errno set.
int create_temporary(std::string& pattern);
// Forgets a temporary once it is renamed into place or removed.
void forget_temporary(const std::string& path);
// Removes and forgets a temporary.
void remove_temporary(const std::string& path);

// Records that a write found its reader gone (EPIPE).
void note_broken_pipe();
bool broken_pipe_seen();
// When a write found its reader gone and SIGPIPE was not ignored at start:
// ends the process by SIGPIPE, as a program killed by it would end (call
// after every output is cleaned up). Otherwise returns.
void end_after_broken_pipe();

}  // namespace nb57::tool
