// Input and output files: what each kind of path is read or written as, what
// a save leaves behind when it fails or is stopped, and the messages that
// name the file and the system's reason.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "bmp_fixture.h"
#include "error.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "io/pending_files.h"
#include "io/scratch_file.h"
#include "formats/image.h"
#include "message_of.h"
#include "process.h"
#include "sanitized.h"

namespace quovist {
namespace {

using testing::Bytes;
using testing::kNoError;
using testing::MessageOf;
using testing::MessagesOf;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;
using Temporary = OutputFile::Temporary;

constexpr uid_t kNobody = 65534;

bool IsRoot() { return ::geteuid() == 0; }

Bytes Pattern(std::size_t size, std::uint8_t seed = 1)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return bytes;
}

void Save(const std::string& path, const Bytes& bytes, Temporary temporary = Temporary::Automatic)
{
    OutputFile file(path, temporary);
    file.Write(bytes);
    file.Commit();
}

// Runs `body` in a forked child, as `user` when given, and gives back the
// text it returned, or "error: <detailed message>" for an Error.
std::string InChild(const std::function<std::string()>& body, std::optional<uid_t> user = std::nullopt)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string text;
        if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) {
            text = "cannot become user " + std::to_string(*user);
        } else {
            try {
                const std::string failure = MessageOf([&] { text = body(); }, true);
                if (failure != kNoError)
                    text = "error: " + failure;
            } catch (const std::exception& error) {
                text = std::string("exception: ") + error.what();
            }
        }
        static_cast<void>(::write(channel[1], text.data(), text.size()));
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    char chunk[256];
    for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status))
        return "child crashed";
    return text;
}

// A pipe that a child process fills with `bytes` and closes: a process, not
// a thread, so that the test may fork again while it writes (a thread
// caught inside the allocator at a fork leaves the child's allocator locked).
struct FedPipe {
    int readEnd = -1;
    pid_t writer = -1;
    // Closes the reading end and waits for the writer.
    void Close()
    {
        ::close(readEnd);
        int status = 0;
        ::waitpid(writer, &status, 0);
    }
};

FedPipe FeedPipe(const Bytes& bytes)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::close(fds[0]);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::write(fds[1], bytes.data() + done, bytes.size() - done);
            if (put <= 0)
                break;
            done += static_cast<std::size_t>(put);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    return {fds[0], writer};
}

// A Unix stream socket bound at `path`, or -1.
int BoundSocket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct stat StatOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// ---------------------------------------------------------------- reading

TEST(OpenInputFile, ReadsARegularFileWhereItLies)
{
    TempDir folder;
    const Bytes bytes = Pattern(70000);
    const std::string path = folder.Write("any.bin", bytes);
    const auto source = OpenInputFile(path);
    EXPECT_EQ(source->name(), path);
    EXPECT_EQ(source->size(), bytes.size());
    EXPECT_TRUE(source->InMemory().empty()) << "a regular file is read on demand, not loaded";

    Bytes part(500);
    ASSERT_EQ(source->ReadAt(1000, part), 500u);
    EXPECT_EQ(part, Bytes(bytes.begin() + 1000, bytes.begin() + 1500));
    ASSERT_EQ(source->ReadAt(bytes.size() - 100, part), 100u) << "a read past the end is short";
    EXPECT_EQ(Bytes(part.begin(), part.begin() + 100), Bytes(bytes.end() - 100, bytes.end()));
    EXPECT_EQ(source->ReadAt(bytes.size(), part), 0u);
    EXPECT_EQ(source->ReadAt(bytes.size() + 12345, part), 0u);
}

// A 4 x 4 bitmap followed by a gigabyte of junk: opening it costs no memory.
TEST(OpenInputFile, MemoryDoesNotFollowTheFileLength)
{
    TempDir folder;
    testing::BmpFixture fixture;
    fixture.width = 4;
    fixture.height = 4;
    const Bytes bitmap = fixture.Build();
    const std::string path = folder.Write("padded.bmp", bitmap);
    const std::uint64_t length = bitmap.size() + (1ull << 30);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(length)), 0);

    rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    const auto source = OpenInputFile(path);
    EXPECT_EQ(source->size(), length);
    EXPECT_TRUE(source->InMemory().empty());
    Bytes header(bitmap.size());
    ASSERT_EQ(source->ReadAt(0, header), bitmap.size());
    EXPECT_EQ(header, bitmap);
    Bytes last(16, 0xFF);
    ASSERT_EQ(source->ReadAt(length - 16, last), 16u);
    EXPECT_EQ(last, Bytes(16, 0));
    rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes more at the peak";
}

// Pseudo-files report a size of 0 (/proc) or of a page (/sys) whatever they
// hold; they are read to their end.
TEST(OpenInputFile, PseudoFilesAreReadToTheirEnd)
{
    const auto status = OpenInputFile("/proc/self/status");
    EXPECT_GT(status->size(), 0u);
    const auto text = status->InMemory();
    EXPECT_NE(std::string(text.begin(), text.end()).find("Name:"), std::string::npos);
    const ByteBuffer loaded = LoadFile("/proc/self/status");
    EXPECT_NE(std::string(loaded.data(), loaded.data() + loaded.size()).find("Pid:"), std::string::npos);

    const std::string sysFile = "/sys/kernel/mm/transparent_hugepage/enabled";
    if (std::filesystem::exists(sysFile)) {
        struct stat reported {};
        ASSERT_EQ(::stat(sysFile.c_str(), &reported), 0);
        const auto source = OpenInputFile(sysFile);
        EXPECT_EQ(Bytes(source->InMemory().begin(), source->InMemory().end()), ReadBytes(sysFile))
            << "reported size " << reported.st_size;
    }
}

TEST(OpenInputFile, AFailedReadNamesTheFile)
{
    // Reading a process's memory at address 0 fails with EIO.
    const auto failure = MessagesOf([] { OpenInputFile("/proc/self/mem"); });
    EXPECT_EQ(failure.what, "Stream read error");
    EXPECT_EQ(failure.detailed, "/proc/self/mem: cannot read file: Input/output error");
}

