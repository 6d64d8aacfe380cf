// Files for tests: a private temporary folder, whole-file reads and writes,
// and where the test data lies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace quovist::testing {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes, even where a test took permissions away.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    // Writes a file into the folder and gives its path.
    std::string Write(const std::string& name, std::span<const std::uint8_t> bytes) const;
    // Names of the entries in the folder, sorted.
    std::vector<std::string> Entries() const;

private:
    std::filesystem::path path_;
};

// Reads a named pipe on a thread of its own: opened at once, so that the
// writer does not wait for a reader, and read until the writer closes its end.
// Gives up after five seconds without data, so that a writer that never
// comes fails its test instead of hanging it.
class PipeReader {
public:
    explicit PipeReader(const std::filesystem::path& path);
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader();
    // Waits for the end and gives everything read.
    Bytes Finish();

private:
    int fd_ = -1;
    Bytes bytes_;
    std::thread thread_;
};

void WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Bytes ReadBytes(const std::filesystem::path& path);

// tests/data in the source tree.
std::filesystem::path DataFolder();

}  // namespace quovist::testing
