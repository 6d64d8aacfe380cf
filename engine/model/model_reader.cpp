#include "model/model_reader.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "error.h"
#include "io/memory_budget.h"
#include "io/system.h"
#include "module.h"

extern char** environ;

namespace quovist {

namespace {

namespace fs = std::filesystem;

// Why the reader gave no answer, or a damaged one: thrown while its answer
// is read, told with the way it ended.
struct BadAnswer {
    std::string what;
};

// A descriptor above the standard three, so that putting the child's
// standard input and output in place cannot overwrite another.
FileDescriptor AboveStandard(FileDescriptor fd)
{
    if (fd.get() > STDERR_FILENO)
        return fd;
    return FileDescriptor(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

// A started reader: ended (killed if need be) and waited for, however the
// program leaves it.
class ReaderProcess {
public:
    ReaderProcess(const fs::path& reader, const std::vector<std::string>& arguments, int input,
                  const std::string& name, unsigned cpuSeconds)
        : cpuSeconds_(cpuSeconds)
    {
        const auto refuse = [&](int error) {
            throw Error(name + ": the model cannot be read: its reader " + reader.string() +
                        " cannot be started (" + Cause(error) + ")");
        };
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            refuse(errno);
        FileDescriptor readEnd(ends[0]), writeEnd(ends[1]);
        answer_ = AboveStandard(std::move(readEnd));
        writeEnd = AboveStandard(std::move(writeEnd));
        const bool hasInput = input >= 0;
        FileDescriptor inputCopy;
        if (input >= 0 && input <= STDERR_FILENO) {
            inputCopy = FileDescriptor(::fcntl(input, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
            input = inputCopy.get();
        }
        if (answer_.get() < 0 || writeEnd.get() < 0 || (hasInput && input < 0))
            refuse(errno);

        std::vector<char*> argv;
        std::string program = reader.string();
        argv.push_back(program.data());
        std::vector<std::string> copies = arguments;
        for (std::string& argument : copies)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
        if (hasInput)
            ::posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
        else
            ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // The program's threads may block signals or have them ignored; the
        // reader starts with none blocked and a broken pipe ending it.
        sigset_t none, reset;
        sigemptyset(&none);
        sigemptyset(&reset);
        sigaddset(&reset, SIGPIPE);
        ::posix_spawnattr_setsigmask(&attributes, &none);
        ::posix_spawnattr_setsigdefault(&attributes, &reset);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int error = ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
        if (error != 0)
            refuse(error);
        // A loop inside Assimp ends at the limit instead of holding the
        // program for ever: SIGXCPU at it, SIGKILL a little later.
        const rlimit limit{cpuSeconds, cpuSeconds + 5};
        ::prlimit(pid_, RLIMIT_CPU, &limit, nullptr);
    }
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;
    ~ReaderProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }

    int answer() const { return answer_.get(); }

    // Ends the reader now: its answer is not wanted.
    void Kill()
    {
        ::kill(pid_, SIGKILL);
        killed_ = true;
    }

    // How it ended, once it has: empty after a plain exit with status 0.
    std::optional<std::string> Ending()
    {
        answer_ = FileDescriptor();
        const int status = Wait();
        // SIGXCPU at the limit; SIGKILL at the hard one, for a reader that
        // went on past the first (the system's clock ticks are coarse).
        if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU ||
                                    (!killed_ && WTERMSIG(status) == SIGKILL && ProcessorSeconds() >= cpuSeconds_)))
            return "more than " + std::to_string(cpuSeconds_) + " s of processor time";
        if (WIFSIGNALED(status) && !(killed_ && WTERMSIG(status) == SIGKILL))
            return std::string(::strsignal(WTERMSIG(status)));
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            return "exit status " + std::to_string(WEXITSTATUS(status));
        return std::nullopt;
    }

private:
    int Wait()
    {
        int status = 0;
        rusage usage{};
        while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        used_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        return status;
    }

    // What the reader took, once it has ended.
    double ProcessorSeconds() const { return used_; }

    unsigned cpuSeconds_;
    double used_ = 0;
    pid_t pid_ = -1;
    bool killed_ = false;
    FileDescriptor answer_;
};

// Reads `out.size()` bytes of the answer, or throws BadAnswer.
void Take(int fd, std::span<std::uint8_t> out)
{
    while (!out.empty()) {
        const ssize_t got = ::read(fd, out.data(), out.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw BadAnswer{"its answer cannot be read: " + Cause(errno)};
        if (got == 0)
            throw BadAnswer{"its answer was cut short"};
        out = out.subspan(static_cast<std::size_t>(got));
    }
}

template <typename T>
T TakeValue(int fd)
{
    T value{};
    Take(fd, {reinterpret_cast<std::uint8_t*>(&value), sizeof value});
    return value;
}

// `count` items of the answer into `items`, grown only as they arrive: a
// count is only believed once its items are there.
template <typename T>
void TakeItems(int fd, std::vector<T>& items, std::uint64_t count)
{
    constexpr std::uint64_t kStep = (std::uint64_t{4} << 20) / sizeof(T);
    items.clear();
    items.reserve(static_cast<std::size_t>(std::min(count, kStep)));
    while (items.size() < count) {
        const std::size_t had = items.size();
        const std::size_t more = static_cast<std::size_t>(std::min(count - had, kStep));
        items.resize(had + more);
        Take(fd, {reinterpret_cast<std::uint8_t*>(items.data() + had), more * sizeof(T)});
    }
}

// The header of an answer: the magic and the tag.
char TakeTag(int fd)
{
    std::array<char, sizeof reader_io::kMagic + 1> start{};
    Take(fd, {reinterpret_cast<std::uint8_t*>(start.data()), start.size()});
    if (!std::equal(std::begin(reader_io::kMagic), std::end(reader_io::kMagic), start.begin()))
        throw BadAnswer{"its answer was damaged"};
    return start.back();
}

void TakeEnd(int fd)
{
    std::uint8_t byte = 0;
    ssize_t got = 0;
    while ((got = ::read(fd, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (got != 0)
        throw BadAnswer{"its answer was longer than it said"};
}

Mesh TakeMesh(int fd, const std::string& name)
{
    static_assert(sizeof(std::array<float, 3>) == 12 && sizeof(std::array<std::uint32_t, 3>) == 12);
    const auto vertices = TakeValue<std::uint64_t>(fd);
    const auto triangles = TakeValue<std::uint64_t>(fd);
    if (vertices > UINT32_MAX || triangles == 0 || triangles > (std::uint64_t{1} << 40))
        throw BadAnswer{"its answer was damaged"};
    RequireMemory(name, 12 * (vertices + triangles), "the model");
    Mesh mesh;
    TakeItems(fd, mesh.vertices, vertices);
    TakeItems(fd, mesh.triangles, triangles);
    for (const auto& vertex : mesh.vertices)
        for (const float coordinate : vertex)
            if (!std::isfinite(coordinate))
                throw BadAnswer{"its answer was damaged: a vertex that is not a finite number"};
    for (const auto& triangle : mesh.triangles)
        for (const std::uint32_t index : triangle)
            if (index >= vertices)
                throw BadAnswer{"its answer was damaged: a triangle refers to vertex " + std::to_string(index) +
                                " of " + std::to_string(vertices)};
    return mesh;
}

std::string TakeRefusal(int fd, const std::string& name)
{
    const auto length = TakeValue<std::uint32_t>(fd);
    if (length == 0 || length > reader_io::kLongestRefusal)
        throw BadAnswer{"its answer was damaged"};
    std::string message(length, '\0');
    Take(fd, {reinterpret_cast<std::uint8_t*>(message.data()), message.size()});
    // Every refusal names the model.
    return message.find(name) == std::string::npos ? name + ": " + message : message;
}

[[noreturn]] void ReaderFailed(const std::string& name, const std::string& how)
{
    throw Error(name + ": the model cannot be read: its reader failed on it (" + how + ")");
}

// Runs the reader and takes its answer with `take`; a failure of the reader
// wins over what it sent, which a crash may have cut short.
template <typename Take>
auto Ask(const fs::path& reader, const std::vector<std::string>& arguments, int input, const std::string& name,
         unsigned cpuSeconds, Take take)
{
    ReaderProcess process(reader, arguments, input, name, cpuSeconds);
    std::optional<BadAnswer> bad;
    std::optional<decltype(take(process.answer()))> answer;
    try {
        answer = take(process.answer());
        TakeEnd(process.answer());
    } catch (const BadAnswer& failure) {
        bad = failure;
        process.Kill();
    }
    if (const std::optional<std::string> ending = process.Ending())
        ReaderFailed(name, *ending);
    if (bad)
        ReaderFailed(name, bad->what);
    return std::move(*answer);
}

// A copy of the model in memory that the reader can read at random, for a
// model that is no file read in place (standard input from a pipe, say).
FileDescriptor CopyForReader(ByteSource& source)
{
    const auto refuse = [&](int error) {
        throw Error(source.name() + ": the model cannot be handed to its reader: " + Cause(error));
    };
    FileDescriptor copy(::memfd_create("quovist-model", MFD_CLOEXEC));
    if (copy.get() < 0)
        refuse(errno);
    std::vector<std::uint8_t> chunk(std::size_t{1} << 20);
    for (std::uint64_t offset = 0;;) {
        const std::size_t got = source.ReadAt(offset, chunk);
        if (got == 0)
            break;
        for (std::size_t done = 0; done < got;) {
            const ssize_t wrote = ::pwrite(copy.get(), chunk.data() + done, got - done,
                                           static_cast<off_t>(offset + done));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote < 0)
                refuse(errno);
            done += static_cast<std::size_t>(wrote);
        }
        offset += got;
    }
    return copy;
}

}  // namespace

fs::path ModelReaderPath() { return ModuleFolder() / "quovist-model-reader"; }

unsigned ReaderCpuSeconds(std::uint64_t bytes)
{
    return static_cast<unsigned>(std::min<std::uint64_t>(30 + bytes / (std::uint64_t{1} << 20), 86400));
}

Mesh ReadModelApart(ByteSource& source, const ModelKind& kind, const fs::path& reader,
                    std::optional<unsigned> cpuSeconds)
{
    const std::string& name = source.name();
    FileDescriptor copy;
    int fd = -1;
    std::uint64_t start = 0;
    if (const std::optional<ByteSource::FilePlace> place = source.place()) {
        fd = place->fd;
        start = place->start;
    } else {
        copy = CopyForReader(source);
        fd = copy.get();
    }
    const std::vector<std::string> arguments = {reader_io::kModel, std::to_string(::getpid()), kind.hint,
                                                kind.description, std::to_string(start),
                                                std::to_string(source.size()), name};
    std::optional<std::string> refusal;
    Mesh mesh = Ask(reader, arguments, fd, name, cpuSeconds.value_or(ReaderCpuSeconds(source.size())), [&](int answer) {
        const char tag = TakeTag(answer);
        if (tag == reader_io::kRefusal) {
            refusal = TakeRefusal(answer, name);
            return Mesh{};
        }
        if (tag != reader_io::kTriangles)
            throw BadAnswer{"its answer was damaged"};
        return TakeMesh(answer, name);
    });
    if (refusal)
        throw Error(*refusal);
    return mesh;
}

bool ReaderKnowsExtension(const std::string& extension, const std::string& name, const fs::path& reader)
{
    static std::mutex guard;
    static std::map<std::string, bool> known;
    {
        const std::lock_guard lock(guard);
        if (const auto found = known.find(extension); found != known.end())
            return found->second;
    }
    const bool reads = Ask(reader, {reader_io::kExtension, std::to_string(::getpid()), extension}, -1, name,
                           ReaderCpuSeconds(0), [](int answer) {
                               const char tag = TakeTag(answer);
                               if (tag != reader_io::kKnown && tag != reader_io::kUnknown)
                                   throw BadAnswer{"its answer was damaged"};
                               return tag == reader_io::kKnown;
                           });
    const std::lock_guard lock(guard);
    known.emplace(extension, reads);
    return reads;
}

}  // namespace quovist