// A file that shrinks once open gives short reads, and the reader above
// turns them into a message that names the file.
TEST(OpenInputFile, AFileThatShrinksGivesShortReads)
{
    TempDir folder;
    const Bytes bytes = Pattern(100000);
    const std::string path = folder.Write("shrinking.bin", bytes);
    auto source = OpenInputFile(path);
    ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
    Bytes all(bytes.size());
    EXPECT_EQ(source->ReadAt(0, all), 1000u);

    testing::BmpFixture fixture;
    fixture.width = 16;
    fixture.height = 16;
    const std::string bitmap = folder.Write("shrinking.bmp", fixture.Build());
    source = OpenInputFile(bitmap);
    ASSERT_EQ(::truncate(bitmap.c_str(), 1100), 0);
    const std::string failure = MessageOf([&] { OpenImage(std::move(source))->ReadRows(0, 16, all.data(), 16); });
    EXPECT_EQ(failure.rfind(bitmap + ": ", 0), 0u) << failure;
}

TEST(OpenInputFile, RefusesWhatIsNotARegularFileWithTheReason)
{
    TempDir folder;
    const std::string fifo = folder.File("pipe.bmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = folder.File("socket.bmp");
    const int listener = BoundSocket(socketPath);
    ASSERT_GE(listener, 0) << std::strerror(errno);
    const std::string regular = folder.Write("file.bmp", Pattern(10));

    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {folder.path().string(), "Is a directory"},
        {fifo, "a named pipe, not a regular file"},  // refused without waiting for a writer
        {socketPath, "a socket, not a regular file"},
        {"/dev/null", "a device, not a regular file"},
        {folder.File("missing.bmp"), "No such file or directory"},
        {regular + "/inner.bmp", "Not a directory"},
        {"", "No such file or directory"},
    };
    for (const auto& c : cases) {
        const auto failure = MessagesOf([&] { OpenInputFile(c.path); });
        EXPECT_EQ(failure.what, "Cannot open file " + c.path);
        EXPECT_EQ(failure.detailed, c.path + ": cannot open file: " + c.reason);
    }
    ::close(listener);
}

TEST(OpenInputFile, StandardInput)
{
    TempDir folder;
    const Bytes bytes = Pattern(200000);
    const std::string path = folder.Write("in.bin", bytes);

    // From a pipe: read as far as asked; its size reads it to its end.
    FedPipe pipe = FeedPipe(bytes);
    ASSERT_GE(pipe.readEnd, 0);
    const std::string fromPipe = InChild([&] {
        ::dup2(pipe.readEnd, STDIN_FILENO);
        auto source = OpenInputFile("-");
        Bytes first(10);
        if (source->ReadAt(0, first) != first.size() || !source->InMemory().empty())
            return std::string("read too little or all of it at once");
        const std::uint64_t size = source->size();
        const auto held = source->InMemory();
        std::string result = source->name() + " " + std::to_string(size) + " " +
                             (Bytes(held.begin(), held.end()) == bytes ? "same" : "different");
        // Opened again, beside the first opening and once it has gone: the
        // same stream from its start, not what is left of the pipe.
        for (int again = 0; again < 2; ++again) {
            if (again == 1)
                source.reset();
            const auto reopened = OpenInputFile("-");
            Bytes all(bytes.size() + 1);
            result += reopened->ReadAt(0, all) == bytes.size() && std::equal(bytes.begin(), bytes.end(), all.begin())
                          ? ", again same"
                          : ", again different";
        }
        return result;
    });
    pipe.Close();
    EXPECT_EQ(fromPipe, "standard input 200000 same, again same, again same");

    // From a file: read where it lies, from the position it was left at.
    const std::string fromFile = InChild([&] {
        const int in = ::open(path.c_str(), O_RDONLY);
        ::lseek(in, 5, SEEK_SET);
        ::dup2(in, STDIN_FILENO);
        const auto source = OpenInputFile("-");
        Bytes first(10);
        source->ReadAt(0, first);
        return std::to_string(source->size()) + (source->InMemory().empty() ? " in place " : " in memory ") +
               (first == Bytes(bytes.begin() + 5, bytes.begin() + 15) ? "same" : "different");
    });
    EXPECT_EQ(fromFile, "199995 in place same");
}

// Standard input past a few megabytes is set aside in an unnamed temporary
// file, so that memory does not follow the length of the stream: every byte
// reads back where it came, on either side of the move. Where the temporary
// folder cannot hold such a file, the stream stays in memory.
TEST(OpenInputFile, LongStandardInputIsSetAsideInATemporaryFile)
{
    TempDir folder;
    std::mt19937 random(5);
    Bytes bytes(std::size_t{12} << 20);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    const std::string scratch = folder.File("scratch");
    std::filesystem::create_directory(scratch);
    const struct {
        const char* name;
        std::string temporary;
        bool setAside;
        const char* expected;
    } cases[] = {
        {"a temporary folder", scratch, true, "set aside, same bytes"},
        {"no temporary folder", folder.File("missing"), false, "in memory, same bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FedPipe pipe = FeedPipe(bytes);
        ASSERT_GE(pipe.readEnd, 0);
        const std::string result = InChild([&] {
            ::dup2(pipe.readEnd, STDIN_FILENO);
            ::setenv("TMPDIR", c.temporary.c_str(), 1);
            rusage before {};
            ::getrusage(RUSAGE_SELF, &before);
            const auto source = OpenInputFile("-");
            // Pieces asked for as the stream comes in, then once it has ended.
            const std::uint64_t offsets[] = {0, kKeptInMemory - 3, kKeptInMemory + 1000, bytes.size() - 5, 77};
            for (const std::uint64_t offset : offsets) {
                Bytes piece(16);
                const std::size_t expected = static_cast<std::size_t>(std::min<std::uint64_t>(16, bytes.size() - offset));
                if (source->ReadAt(offset, piece) != expected ||
                    !std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(expected),
                                bytes.begin() + static_cast<std::ptrdiff_t>(offset)))
                    return "wrong bytes at " + std::to_string(offset);
            }
            if (source->size() != bytes.size())
                return "size " + std::to_string(source->size());
            rusage after {};
            ::getrusage(RUSAGE_SELF, &after);
            const std::string where = source->InMemory().empty() ? "set aside" : "in memory";
            Bytes all(bytes.size() + 1);
            const bool same = source->ReadAt(0, all) == bytes.size() &&
                              std::equal(bytes.begin(), bytes.end(), all.begin());
            return where + (same ? ", same bytes " : ", different bytes ") +
                   std::to_string(after.ru_maxrss - before.ru_maxrss);
        });
        pipe.Close();
        // The text, then the kilobytes the peak grew by.
        const std::size_t space = result.rfind(' ');
        ASSERT_NE(space, std::string::npos) << result;
        EXPECT_EQ(result.substr(0, space), c.expected);
        // The sanitizers' own memory hides the stream's.
        if (!testing::kSanitized) {
            const long grown = std::stol(result.substr(space + 1));
            if (c.setAside)
                EXPECT_LT(grown, 8 * 1024) << "kilobytes more at the peak";
            else
                EXPECT_GE(grown, 8 * 1024) << "kilobytes more at the peak, held in memory";
        }
    }
}

