// Named temporary files that a terminating signal must not leave behind,
// and a copy over an old file that a terminating signal must not cut short.
//
// The terminating signals are every signal whose default action ends the
// program and that a program may catch, apart from the faults of the
// program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS): SIGHUP,
// SIGINT, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
// SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR and the
// real-time signals. Only those left at their default action are taken
// over: a signal the program ignores or handles itself ends nothing.
#pragma once

#include <string>
#include <vector>

namespace quovist {

// The terminating signals, as above.
const std::vector<int>& TerminatingSignals();

// Watches the file `name` in the folder open as `folder`: while any file
// is watched, a terminating signal removes every one, then ends the program
// as it would have. Returns the slot, or -1 when all are taken (the file
// then goes unprotected, as it would on SIGKILL). `name` is short: a
// temporary file's own name.
int RegisterPending(int folder, const std::string& name);
// Stops watching a slot from RegisterPending (-1 is ignored).
void UnregisterPending(int slot);

// While one lives, in any thread, a terminating signal is held off: it is
// noted and, when the last one ends, raised again, so that a copy over an
// old file runs to its end first. Watched files are still removed then.
class TerminatingSignalsHeld {
public:
    TerminatingSignalsHeld();
    ~TerminatingSignalsHeld();
    TerminatingSignalsHeld(const TerminatingSignalsHeld&) = delete;
    TerminatingSignalsHeld& operator=(const TerminatingSignalsHeld&) = delete;
};

}  // namespace quovist
