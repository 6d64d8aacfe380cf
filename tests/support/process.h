// Runs a program as a child process with a time limit, so that a hang fails
// its test instead of the whole run, and collects what it printed. Every
// child gets a private temporary folder as its working folder, HOME, TMPDIR
// and XDG_CONFIG_HOME, so that no test reaches the user's files or settings.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"

namespace quovist::testing {

struct ProcessOptions {
    std::chrono::seconds timeout{120};
    std::optional<std::uint64_t> addressSpaceBytes;  // RLIMIT_AS for the child
    // RLIMIT_FSIZE for the child, with SIGXFSZ ignored: a write past it fails
    // as one to a full disk does, instead of killing the child.
    std::optional<std::uint64_t> fileSizeBytes;
    std::optional<unsigned> cpuSeconds;              // RLIMIT_CPU for the child: SIGXCPU past it
    std::string folder;                              // working folder; "" for the private one
    std::string input;                               // file given as standard input; "" for /dev/null
    bool closedInput = false;                        // no standard input at all (descriptor 0 closed)
    std::vector<std::string> environment;            // "NAME=value", set in the child's environment
    std::optional<uid_t> user;                       // run as this user (and group of the same number); root only
};

struct ProcessResult {
    bool exited = false;  // false: killed by a signal or by the time limit
    int exitCode = -1;    // -1 when it did not exit normally
    int signal = 0;       // the signal that ended it, 0 when it exited
    bool timedOut = false;
    std::uint64_t peakKilobytes = 0;  // the child's largest resident size
    double cpuSeconds = 0;            // user and system time it took
    std::string out;
    std::string err;
    std::string Describe() const;  // for failure messages
};

// A running child. Destroying it kills and reaps a child still running.
class Process {
public:
    explicit Process(const std::vector<std::string>& arguments, const ProcessOptions& options = {});
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    pid_t pid() const { return pid_; }
    // The child's private folder (its working folder unless another was given).
    const TempDir& privateFolder() const { return *private_; }
    // Collects output until `text` has appeared on standard output; false
    // when the child ended or the time ran out first.
    bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout);
    void Signal(int signal) const;
    // Collects the rest of the output and waits for the end (or kills the
    // child at the time limit).
    ProcessResult Wait();

private:
    // One round of reading; false when both pipes are closed or time is up.
    bool Collect(std::chrono::steady_clock::time_point deadline);

    std::unique_ptr<TempDir> private_;
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::chrono::steady_clock::time_point deadline_;
    ProcessResult result_;
};

ProcessResult RunProcess(const std::vector<std::string>& arguments, const ProcessOptions& options = {});

// Whether the process `pid` holds a file open inside `folder`: the output it
// is writing, named or not (an unnamed temporary file shows its folder too).
bool WritesInto(pid_t pid, const std::filesystem::path& folder);

// The command-line tool under test.
std::filesystem::path CliPath();
// quovist-cli with `arguments`.
ProcessResult RunCli(const std::vector<std::string>& arguments, const ProcessOptions& options = {});

}  // namespace quovist::testing