// ---------------------------------------------------------------- writing

class ReplacingSave : public ::testing::TestWithParam<Temporary> {
protected:
    TempDir folder_;
};

INSTANTIATE_TEST_SUITE_P(Temporaries, ReplacingSave, ::testing::Values(Temporary::Automatic, Temporary::Named),
                         [](const auto& test) { return test.param == Temporary::Named ? "Named" : "Unnamed"; });

TEST_P(ReplacingSave, OldFileStaysUntilCommit)
{
    const std::string path = folder_.File("out.bmp");
    const Bytes old = Pattern(300, 9);
    WriteBytes(path, old);
    const Bytes fresh = Pattern(5000);
    {
        OutputFile file(path, GetParam());
        EXPECT_TRUE(file.seekable());
        file.Write(Bytes(fresh.begin(), fresh.begin() + 100));
        file.WriteAt(4000, Bytes(fresh.begin() + 4000, fresh.end()));
        file.WriteAt(100, Bytes(fresh.begin() + 100, fresh.begin() + 4000));
        EXPECT_EQ(ReadBytes(path), old) << "the old file changed before the commit";
        EXPECT_EQ(folder_.Entries().size(), GetParam() == Temporary::Named ? 2u : 1u);
        file.Commit();
    }
    EXPECT_EQ(ReadBytes(path), fresh);
    EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"out.bmp"});

    {
        OutputFile abandoned(path, GetParam());
        abandoned.Write(old);
    }
    {
        OutputFile abandoned(folder_.File("new.bmp"), GetParam());
        abandoned.Write(old);
    }
    EXPECT_EQ(ReadBytes(path), fresh) << "an uncommitted save changed the file";
    EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"out.bmp"});
}

