#include "io/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "error.h"
#include "io/pending_files.h"
#include "io/system.h"

namespace quovist {

namespace {

// Short, so that it fits beside a name of any legal length.
std::string TemporaryName()
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string name = ".qv-";
    for (int i = 0; i < 8; ++i)
        name += kLetters[pick(random)];
    return name;
}

// Gives an unnamed temporary file a name in `folder`.
bool LinkUnnamed(int fd, int folder, const std::string& name)
{
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // Without the capability AT_EMPTY_PATH wants (older kernels), /proc
    // gives the same link.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Writes all of `parts`, one after another: at `offset`, or where a stream
// stands, a few hundred to a system call.
bool WriteAll(int fd, std::span<const std::span<const std::uint8_t>> parts, std::optional<std::uint64_t> offset)
{
    std::array<iovec, 256> pieces{};
    std::size_t next = 0;  // the first part not wholly written
    std::size_t skip = 0;  // bytes of parts[next] written already
    while (next < parts.size()) {
        std::size_t count = 0;
        for (std::size_t i = next; i < parts.size() && count < pieces.size(); ++i) {
            const std::size_t from = i == next ? skip : 0;
            if (parts[i].size() == from)
                continue;
            pieces[count++] = iovec{const_cast<std::uint8_t*>(parts[i].data() + from), parts[i].size() - from};
        }
        if (count == 0)
            break;
        const ssize_t written = offset ? ::pwritev(fd, pieces.data(), static_cast<int>(count), static_cast<off_t>(*offset))
                                       : ::writev(fd, pieces.data(), static_cast<int>(count));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        if (written == 0) {
            errno = EIO;
            return false;
        }
        if (offset)
            *offset += static_cast<std::uint64_t>(written);
        // Past what went out, parts and all.
        auto left = static_cast<std::size_t>(written);
        while (next < parts.size() && left >= parts[next].size() - skip) {
            left -= parts[next].size() - skip;
            skip = 0;
            ++next;
        }
        skip += left;
    }
    return true;
}

// Writes all of `bytes`: at `offset`, or where a stream stands.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> offset = std::nullopt)
{
    const std::span<const std::uint8_t> parts[] = {bytes};
    return WriteAll(fd, parts, offset);
}

// Where a link that leads nowhere would put its target; `path` itself when
// it is no link. Errors leave errno set and give "".
std::string FollowToMissingTarget(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0)
            return errno == ENOENT ? path : std::string();
        if (!S_ISLNK(status.st_mode)) {
            errno = EEXIST;  // it appeared meanwhile
            return {};
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            return {};
        target.resize(static_cast<std::size_t>(length));
        if (!target.starts_with('/')) {
            const std::size_t slash = path.rfind('/');
            if (slash != std::string::npos)
                target = path.substr(0, slash + 1) + target;
        }
        path = target;
    }
    errno = ELOOP;
    return {};
}

// Whether a sticky folder keeps this user from renaming over the file.
bool StickyForbidsReplacing(const struct stat& folder, const struct stat& file)
{
    const uid_t user = ::geteuid();
    return (folder.st_mode & S_ISVTX) != 0 && user != 0 && file.st_uid != user && folder.st_uid != user;
}

// A bind-mounted file cannot be renamed over.
bool IsMountPoint(int folder, const std::string& name)
{
    struct statx status {};
    if (::statx(folder, name.c_str(), 0, STATX_BASIC_STATS, &status) != 0)
        return false;
    return (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

}  // namespace

OutputFile::OutputFile(const std::string& path, Temporary temporary)
    : path_(path), shown_(path == "-" ? kStandardOutputName : path)
{
    try {
        Open(temporary);
    } catch (...) {
        Discard();  // no destructor runs for a constructor that throws
        throw;
    }
}

void OutputFile::Open(Temporary temporary)
{
    const std::string& path = path_;
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        ownsFd_ = false;
        return;
    }
    if (path.empty())
        CreateFailed(ENOENT);

    struct stat existing {};
    std::string target;
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists) {
        if (S_ISDIR(existing.st_mode))
            CreateFailed(EISDIR);
        if (!S_ISREG(existing.st_mode)) {
            OpenStream(S_ISSOCK(existing.st_mode));
            return;
        }
        // The file itself, past any links, is what gets replaced.
        char* real = ::realpath(path.c_str(), nullptr);
        if (real == nullptr)
            CreateFailed(errno);
        target = real;
        std::free(real);
    } else {
        if (errno != ENOENT)
            CreateFailed(errno);
        target = FollowToMissingTarget(path);
        if (target.empty())
            CreateFailed(errno);
    }

    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    name_ = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name_.empty() || name_ == "." || name_ == "..")
        CreateFailed(name_.empty() && !exists ? ENOENT : EISDIR);
    folderFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0)
        CreateFailed(errno);
    const bool folderWritable = ::faccessat(folderFd_, ".", W_OK | X_OK, AT_EACCESS) == 0;
    const int folderError = errno;

    if (!exists) {
        if (!folderWritable)
            CreateFailed(folderError);
        OpenReplacement(temporary, nullptr);
        return;
    }
    // A file nobody may write stays as it is, even for root.
    if ((existing.st_mode & 0222) == 0)
        CreateFailed(EACCES);
    if (::faccessat(folderFd_, name_.c_str(), W_OK, AT_EACCESS) != 0)
        CreateFailed(errno);
    struct stat folderStatus {};
    const bool replaceable = folderWritable && ::fstat(folderFd_, &folderStatus) == 0 &&
                             !StickyForbidsReplacing(folderStatus, existing) && !IsMountPoint(folderFd_, name_);
    if (!replaceable) {
        OpenInPlace(temporary);
        return;
    }
    const Existing old{existing.st_mode, existing.st_uid, existing.st_gid};
    OpenReplacement(temporary, &old);
    ReleaseOldPages(existing);
}

