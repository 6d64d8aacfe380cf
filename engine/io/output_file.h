// Writing output files safely, whatever is behind a name: a regular file,
// standard output, a device, a named pipe, a socket or a symbolic link.
//
// Failures throw Error: what() keeps the short text the window shows
// ("Cannot create file X", "Stream write error"); detailed() names the file
// and the system's reason ("out.bmp: cannot create file: Permission denied")
// for the command-line tool.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>
#include <thread>

#include "io/byte_io.h"

namespace quovist {

// The name standard output goes by in messages, given as "-".
inline constexpr const char* kStandardOutputName = "standard output";

// The output file of a save, all or nothing wherever that can be had:
//
// - "-" is standard output, and a device, named pipe or socket is written
//   straight into (a pipe waits for its reader); these are not seekable and
//   are never replaced.
// - A symbolic link is followed: its target is replaced and the link stays;
//   a dangling link creates its target.
// - A regular file or a new name gets a temporary file in the target's
//   folder: unnamed (O_TMPFILE) where the file system has them, otherwise
//   a short hidden name that fits beside any legal name and that is removed
//   if SIGINT, SIGTERM or SIGHUP ends the program. Commit() puts it in place
//   by rename and syncs the file and then its folder, so a finished save
//   survives a power cut; until then the old file stays as it was.
// - A file whose folder does not let it be replaced (a folder the user may
//   not write, a sticky folder owned by another user, a bind-mounted file,
//   another file system) but that the user may write is written in place:
//   the whole result is first built in a temporary file of the temporary
//   folder ($TMPDIR, else /tmp), and only Commit() copies it over the old
//   file. Runs of this program take turns there (an exclusive flock), the
//   new length is reserved before the first byte changes, and terminating
//   signals wait until the copy is synced. So a failure before the copy (a
//   full disk, a signal, an error) leaves the old file as it was; only
//   SIGKILL, a power cut or a failing disk during the copy can leave it
//   part new, part old.
//
// A replaced file keeps its mode, and its owner and group where the user
// may set them; set-user-ID and set-group-ID bits are never carried over.
// A file the user may not write is never replaced, and neither is a file
// without any write permission bit, even for root, who could otherwise
// write anything: a file made read-only for everyone is taken as meant to
// stay as it is.
//
// The constructor checks everything that can be checked before the caller
// spends time building the result, and throws Error("Cannot create file
// <path>") with the reason in detailed(). Write failures throw
// Error("Stream write error") naming the file in detailed().
class OutputFile final : public ByteSink {
public:
    // How a replacing save keeps its temporary file. Automatic takes an
    // unnamed one where the file system has them; Named is what file systems
    // without them get, and lets tests exercise that path anywhere.
    enum class Temporary : std::uint8_t { Automatic, Named };

    explicit OutputFile(const std::string& path, Temporary temporary = Temporary::Automatic);
    // Without Commit(), a replaced file is left as it was and a temporary
    // file disappears.
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void Write(std::span<const std::uint8_t> bytes) override;
    bool seekable() const override { return mode_ != Mode::Stream; }
    void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    void WriteParts(std::span<const std::span<const std::uint8_t>> parts) override;
    void WritePartsAt(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> parts) override;
    // Tells how long the file will be, so that a full disk shows at once;
    // ignored where the file system cannot reserve space.
    void Reserve(std::uint64_t size);
    // Completes the file: see the class comment. Throws Error("Cannot create
    // file <path>") or Error("Stream write error") with the reason.
    void Commit();

    // The path as given.
    const std::string& path() const { return path_; }

private:
    enum class Mode : std::uint8_t { Stream, Replace, InPlace };

    struct Existing {
        std::uint32_t mode = 0;
        std::uint32_t uid = 0;
        std::uint32_t gid = 0;
    };
    void Open(Temporary temporary);
    void OpenStream(bool socket);
    void OpenReplacement(Temporary temporary, const Existing* existing);
    void OpenInPlace(Temporary temporary);
    int OpenTemporary(Temporary temporary, unsigned mode);  // 0 or the errno of the failure
    void CommitReplacement();
    int LinkIntoPlace();  // 0 or the errno of the failure
    void CopyIntoTarget();
    void CopyInto(int target);
    [[noreturn]] void WriteFailed(int error) const;
    [[noreturn]] void CreateFailed(int error) const;
    [[noreturn]] void TemporaryFailed(int error) const;
    void Discard() noexcept;
    void StartWriteback(std::uint64_t offset, std::uint64_t count) noexcept;
    void ReleaseOldPages(const struct stat& existing) noexcept;
    void AwaitOldPages() noexcept;

    std::string path_;
    std::string shown_;  // the name messages give the file
    Mode mode_ = Mode::Stream;
    int fd_ = -1;
    bool ownsFd_ = true;
    int folderFd_ = -1;      // Replace: the target's folder; InPlace: the temporary folder
    std::string name_;       // Replace, InPlace: the target's name in its folder
    bool existed_ = false;   // Replace: there was a file to replace
    std::string temporary_;  // Replace, InPlace: the named temporary file, empty when unnamed
    int signalSlot_ = -1;    // Replace, InPlace: where the signal handlers find the named file
    int targetFd_ = -1;      // InPlace: the file to copy the result over
    std::string temporaryFolder_;  // InPlace: where the result is built
    bool copying_ = false;   // the result is being copied over the old file
    std::uint64_t position_ = 0;
    std::uint64_t end_ = 0;
    // Replace, InPlace: what was written since writeback was last started.
    std::uint64_t unsentFirst_ = UINT64_MAX;
    std::uint64_t unsentEnd_ = 0;
    // Replace: lets the cached pages of the file to be replaced go while the
    // result is made (see ReleaseOldPages).
    std::thread oldPages_;
    bool committed_ = false;
};

// Writes `parts` one after another into OutputFile(path) and commits it.
void WriteFileReplacing(const std::string& path,
                        std::span<const std::span<const std::uint8_t>> parts);

// Flushes standard output and checks that everything printed on it got out:
// call it before exiting, so that output lost to a full disk or a closed
// pipe turns into a failure. Throws Error("Stream write error")
// with "standard output: cannot write: <reason>" in detailed().
void FlushStandardOutput();

}  // namespace quovist