// How many of a file's pages the page cache holds.
std::size_t CachedPages(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    ::fstat(fd, &status);
    const auto size = static_cast<std::size_t>(status.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    ::mincore(map, size, resident.data());
    ::munmap(map, size);
    return static_cast<std::size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

// While a save is made, the cached pages of a large file it is to replace
// are let go, so that the rename has less to free; the file itself stays
// whole, and a save that is given up leaves it as it was. A file with a
// second name is not replaced by the rename and keeps its cache.
TEST_P(ReplacingSave, TheOldFilesCacheIsLetGoButNotTheFile)
{
    const std::string path = folder_.File("big.bmp");
    const Bytes old = Pattern(4 << 20, 5);
    WriteBytes(path, old);
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ::fsync(fd);  // dirty pages are not let go
        ::close(fd);
    }
    ASSERT_EQ(ReadBytes(path), old);
    // Where the file system keeps a file's pages whatever it is told (one in
    // memory), there is nothing to let go.
    const std::string probe = folder_.File("probe.bmp");
    WriteBytes(probe, old);
    {
        const int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
        ::fsync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    if (CachedPages(probe) > CachedPages(path) / 2)
        GTEST_SKIP() << "this file system keeps the pages of its files";
    const std::size_t before = CachedPages(path);
    ASSERT_GT(before, 0u);
    {
        OutputFile abandoned(path, GetParam());
        abandoned.Write(Pattern(100));
    }
    EXPECT_LT(CachedPages(path), before / 2);
    EXPECT_EQ(ReadBytes(path), old);

    const std::string second = folder_.File("second-name.bmp");
    ASSERT_EQ(::link(path.c_str(), second.c_str()), 0);
    ASSERT_EQ(ReadBytes(path), old);
    const std::size_t linked = CachedPages(path);
    {
        OutputFile abandoned(path, GetParam());
        abandoned.Write(Pattern(100));
    }
    EXPECT_GE(CachedPages(path), linked - linked / 10) << "kept, but for what the machine itself lets go meanwhile";
    EXPECT_EQ(ReadBytes(second), old);
}

// Names of up to 255 bytes are legal; the temporary file must fit beside them.
TEST_P(ReplacingSave, LongestLegalName)
{
    const std::string name = std::string(251, 'n') + ".bmp";
    const std::string path = folder_.File(name);
    Save(path, Pattern(100, 1), GetParam());
    Save(path, Pattern(100, 2), GetParam());
    EXPECT_EQ(ReadBytes(path), Pattern(100, 2));
    EXPECT_EQ(folder_.Entries(), std::vector<std::string>{name});
}

// A link is followed: the file it leads to is replaced, in its own folder,
// and the link stays a link.
TEST_P(ReplacingSave, SymbolicLinksAreFollowed)
{
    TempDir other;
    const Bytes old = Pattern(100, 3);
    const Bytes fresh = Pattern(200, 4);
    const struct {
        const char* name;
        std::string link;
        std::vector<std::pair<std::string, std::string>> links;  // link, where it points
        std::string target;
        bool existed;
    } cases[] = {
        {"to another folder", folder_.File("a.bmp"), {{folder_.File("a.bmp"), other.File("a-target.bmp")}},
         other.File("a-target.bmp"), true},
        {"relative", folder_.File("b.bmp"), {{folder_.File("b.bmp"), "b-target.bmp"}}, folder_.File("b-target.bmp"), true},
        {"dangling", folder_.File("c.bmp"), {{folder_.File("c.bmp"), other.File("c-new.bmp")}},
         other.File("c-new.bmp"), false},
        {"dangling, relative, through a second link",
         folder_.File("d.bmp"),
         {{folder_.File("d.bmp"), "d-middle"}, {folder_.File("d-middle"), "../" + other.path().filename().string() + "/d-new.bmp"}},
         other.File("d-new.bmp"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [link, to] : c.links)
            ASSERT_EQ(::symlink(to.c_str(), link.c_str()), 0);
        if (c.existed)
            WriteBytes(c.target, old);
        const auto entriesHere = folder_.Entries();
        const auto entriesThere = other.Entries();

        Save(c.link, fresh, GetParam());
        EXPECT_EQ(ReadBytes(c.target), fresh);
        for (const auto& [link, to] : c.links) {
            EXPECT_TRUE(S_ISLNK(StatOf(link).st_mode)) << link << " is no longer a link";
            EXPECT_EQ(std::filesystem::read_symlink(link).string(), to);
        }
        EXPECT_EQ(folder_.Entries(), entriesHere);
        auto expectedThere = entriesThere;
        if (!c.existed && c.target.starts_with(other.path().string())) {
            expectedThere.push_back(std::filesystem::path(c.target).filename().string());
            std::sort(expectedThere.begin(), expectedThere.end());
        }
        EXPECT_EQ(other.Entries(), expectedThere);
    }
}

TEST_P(ReplacingSave, ModeOwnerAndGroupAreKeptWithoutSetIdBits)
{
    const std::string path = folder_.File("tool.bmp");
    WriteBytes(path, Pattern(10));
    if (IsRoot()) {
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(path.c_str(), 06754), 0);
    const struct stat before = StatOf(path);
    Save(path, Pattern(20), GetParam());
    const struct stat after = StatOf(path);
    EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
    EXPECT_EQ(after.st_mode & 07777, 0754u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
}

// A device node (made here, so that a faulty save cannot harm the system's
// own), a named pipe and a socket are written into and stay what they were.
TEST(OutputFile, SpecialFilesAreWrittenStraightInto)
{
    TempDir folder;
    const Bytes bytes = Pattern(300000);  // more than a pipe holds

    std::string null = "/dev/null";
    if (IsRoot() && ::mknod(folder.File("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
        null = folder.File("null");
    {
        OutputFile file(null);
        EXPECT_FALSE(file.seekable());
        file.Write(bytes);
        file.Commit();
    }
    EXPECT_TRUE(S_ISCHR(StatOf(null).st_mode));
    EXPECT_EQ(StatOf(null).st_rdev, ::makedev(1, 3));

    const std::string fifo = folder.File("pipe.bmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    testing::PipeReader reader(fifo);
    const std::string fifoFailure = MessageOf([&] { Save(fifo, bytes); }, true);
    const Bytes fromFifo = reader.Finish();
    EXPECT_EQ(fifoFailure, kNoError);
    EXPECT_EQ(fromFifo, bytes);
    EXPECT_TRUE(S_ISFIFO(StatOf(fifo).st_mode));

    const std::string socketPath = folder.File("socket.bmp");
    const int listener = BoundSocket(socketPath);
    ASSERT_GE(listener, 0) << std::strerror(errno);
    ASSERT_EQ(::listen(listener, 1), 0);
    Bytes fromSocket;
    std::thread server([&] {
        pollfd wait{listener, POLLIN, 0};
        if (::poll(&wait, 1, 10000) != 1)
            return;
        const int connection = ::accept(listener, nullptr, nullptr);
        char chunk[65536];
        for (ssize_t got; (got = ::read(connection, chunk, sizeof chunk)) > 0;)
            fromSocket.insert(fromSocket.end(), chunk, chunk + got);
        ::close(connection);
    });
    const std::string socketFailure = MessageOf([&] { Save(socketPath, bytes); }, true);
    server.join();
    ::close(listener);
    EXPECT_EQ(socketFailure, kNoError);
    EXPECT_EQ(fromSocket, bytes);
    EXPECT_TRUE(S_ISSOCK(StatOf(socketPath).st_mode));

    EXPECT_EQ(folder.Entries(), (null == "/dev/null" ? std::vector<std::string>{"pipe.bmp", "socket.bmp"}
                                                      : std::vector<std::string>{"null", "pipe.bmp", "socket.bmp"}));
}

// Rows handed over as separate pieces: more pieces than one system call
// takes, empty ones, and pieces larger than a pipe holds, into a file at an
// offset and into a pipe, give the same bytes as one buffer would.
TEST(OutputFile, PiecesArriveInOrder)
{
    const Bytes header = Pattern(54, 9);
    std::vector<Bytes> pieces;
    for (std::size_t i = 0; i < 700; ++i)
        pieces.push_back(Pattern(i % 5 == 0 ? 0 : (i * 37) % 1000 + 1, static_cast<std::uint8_t>(i)));
    pieces.push_back(Pattern(200000, 3));
    std::vector<std::span<const std::uint8_t>> parts(pieces.begin(), pieces.end());
    Bytes expected = header;
    for (const Bytes& piece : pieces)
        expected.insert(expected.end(), piece.begin(), piece.end());

    TempDir folder;
    const std::string file = folder.File("out.bmp");
    {
        OutputFile output(file);
        output.Write(header);
        output.WriteParts(parts);
        output.Commit();
    }
    EXPECT_EQ(ReadBytes(file), expected);
    {
        // The same pieces placed behind the header, the header written last.
        OutputFile output(file);
        output.WritePartsAt(header.size(), parts);
        output.WriteAt(0, header);
        output.Commit();
    }
    EXPECT_EQ(ReadBytes(file), expected);

    const std::string fifo = folder.File("pipe.bmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    testing::PipeReader reader(fifo);
    const std::string failure = MessageOf(
        [&] {
            OutputFile output(fifo);
            output.Write(header);
            output.WriteParts(parts);
            output.Commit();
        },
        true);
    EXPECT_EQ(failure, kNoError);
    EXPECT_EQ(reader.Finish(), expected);
}

// A write that stops part way through a piece, as at a file size limit, is
// carried on from there, and the limit then shows as the failure.
TEST(OutputFile, PiecesCutShortByAFileSizeLimit)
{
    TempDir folder;
    const std::string path = folder.File("out.bmp");
    const std::string result = InChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{10000, 10000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return std::string("setrlimit failed");
        const Bytes first = Pattern(6000), second = Pattern(6000, 2);
        const std::span<const std::uint8_t> parts[] = {first, second};
        OutputFile output(path);
        output.WriteParts(parts);
        output.Commit();
        return std::string("saved");
    });
    EXPECT_EQ(result, "error: " + path + ": cannot write file: File too large");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{});
}

// "-" and a link to the process's standard output (as /dev/stdout is) write
// to whatever standard output is.
TEST(OutputFile, StandardOutput)
{
    TempDir folder;
    const std::string link = folder.File("stdout");
    ASSERT_EQ(::symlink("/proc/self/fd/1", link.c_str()), 0);
    const Bytes bytes = Pattern(100000);
    for (const std::string& path : {std::string("-"), link}) {
        SCOPED_TRACE(path);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[1]);
            try {
                OutputFile file(path);
                if (file.seekable())
                    ::_exit(3);
                file.Write(bytes);
                file.Commit();
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        Bytes got;
        char chunk[65536];
        for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
            got.insert(got.end(), chunk, chunk + n);
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(got, bytes);
    }
    EXPECT_TRUE(S_ISLNK(StatOf(link).st_mode));
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"stdout"});
}

TEST(OutputFile, AFullDiskNamesTheFileAndTheCause)
{
    TempDir folder;
    std::string full = "/dev/full";
    if (IsRoot() && ::mknod(folder.File("full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)) == 0)
        full = folder.File("full");
    const Bytes bytes = Pattern(1000);
    const std::span<const std::uint8_t> parts[] = {bytes};
    const auto failure = MessagesOf([&] { WriteFileReplacing(full, parts); });
    EXPECT_EQ(failure.what, "Stream write error");
    EXPECT_EQ(failure.detailed, full + ": cannot write file: No space left on device");
    EXPECT_TRUE(S_ISCHR(StatOf(full).st_mode));
}

// What cannot work is found when the file is opened, before any work.
TEST(OutputFile, RefusedAtOnceWithTheReason)
{
    TempDir folder;
    const std::string regular = folder.Write("file.bmp", Pattern(10));
    const std::string readOnly = folder.Write("read-only.bmp", Pattern(10));
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {folder.File("missing/out.bmp"), "No such file or directory"},
        {folder.path().string(), "Is a directory"},
        {folder.File("out.bmp/"), "No such file or directory"},
        {regular + "/out.bmp", "Not a directory"},
        {"", "No such file or directory"},
        // Read-only for everyone: refused even to root, who could write it.
        {readOnly, "Permission denied"},
    };
    for (const auto& c : cases) {
        const auto failure = MessagesOf([&] { OutputFile file(c.path); });
        EXPECT_EQ(failure.what, "Cannot create file " + c.path);
        EXPECT_EQ(failure.detailed, c.path + ": cannot create file: " + c.reason);
    }
    EXPECT_EQ(ReadBytes(readOnly), Pattern(10));
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"file.bmp", "read-only.bmp"}));
}

// What another user may do with files and folders that are not all theirs.
// Run as nobody from root; skipped for anyone else, who cannot set it up.
TEST(OutputFile, PermissionsOfAnotherUser)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root to make files of two users";
    TempDir root;
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const Bytes old = Pattern(100, 5);
    const Bytes fresh = Pattern(150, 6);

    enum class Outcome { Refused, Replaced, InPlace };
    const struct {
        const char* name;
        mode_t folderMode;
        uid_t fileOwner;  // the folder is root's
        mode_t fileMode;
        Outcome outcome;
    } cases[] = {
        {"root's file in a folder anyone may write", 0777, 0, 0644, Outcome::Refused},
        {"own read-only file", 0777, kNobody, 0444, Outcome::Refused},
        {"new file in a folder the user may not write", 0755, 0, 0, Outcome::Refused},
        {"own file in a folder anyone may write", 0777, kNobody, 0640, Outcome::Replaced},
        {"root's writable file in a sticky folder", 01777, 0, 0666, Outcome::InPlace},
        {"writable file in a folder the user may not write", 0755, 0, 0666, Outcome::InPlace},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = root / ("case" + std::to_string(index++));
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const std::string path = (folder / "out.bmp").string();
        const bool existed = c.fileMode != 0;
        struct stat before {};
        if (existed) {
            WriteBytes(path, old);
            ASSERT_EQ(::chown(path.c_str(), c.fileOwner, c.fileOwner), 0);
            ASSERT_EQ(::chmod(path.c_str(), c.fileMode), 0);
            before = StatOf(path);
        }

        const std::string result = InChild(
            [&] {
                Save(path, fresh);
                return std::string("saved");
            },
            kNobody);

        if (c.outcome == Outcome::Refused) {
            EXPECT_EQ(result, "error: " + path + ": cannot create file: Permission denied");
            EXPECT_EQ(std::filesystem::exists(path), existed);
            if (existed) {
                EXPECT_EQ(ReadBytes(path), old);
            }
        } else {
            EXPECT_EQ(result, "saved");
            EXPECT_EQ(ReadBytes(path), fresh);
            const struct stat after = StatOf(path);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_mode & 07777, c.fileMode);
            if (c.outcome == Outcome::InPlace) {
                EXPECT_EQ(after.st_ino, before.st_ino) << "replaced, not written in place";
            } else {
                EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not replaced";
            }
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), existed ? 1 : 0)
            << "a temporary file was left";
    }
}

// A file bind-mounted over another cannot be renamed over; it is written in
// place, which reaches the file it shows.
TEST(OutputFile, BindMountedFileIsWrittenInPlace)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root to mount";
    TempDir folder;
    const std::string shown = folder.Write("shown.bmp", Pattern(100, 1));
    const std::string mountPoint = folder.Write("out.bmp", Pattern(100, 2));
    const Bytes fresh = Pattern(60, 3);
    const std::string result = InChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(shown.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("skip: ") + std::strerror(errno);
        Save(mountPoint, fresh);
        return std::string(ReadBytes(mountPoint) == fresh ? "saved" : "saved something else");
    });
    if (result.starts_with("skip: "))
        GTEST_SKIP() << "no private mount namespace here: " << result;
    EXPECT_EQ(result, "saved");
    EXPECT_EQ(ReadBytes(shown), fresh);
    EXPECT_EQ(ReadBytes(mountPoint), Pattern(100, 2)) << "the file under the mount changed";
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"out.bmp", "shown.bmp"}));
}

