// Named temporary files that a terminating signal must not leave behind.
// The handlers of SIGINT, SIGTERM and SIGHUP are installed only while such a
// file exists; they remove every one, then let the signal do what it did
// before.
#pragma once

#include <string>

namespace quovist {

// Watches the file `name` in the folder open as `folder`. Returns the slot,
// or -1 when all are taken (the file then goes unprotected, as it would on
// SIGKILL). `name` is short: a temporary file's own name.
int RegisterPending(int folder, const std::string& name);
// Stops watching a slot from RegisterPending (-1 is ignored).
void UnregisterPending(int slot);

}  // namespace quovist
