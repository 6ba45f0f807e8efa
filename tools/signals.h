// SPDX-License-Identifier: Apache-2.0
// How the nb57 command ends on a signal: every temporary output file is
// removed first, then the process dies of the signal it got, as it would
// have without us. Signals that were ignored when the program started
// (nohup, a background job's SIGINT) stay ignored.
//
// A handler that calls only async-signal-safe functions does it, on
// whichever thread the signal reaches: it unlinks the names recorded in
// advance and re-raises the signal with its default action. A thread that
// creates a temporary blocks the signals while it does, and a clean-up on
// another thread waits until the new name is recorded, so no temporary can
// appear unrecorded. SIGPIPE and SIGXFSZ raised by our own write are let
// through: the write fails with EPIPE or EFBIG and the command cleans up
// and ends as end_after_broken_pipe() says; sent by another process, they
// end the command like the others.
#pragma once

#include <string>

namespace nb57::tool {

// Installs the handler. Call once, first thing in main, before any other
// thread exists.
void install_signal_handling();

// Creates a new file from a mkstemp pattern (ending in XXXXXX, changed in
// place) and records it for removal on a signal before any signal can see
// it. Returns the descriptor, or -1 with errno set.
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