// Any terminating signal in the middle of a save leaves the old file and
// nothing else; the signal still ends the program as it would have.
TEST_P(ReplacingSave, TerminatingSignalsLeaveNothingBehind)
{
    const std::string path = folder_.File("out.bmp");
    const Bytes old = Pattern(100, 8);
    WriteBytes(path, old);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ, SIGPIPE,
                             SIGVTALRM, SIGPROF, SIGRTMIN + 3}) {
        SCOPED_TRACE(::strsignal(signal));
        testing::Process writer({SLOW_OUTPUT_WRITER, path, GetParam() == Temporary::Named ? "named" : "automatic"});
        ASSERT_TRUE(writer.WaitForOutput("writing\n", std::chrono::seconds(10))) << writer.Wait().Describe();
        EXPECT_EQ(folder_.Entries().size(), GetParam() == Temporary::Named ? 2u : 1u);
        writer.Signal(signal);
        const testing::ProcessResult result = writer.Wait();
        EXPECT_FALSE(result.exited) << result.Describe();
        EXPECT_EQ(result.signal, signal);
        EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"out.bmp"});
        EXPECT_EQ(ReadBytes(path), old);
    }
}

// ---------------------------------------------------------------- in place

// A folder of root's that another user may not write, holding `name`, a
// file of root's that anyone may write: what a save as nobody writes in place.
std::string InPlaceTarget(const TempDir& root, const std::string& name, const Bytes& old)
{
    EXPECT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const std::string path = root.File(name);
    WriteBytes(path, old);
    EXPECT_EQ(::chmod(path.c_str(), 0666), 0);
    return path;
}