// A rename frees the file it replaces, the file's cached pages first, and
// the save waits for that. Letting the pages go while the result is still
// being made leaves the rename less to do. The file itself is untouched:
// a save that fails costs it only its cache. Only for a file of its own (one
// link) large enough to be worth a thread.
void OutputFile::ReleaseOldPages(const struct stat& existing) noexcept
{
    constexpr off_t kWorthAThread = off_t{1} << 20;
    if (!S_ISREG(existing.st_mode) || existing.st_nlink != 1 || existing.st_size < kWorthAThread)
        return;
    const int old = ::openat(folderFd_, name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (old < 0)
        return;
    struct stat status {};
    if (::fstat(old, &status) != 0 || status.st_ino != existing.st_ino || status.st_dev != existing.st_dev) {
        ::close(old);
        return;
    }
    try {
        oldPages_ = std::thread([old] {
            static_cast<void>(::posix_fadvise(old, 0, 0, POSIX_FADV_DONTNEED));
            ::close(old);
        });
    } catch (const std::system_error&) {
        ::close(old);  // only a saving of time
    }
}

void OutputFile::AwaitOldPages() noexcept
{
    if (oldPages_.joinable())
        oldPages_.join();
}

void OutputFile::OpenStream(bool socket)
{
    mode_ = Mode::Stream;
    if (socket) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path_.size() >= sizeof address.sun_path)
            CreateFailed(ENAMETOOLONG);
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            CreateFailed(errno);
        return;
    }
    // A named pipe waits here for its reader, as a shell redirection does.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0)
        CreateFailed(errno);
}

void OutputFile::OpenReplacement(Temporary temporary, const Existing* existing)
{
    mode_ = Mode::Replace;
    existed_ = existing != nullptr;
    // A new file gets the usual 0666 less the umask; a replacement starts
    // private and takes the old file's owner and mode below.
    const mode_t startMode = existing != nullptr ? 0600 : 0666;
    if (const int error = OpenTemporary(temporary, startMode); error != 0)
        CreateFailed(error);
    if (existing != nullptr) {
        // Only root may give a file away; a user may still keep its group.
        if (::fchown(fd_, existing->uid, existing->gid) != 0)
            static_cast<void>(::fchown(fd_, static_cast<uid_t>(-1), existing->gid));
        // Never the set-user-ID or set-group-ID bits: the file is new.
        if (::fchmod(fd_, existing->mode & 0777) != 0)
            CreateFailed(errno);
    }
}

// A temporary file in folderFd_: unnamed where the file system has them,
// otherwise named and removed by the signal handlers.
int OutputFile::OpenTemporary(Temporary temporary, unsigned mode)
{
    if (temporary == Temporary::Automatic) {
        fd_ = ::openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return errno;
    }
    while (fd_ < 0) {
        const std::string name = TemporaryName();
        signalSlot_ = RegisterPending(folderFd_, name);
        fd_ = ::openat(folderFd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            temporary_ = name;
            break;
        }
        const int error = errno;
        UnregisterPending(std::exchange(signalSlot_, -1));
        if (error != EEXIST)
            return error;
    }
    return 0;
}

