// Helpers shared by the robustness tests: temporary folders, whole-file
// reads and writes, and running the command-line tool as a child process
// with a time limit, so that a hang fails its test instead of the whole run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quovist::testing {

// The command-line tool under test and the test data folder, as the build
// names them.
std::filesystem::path CliPath();
std::filesystem::path DataFolder();

// A fresh folder, removed with everything in it when the object goes.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Names of the entries in the folder, sorted.
    std::vector<std::string> Entries() const;

private:
    std::filesystem::path path_;
};

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

struct ProcessResult {
    bool exited = false;   // false: killed by a signal or by the time limit
    int exitCode = -1;
    int signal = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
    std::string Describe() const;  // for failure messages
};

struct ProcessLimits {
    std::chrono::seconds timeout{120};
    std::optional<std::uint64_t> addressSpaceBytes;  // RLIMIT_AS for the child
};

ProcessResult RunProcess(const std::vector<std::string>& arguments, const ProcessLimits& limits = {});

// quovist-cli with `arguments`.
ProcessResult RunCli(const std::vector<std::string>& arguments, const ProcessLimits& limits = {});

}  // namespace quovist::testing