// Written in place, as a user who may not write the folder: until the
// complete result is copied over it, the file stays as it was, whatever
// signal ends the run; the result is built in the temporary folder, and
// nothing is left there.
TEST(InPlaceSave, ASignalWhileBuildingLeavesTheOldFile)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root to make a folder another user may not write";
    TempDir root;
    const Bytes old = Pattern(100, 9);
    const std::string path = InPlaceTarget(root, "out.bmp", old);
    for (const auto& [signal, temporary] : {std::pair{SIGTERM, "automatic"}, std::pair{SIGINT, "named"},
                                            std::pair{SIGUSR1, "named"}, std::pair{SIGPIPE, "automatic"}}) {
        SCOPED_TRACE(std::string(::strsignal(signal)) + ", " + temporary);
        testing::ProcessOptions options;
        options.user = kNobody;
        testing::Process writer({SLOW_OUTPUT_WRITER, path, temporary}, options);
        ASSERT_TRUE(writer.WaitForOutput("writing\n", std::chrono::seconds(10))) << writer.Wait().Describe();
        EXPECT_EQ(ReadBytes(path), old) << "written into before the result was complete";
        writer.Signal(signal);
        const testing::ProcessResult result = writer.Wait();
        EXPECT_EQ(result.signal, signal) << result.Describe();
        EXPECT_EQ(ReadBytes(path), old);
        EXPECT_EQ(root.Entries(), std::vector<std::string>{"out.bmp"});
        const std::filesystem::path temporaries = writer.privateFolder() / "tmp";
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temporaries), {}), 0)
            << "a temporary file was left";
    }
}

// Holds the traced child `pid` at the entry of its first positioned write
// into `path` at `offset` or later (the copy over the old file): its system
// calls are traced from here, `start` lets it go on, `atWrite` runs while it
// is held, and then it runs on untraced. The reason when it cannot be
// traced (skip) or ends without such a write (fail), "" when held.
std::string HoldAtWriteInto(pid_t pid, const std::string& path, std::uint64_t offset,
                            const std::function<void()>& start, const std::function<void()>& atWrite,
                            bool& traceable)
{
    traceable = ::ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) == 0;
    if (!traceable) {
        start();
        return std::string("cannot trace the writer: ") + std::strerror(errno);
    }
    int status = 0;
    if (::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0 || ::waitpid(pid, &status, __WALL) != pid)
        return std::string("cannot stop the writer: ") + std::strerror(errno);
    start();
    int deliver = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0 || ::waitpid(pid, &status, __WALL) != pid)
            return std::string("lost the writer: ") + std::strerror(errno);
        deliver = 0;
        if (WIFEXITED(status) || WIFSIGNALED(status))
            return "the writer ended without writing at " + std::to_string(offset) + " into " + path;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            // A stop of the process, or a signal for it, passed on.
            if (status >> 16 == 0)
                deliver = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info call{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call) <= 0)
            return std::string("cannot see the writer's system call: ") + std::strerror(errno);
        const bool positionedWrite = call.entry.nr == SYS_pwritev || call.entry.nr == SYS_pwritev2 ||
                                     call.entry.nr == SYS_pwrite64;
        if (call.op != PTRACE_SYSCALL_INFO_ENTRY || !positionedWrite || call.entry.args[3] < offset)
            continue;
        std::error_code error;
        const auto into = std::filesystem::read_symlink(
            "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(call.entry.args[0]), error);
        if (into != path)
            continue;
        atWrite();
        ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        return "";
    }
}