void OutputFile::OpenInPlace(Temporary temporary)
{
    mode_ = Mode::InPlace;
    // Opened now, so that a file that cannot be written fails before the
    // work; not truncated: until the copy the file stays as it was.
    targetFd_ = ::openat(folderFd_, name_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (targetFd_ < 0)
        CreateFailed(errno);
    // The whole result is built in the temporary folder first; from here on
    // folderFd_ is that folder, where a named temporary file lives.
    ::close(std::exchange(folderFd_, -1));
    temporaryFolder_ = TemporaryFolder();
    folderFd_ = ::open(temporaryFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0)
        TemporaryFailed(errno);
    if (const int error = OpenTemporary(temporary, 0600); error != 0)
        TemporaryFailed(error);
}

void OutputFile::TemporaryFailed(int error) const
{
    throw Error(messages::CannotCreateFile(path_), shown_ + ": cannot build the new file in the temporary folder " +
                                                       temporaryFolder_ + ": " + Cause(error));
}

OutputFile::~OutputFile()
{
    if (!committed_)
        Discard();
}

void OutputFile::Discard() noexcept
{
    AwaitOldPages();
    if (fd_ >= 0 && ownsFd_)
        ::close(fd_);
    fd_ = -1;
    if (targetFd_ >= 0)
        ::close(targetFd_);
    targetFd_ = -1;
    if (!temporary_.empty() && folderFd_ >= 0)
        ::unlinkat(folderFd_, temporary_.c_str(), 0);
    temporary_.clear();
    UnregisterPending(std::exchange(signalSlot_, -1));
    if (folderFd_ >= 0)
        ::close(folderFd_);
    folderFd_ = -1;
}

void OutputFile::WriteFailed(int error) const
{
    if (mode_ == Mode::InPlace && !copying_)
        throw Error(messages::kStreamWriteError, shown_ + ": cannot build the new file in the temporary folder " +
                                                     temporaryFolder_ + " (the file is left as it was): " +
                                                     Cause(error));
    const char* what = path_ == "-" ? ": cannot write: " : ": cannot write file: ";
    throw Error(messages::kStreamWriteError, shown_ + what + Cause(error));
}

void OutputFile::CreateFailed(int error) const
{
    throw Error(messages::CannotCreateFile(path_), shown_ + ": cannot create file: " + Cause(error));
}

namespace {

std::uint64_t TotalSize(std::span<const std::span<const std::uint8_t>> parts)
{
    std::uint64_t total = 0;
    for (const auto part : parts)
        total += part.size();
    return total;
}

}  // namespace

void OutputFile::Write(std::span<const std::uint8_t> bytes)
{
    const std::span<const std::uint8_t> parts[] = {bytes};
    WriteParts(parts);
}

void OutputFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    const std::span<const std::uint8_t> parts[] = {bytes};
    WritePartsAt(offset, parts);
}

void OutputFile::WriteParts(std::span<const std::span<const std::uint8_t>> parts)
{
    if (mode_ != Mode::Stream) {
        WritePartsAt(position_, parts);
        position_ += TotalSize(parts);
        return;
    }
    if (!WriteAll(fd_, parts, std::nullopt))
        WriteFailed(errno);
    position_ += TotalSize(parts);
    end_ = position_;
}

void OutputFile::WritePartsAt(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> parts)
{
    if (mode_ == Mode::Stream)
        throw std::logic_error("WriteAt on an output that is not seekable");
    if (!WriteAll(fd_, parts, offset))
        WriteFailed(errno);
    const std::uint64_t count = TotalSize(parts);
    end_ = std::max(end_, offset + count);
    StartWriteback(offset, count);
}

// The disk starts on the data while the rest is still being made, so that
// the fsync of Commit() finds little left to wait for.
void OutputFile::StartWriteback(std::uint64_t offset, std::uint64_t count) noexcept
{
    if (mode_ == Mode::InPlace)
        return;  // a temporary file, read back soon: the copy is synced instead
    constexpr std::uint64_t kBatch = 1 << 20;
    unsentFirst_ = std::min(unsentFirst_, offset);
    unsentEnd_ = std::max(unsentEnd_, offset + count);
    if (unsentEnd_ - unsentFirst_ < kBatch)
        return;
    // Only a hint: whatever it cannot do, fsync does later.
    static_cast<void>(::sync_file_range(fd_, static_cast<off_t>(unsentFirst_),
                                        static_cast<off_t>(unsentEnd_ - unsentFirst_), SYNC_FILE_RANGE_WRITE));
    unsentFirst_ = UINT64_MAX;
    unsentEnd_ = 0;
}

void OutputFile::Reserve(std::uint64_t size)
{
    if (mode_ == Mode::Stream || size == 0)
        return;
    // KEEP_SIZE: the file's length still follows what is written.
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        WriteFailed(errno);
}

