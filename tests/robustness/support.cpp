/*
 * Runs a command as a child process with captured output and a time limit, and gives tests scratch
 * folders and whole-file reads and writes. RunCli puts the tool's path before the arguments and
 * hands them to RunProcess, which forks, drains both output pipes until they close or the deadline
 * passes, then reaps the child and turns its wait status into a ProcessResult. Failures to set up
 * the child in the parent are thrown, while what becomes of the child is reported in the result
 * for the test to judge.
 */
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

namespace quovist::testing {

std::filesystem::path CliPath() { return QUOVIST_CLI_PATH; }
std::filesystem::path DataFolder() { return QUOVIST_TEST_DATA; }

TemporaryFolder::TemporaryFolder()
{
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string that
    // ends in them.
    std::string pattern = ::testing::TempDir() + "quovist-robustness.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    // Give back any permission a test took away, so that the folder can go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TemporaryFolder::Entries() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets a test compare the names with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string ProcessResult::Describe() const
{
    // The time limit is tested first, because a child killed at the deadline also has a signal
    // number and would otherwise read as an ordinary crash.
    std::string what = timedOut ? "hung and was killed"
                       : exited ? "exited with " + std::to_string(exitCode)
                                : "was killed by signal " + std::to_string(signal);
    return what + "\n--- stdout:\n" + out + "--- stderr:\n" + err;
}

namespace {

// Does one read per call. End of file or an error closes the descriptor and sets it to -1, which
// poll() skips and the caller's loop takes as finished; an interrupted read leaves it open for the
// next round.
void ReadAvailable(int& fd, std::string& into)
{
    char chunk[4096];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
        into.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& arguments, const ProcessLimits& limits)
{
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the new program. The copies dup2 makes do
    // not inherit the flag, so its stdout and stderr stay open.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // execv needs the closing null. The pointers borrow from `arguments`, whose first element must
    // be the program's path, as execv does not search PATH.
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        // Set in the child only, so the test process keeps its own limit; it carries over into the
        // program through exec.
        if (limits.addressSpaceBytes) {
            const rlimit limit{*limits.addressSpaceBytes, *limits.addressSpaceBytes};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::execv(argv[0], argv.data());
        // stderr is the pipe by now, so the reason ends up in result.err with exit code 127. _exit
        // keeps the child from running the test process's exit handlers.
        std::perror("execv");
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    ProcessResult result;
    int fds[2] = {outPipe[0], errPipe[0]};
    const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
    // Both pipes are drained together, since a child blocked on a full stderr pipe would never
    // finish its stdout. End of file arrives only because the parent closed its own write ends
    // above.
    while (fds[0] >= 0 || fds[1] >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd polls[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        // Each wait is at most a second, so even a very long timeout fits poll's int. After an
        // interruption revents is still 0, and the loop just works out the remaining time again.
        if (::poll(polls, 2, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 && errno != EINTR)
            break;
        // Tests for any event, not just POLLIN: a hang-up without data must also reach the read
        // that closes the descriptor.
        if (polls[0].revents != 0)
            ReadAvailable(fds[0], result.out);
        if (polls[1].revents != 0)
            ReadAvailable(fds[1], result.err);
    }
    for (const int fd : fds)
        if (fd >= 0)
            ::close(fd);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A timeout outranks a normal exit that slips in just before the kill. A child killed at the
    // deadline gives timedOut true, exitCode -1 and signal 9.
    result.exited = WIFEXITED(status) && !result.timedOut;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

ProcessResult RunCli(const std::vector<std::string>& arguments, const ProcessLimits& limits)
{
    std::vector<std::string> command{CliPath().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProcess(command, limits);
}

}  // namespace quovist::testing