// Whether `signal` waits, sent but not yet taken, for process `pid`.
bool SignalPending(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("ShdPnd:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    return false;
}

// A terminating signal while the result is copied over the old file waits
// until the copy is synced. The writer is held, by tracing its system calls,
// at a write of the copy (the first, and one halfway, when the file is
// already part new), SIGTERM is sent to it there, and it goes on: the signal
// still ends the run, and the file holds the complete new content.
TEST(InPlaceSave, ASignalWhileCopyingLeavesTheOldOrTheWholeNewFile)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root to make a folder another user may not write, and to trace its writer";
    TempDir root;
    const Bytes old = Pattern(std::size_t{1} << 20, 3);
    const std::string path = InPlaceTarget(root, "out.bmp", old);
    constexpr std::size_t kNewSize = std::size_t{24} << 20;
    const Bytes fresh = Pattern(kNewSize, 4);
    // The writer waits for a line of its standard input before committing.
    const std::string gatePath = root.File("gate");
    ASSERT_EQ(::mkfifo(gatePath.c_str(), 0600), 0);
    for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{kNewSize / 2}}) {
        SCOPED_TRACE("signal at the copy's write at " + std::to_string(at));
        WriteBytes(path, old);
        const int gate = ::open(gatePath.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(gate, 0);
        testing::ProcessOptions options;
        options.user = kNobody;
        options.input = gatePath;
        testing::Process writer({SLOW_OUTPUT_WRITER, path, "automatic", std::to_string(kNewSize), "4"}, options);
        ASSERT_TRUE(writer.WaitForOutput("committing\n", std::chrono::seconds(30))) << writer.Wait().Describe();
        bool pending = false;
        Bytes during;
        bool traceable = false;
        const std::string held = HoldAtWriteInto(
            writer.pid(), path, at, [&] { EXPECT_EQ(::write(gate, "go\n", 3), 3); },
            [&] {
                during = ReadBytes(path);
                writer.Signal(SIGTERM);
                pending = SignalPending(writer.pid(), SIGTERM);
            },
            traceable);
        ::close(gate);
        if (!traceable) {
            writer.Wait();
            GTEST_SKIP() << held;
        }
        ASSERT_EQ(held, "");
        // The signal came while the copy was under way: at its start the file
        // was still old; halfway it was part new.
        EXPECT_TRUE(pending) << "SIGTERM was not waiting for the writer while it copied";
        if (at == 0) {
            EXPECT_EQ(during, old);
        } else {
            EXPECT_GE(during.size(), at);
            EXPECT_TRUE(std::equal(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(at), during.begin()))
                << "the copy had not reached halfway";
        }
        const testing::ProcessResult result = writer.Wait();
        EXPECT_EQ(result.signal, SIGTERM) << result.Describe();
        const Bytes after = ReadBytes(path);
        EXPECT_TRUE(after == fresh) << (after == old ? std::string("the old file")
                                                    : "a mix of " + std::to_string(after.size()) + " bytes");
        EXPECT_EQ(root.Entries(), (std::vector<std::string>{"gate", "out.bmp"}));
    }
}