void OutputFile::Commit()
{
    if (committed_ || fd_ < 0)
        throw std::logic_error("OutputFile committed twice");
    switch (mode_) {
    case Mode::Stream:
        if (ownsFd_) {
            const int fd = std::exchange(fd_, -1);
            if (::close(fd) != 0 && errno != EINTR)
                WriteFailed(errno);
        }
        break;
    case Mode::InPlace:
        CopyInto(targetFd_);
        if (::close(std::exchange(targetFd_, -1)) != 0 && errno != EINTR)
            WriteFailed(errno);
        break;
    case Mode::Replace:
        CommitReplacement();
        break;
    }
    committed_ = true;
    Discard();
}

void OutputFile::CommitReplacement()
{
    // The data first, then the name: a crash in between leaves the old file.
    if (::fsync(fd_) != 0)
        WriteFailed(errno);
    AwaitOldPages();
    if (const int error = LinkIntoPlace(); error != 0) {
        // Where a rename cannot work but the file may be written, it is
        // written in place instead.
        if (existed_ && (error == EXDEV || error == EBUSY || error == EPERM || error == EACCES)) {
            CopyIntoTarget();
            return;
        }
        CreateFailed(error);
    }
    // The new name lives in the folder.
    if (::fsync(folderFd_) != 0 && errno != EINVAL && errno != EROFS)
        WriteFailed(errno);
}

int OutputFile::LinkIntoPlace()
{
    if (temporary_.empty() && !existed_) {
        // A new name: the unnamed file is linked straight in.
        if (LinkUnnamed(fd_, folderFd_, name_))
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    while (temporary_.empty()) {
        // Linked under a temporary name first, then renamed over the old file.
        temporary_ = TemporaryName();
        signalSlot_ = RegisterPending(folderFd_, temporary_);
        if (LinkUnnamed(fd_, folderFd_, temporary_))
            break;
        const int error = errno;
        UnregisterPending(std::exchange(signalSlot_, -1));
        temporary_.clear();
        if (error != EEXIST)
            return error;
    }
    if (::renameat(folderFd_, temporary_.c_str(), folderFd_, name_.c_str()) != 0)
        return errno;
    temporary_.clear();
    return 0;
}

void OutputFile::CopyIntoTarget()
{
    FileDescriptor target(::openat(folderFd_, name_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (target.get() < 0)
        CreateFailed(errno);
    CopyInto(target.get());
    if (::close(target.release()) != 0 && errno != EINTR)
        WriteFailed(errno);
}

// Writes the complete result over the file `target`. Runs of this program
// take turns (flock); the new length is reserved first, so that a full disk
// shows before a byte changes; terminating signals wait until the copy is
// synced. Only SIGKILL or a failing disk during the copy can leave the file
// part new, part old.
void OutputFile::CopyInto(int target)
{
    copying_ = true;
    const auto leftAsItWas = [this](int error) {
        throw Error(messages::kStreamWriteError,
                    shown_ + ": cannot write file (it is left as it was): " + Cause(error));
    };
    while (::flock(target, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL)
            break;  // a file system without locks: the copy goes on alone
        leftAsItWas(errno);
    }
    rlimit largest{};
    if (::getrlimit(RLIMIT_FSIZE, &largest) == 0 && largest.rlim_cur != RLIM_INFINITY && end_ > largest.rlim_cur)
        leftAsItWas(EFBIG);
    // KEEP_SIZE: the old length stays until the copy is done.
    if (end_ > 0 && ::fallocate(target, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(end_)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        leftAsItWas(errno);
    const TerminatingSignalsHeld held;
    const auto partWritten = [this](int error) {
        throw Error(messages::kStreamWriteError,
                    shown_ + ": cannot write file (it is left part new, part old): " + Cause(error));
    };
    std::vector<std::uint8_t> chunk(1 << 20);
    for (std::uint64_t offset = 0; offset < end_;) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end_ - offset));
        const ssize_t got = ::pread(fd_, chunk.data(), count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            partWritten(got < 0 ? errno : EIO);
        if (!WriteAll(target, std::span(chunk).first(static_cast<std::size_t>(got)), offset))
            partWritten(errno);
        offset += static_cast<std::uint64_t>(got);
    }
    if (::ftruncate(target, static_cast<off_t>(end_)) != 0 || ::fsync(target) != 0)
        partWritten(errno);
}

void WriteFileReplacing(const std::string& path,
                        std::span<const std::span<const std::uint8_t>> parts)
{
    OutputFile file(path);
    std::uint64_t total = 0;
    for (const auto part : parts)
        total += part.size();
    file.Reserve(total);
    for (const auto part : parts)
        file.Write(part);
    file.Commit();
}

void FlushStandardOutput()
{
    errno = 0;
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (failed)
        throw Error(messages::kStreamWriteError,
                    std::string(kStandardOutputName) + ": cannot write: " + (errno != 0 ? Cause(errno) : "write error"));
}

}  // namespace quovist