// While a copy over the old file runs, a terminating signal waits: it is
// held off whichever thread it reaches, ends the program once the copy is
// done, and a watched temporary file is still removed.
TEST(InPlaceSave, TerminatingSignalsWaitForTheCopy)
{
    TempDir folder;
    for (const int signal : {SIGTERM, SIGINT, SIGUSR2, SIGALRM}) {
        SCOPED_TRACE(::strsignal(signal));
        const std::string pending = folder.Write(".qv-pending", Pattern(10));
        int channel[2];
        ASSERT_EQ(::pipe(channel), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            const int folderFd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
            const int slot = RegisterPending(folderFd, ".qv-pending");
            // Another thread, which a signal to the process may reach.
            std::thread other([] { ::usleep(200'000); });
            {
                const TerminatingSignalsHeld held;
                ::kill(::getpid(), signal);
                ::usleep(50'000);
                static constexpr char kDone[] = "copied";
                static_cast<void>(::write(channel[1], kDone, sizeof kDone - 1));
            }
            other.join();
            UnregisterPending(slot);
            ::_exit(0);
        }
        ::close(channel[1]);
        std::string text;
        char chunk[64];
        for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<std::size_t>(got));
        ::close(channel[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(text, "copied") << "ended before the copy was done";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        EXPECT_FALSE(std::filesystem::exists(pending)) << "the watched file was left";
    }
}

// Eight runs saving the same file in place at once take turns: the file
// ends as one run's complete picture, never rows of several, and every run
// reports success.
TEST(InPlaceSave, ConcurrentSavesLeaveOneWholePicture)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root to make a folder another user may not write";
    TempDir root;
    const std::string path = InPlaceTarget(root, "out.bmp", Pattern(100, 9));
    const ino_t inode = StatOf(path).st_ino;
    constexpr int kRuns = 8;
    std::vector<Bytes> pictures;
    for (int i = 0; i < kRuns; ++i)
        pictures.push_back(Pattern((std::size_t{3} << 20) + static_cast<std::size_t>(i) * 4096,
                                   static_cast<std::uint8_t>(20 + i)));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::thread> runs;
        std::vector<std::string> results(kRuns);
        for (int i = 0; i < kRuns; ++i)
            runs.emplace_back([&, i] {
                results[static_cast<std::size_t>(i)] = InChild(
                    [&] {
                        Save(path, pictures[static_cast<std::size_t>(i)]);
                        return std::string("saved");
                    },
                    kNobody);
            });
        for (auto& run : runs)
            run.join();
        for (const std::string& result : results)
            EXPECT_EQ(result, "saved");
        const Bytes after = ReadBytes(path);
        EXPECT_TRUE(std::find(pictures.begin(), pictures.end(), after) != pictures.end())
            << "the file is no run's whole picture (" << after.size() << " bytes)";
        EXPECT_EQ(StatOf(path).st_ino, inode) << "replaced, not written in place";
        EXPECT_EQ(root.Entries(), std::vector<std::string>{"out.bmp"});
    }
}

// The turns shown step by step: one save is held halfway through its copy
// (by tracing its system calls) while a second is started. The second waits
// for the lock, not writing, until the first is let go and done; the file
// then ends as the second's whole picture, not the second's with the rest
// of the first's over it.
TEST(InPlaceSave, ASecondSaveWaitsForACopyUnderWay)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root to make a folder another user may not write, and to trace its writer";
    TempDir root;
    const std::string path = InPlaceTarget(root, "out.bmp", Pattern(100, 9));
    constexpr std::size_t kFirstSize = std::size_t{24} << 20, kSecondSize = std::size_t{20} << 20;
    const std::string gatePath = root.File("gate");
    ASSERT_EQ(::mkfifo(gatePath.c_str(), 0600), 0);
    const int gate = ::open(gatePath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(gate, 0);
    testing::ProcessOptions options;
    options.user = kNobody;
    options.input = gatePath;
    testing::Process first({SLOW_OUTPUT_WRITER, path, "automatic", std::to_string(kFirstSize), "4"}, options);
    ASSERT_TRUE(first.WaitForOutput("committing\n", std::chrono::seconds(30))) << first.Wait().Describe();
    options.input = "";
    std::unique_ptr<testing::Process> second;
    bool secondWaited = false;
    bool traceable = false;
    const std::string held = HoldAtWriteInto(
        first.pid(), path, kFirstSize / 2, [&] { EXPECT_EQ(::write(gate, "go\n", 3), 3); },
        [&] {
            second = std::make_unique<testing::Process>(
                std::vector<std::string>{SLOW_OUTPUT_WRITER, path, "automatic", std::to_string(kSecondSize), "5"},
                options);
            // Until it is seen waiting for the lock, or it has saved.
            const std::string waiting = "/proc/" + std::to_string(second->pid()) + "/syscall";
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < deadline) {
                if (second->WaitForOutput("committed\n", std::chrono::milliseconds(10)))
                    return;
                std::ifstream call(waiting);
                std::string number;
                call >> number;
                if (number == std::to_string(SYS_flock)) {
                    secondWaited = true;
                    return;
                }
            }
        },
        traceable);
    ::close(gate);
    if (!traceable) {
        first.Wait();
        GTEST_SKIP() << held;
    }
    ASSERT_EQ(held, "");
    ASSERT_TRUE(second);
    EXPECT_TRUE(secondWaited) << "the second save did not wait for the copy under way";
    EXPECT_TRUE(first.WaitForOutput("committed\n", std::chrono::seconds(30))) << first.Wait().Describe();
    EXPECT_TRUE(second->WaitForOutput("committed\n", std::chrono::seconds(30))) << second->Wait().Describe();
    first.Signal(SIGTERM);
    second->Signal(SIGTERM);
    first.Wait();
    second->Wait();
    const Bytes after = ReadBytes(path);
    EXPECT_TRUE(after == Pattern(kSecondSize, 5))
        << (after == Pattern(kFirstSize, 4) ? std::string("the first save's picture")
                                            : "a mix of " + std::to_string(after.size()) + " bytes");
    EXPECT_EQ(root.Entries(), (std::vector<std::string>{"gate", "out.bmp"}));
}

// A full disk, where the file lies or where the result is built, is found
// before the old file changes: the save fails naming the file and the
// cause, and the old file stays whole. Small file systems are mounted for
// it in a private mount namespace.
TEST(InPlaceSave, AFullDiskLeavesTheOldFile)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root to mount small file systems";
    const Bytes old = Pattern(300 << 10, 1);
    const Bytes fresh = Pattern(700 << 10, 2);
    const struct {
        const char* name;
        bool fileDiskFull;
        std::string message;
    } cases[] = {
        {"the file's disk is full", true, ": cannot write file (it is left as it was): No space left on device"},
        {"the temporary folder is full", false,
         ": cannot build the new file in the temporary folder TMP (the file is left as it was): No space left on "
         "device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
        const std::filesystem::path files = root / "files";
        const std::filesystem::path temporary = root / "tmp";
        std::filesystem::create_directory(files);
        std::filesystem::create_directory(temporary);
        const std::string path = (files / "out.bmp").string();
        std::string message = c.message;
        if (const std::size_t at = message.find("TMP"); at != std::string::npos)
            message.replace(at, 3, temporary.string());
        const std::string result = InChild([&] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", (c.fileDiskFull ? files : temporary).c_str(), "tmpfs", 0, "size=1m") != 0)
                return std::string("skip: ") + std::strerror(errno);
            if (::chmod(files.c_str(), 0755) != 0 || ::chmod(temporary.c_str(), 01777) != 0)
                return std::string("chmod failed");
            WriteBytes(path, old);
            if (::chmod(path.c_str(), 0666) != 0)
                return std::string("chmod failed");
            // What is left of the small disk: less than the new picture needs.
            WriteBytes(((c.fileDiskFull ? files : temporary) / "filler").string(), Pattern(600 << 10, 7));
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                return std::string("cannot become nobody");
            ::setenv("TMPDIR", temporary.c_str(), 1);
            const std::string failure = MessageOf([&] { Save(path, fresh); }, true);
            std::string outcome = failure == kNoError ? "saved" : "error: " + failure;
            if (ReadBytes(path) != old)
                outcome += "; the old file changed";
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(temporary))
                names.push_back(entry.path().filename().string());
            if (names != (c.fileDiskFull ? std::vector<std::string>{} : std::vector<std::string>{"filler"}))
                outcome += "; the temporary folder holds " + std::to_string(names.size()) + " files";
            return outcome;
        });
        if (result.starts_with("skip: "))
            GTEST_SKIP() << "no private mount namespace here: " << result;
        EXPECT_EQ(result, "error: " + path + message);
    }
}

// ---------------------------------------------------------------- standard output

TEST(FlushStandardOutput, ReportsOutputThatWasLost)
{
    const auto flushInto = [](const char* device) {
        return InChild([device] {
            const int fd = ::open(device, O_WRONLY);
            ::dup2(fd, STDOUT_FILENO);
            std::printf("out.bmp: 4 x 4, built in 0.001 s\n");
            FlushStandardOutput();
            return std::string("flushed");
        });
    };
    EXPECT_EQ(flushInto("/dev/null"), "flushed");
    EXPECT_EQ(flushInto("/dev/full"), "error: standard output: cannot write: No space left on device");
}

}  // namespace
}  // namespace quovist
