/*
 * Starts a child with its own folders, environment and limits, and gathers its output through two
 * pipes. The constructor prepares everything, forks and execs; after that the parent reads in
 * rounds of poll, either until some text appears or until both pipes close. One deadline, counted
 * from construction, bounds all the reading. Waiting reaps the child and hands over the collected
 * result, so it can be done once; the destructor kills and reaps a child that was not waited for.
 */
#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace quovist::testing {

std::string ProcessResult::Describe() const
{
    // The time limit is tested first, because a child killed for it also carries a signal.
    std::string what = timedOut ? "hung and was killed"
                       : exited ? "exited with " + std::to_string(exitCode)
                                : "was killed by signal " + std::to_string(signal);
    return what + "\n--- stdout:\n" + out + "--- stderr:\n" + err;
}

namespace {

// The parent's environment with `changes` ("NAME=value") put in.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        const std::string_view name = text.substr(0, text.find('='));
        // The '=' after the name must match too, so a change to HOME replaces HOME=/a but leaves
        // HOMEPAGE=/a alone.
        const bool replaced = std::any_of(changes.begin(), changes.end(), [&](const std::string& change) {
            return change.size() > name.size() && change.compare(0, name.size(), name) == 0 &&
                   change[name.size()] == '=';
        });
        if (!replaced)
            environment.emplace_back(text);
    }
    // A later change of a name wins over an earlier one (a test's own TMPDIR
    // over the private one).
    for (auto change = changes.begin(); change != changes.end(); ++change) {
        // Keeps the '=' in the prefix, so that only a later change of exactly this name drops this
        // one.
        const std::string_view name = std::string_view(*change).substr(0, change->find('=') + 1);
        if (std::none_of(change + 1, changes.end(), [&](const std::string& later) { return later.starts_with(name); }))
            environment.push_back(*change);
    }
    return environment;
}

// Makes one read, called when poll reports the descriptor. At end of file or on an error it closes
// `fd` and sets it to -1, which marks the stream as finished; an interrupted read leaves it open
// for the next round.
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

Process::Process(const std::vector<std::string>& arguments, const ProcessOptions& options)
    : private_(std::make_unique<TempDir>()), deadline_(std::chrono::steady_clock::now() + options.timeout)
{
    const std::filesystem::path home = private_->path();
    std::filesystem::create_directory(home / "config");
    std::filesystem::create_directory(home / "tmp");
    // The folders belong to the user running the tests, so a child under another user could not
    // write to them without this.
    if (options.user) {
        for (const auto& folder : {home, home / "config", home / "tmp"})
            if (::chown(folder.c_str(), *options.user, *options.user) != 0)
                throw std::system_error(errno, std::generic_category(), "chown " + folder.string());
    }
    std::vector<std::string> changes{"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                     "TMPDIR=" + (home / "tmp").string()};
    // The caller's entries go last, so they win over the private folders.
    changes.insert(changes.end(), options.environment.begin(), options.environment.end());
    const std::vector<std::string> environment = ChildEnvironment(changes);
    const std::string folder = options.folder.empty() ? home.string() : options.folder;
    const std::string input = options.input.empty() ? "/dev/null" : options.input;

    // Everything the child needs is made before fork: after it, in a test
    // with threads, only async-signal-safe calls are allowed.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the pipe ends out of the program and out of other children, where a
    // stray write end would hold back end of file. The copies dup2 makes in the child do not
    // inherit the flag.
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (pid_ == 0) {
        // Opened before chdir and before the change of user, so a relative path starts from the
        // parent's working folder and the parent's rights apply.
        const int in = ::open(input.c_str(), O_RDONLY);
        if (in < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(outPipe[1], STDOUT_FILENO) < 0 ||
            ::dup2(errPipe[1], STDERR_FILENO) < 0 || ::chdir(folder.c_str()) != 0)
            ::_exit(127);
        if (options.closedInput)
            ::close(STDIN_FILENO);
        // Groups first and the user last: once setuid has given up root, the other two calls would
        // be refused.
        if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(*options.user) != 0 ||
                             ::setuid(*options.user) != 0))
            ::_exit(127);
        if (options.addressSpaceBytes) {
            const rlimit limit{*options.addressSpaceBytes, *options.addressSpaceBytes};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        // Signals the test run ignores or blocks would otherwise stay so,
        // and a signal that dumps core writes none.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // SIGKILL and SIGSTOP are left out because their handling cannot be changed.
        for (int signal = 1; signal < NSIG; ++signal)
            if (signal != SIGKILL && signal != SIGSTOP)
                ::signal(signal, SIG_DFL);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // Must follow the loop above, which would set SIGXFSZ back to its default. An ignored
        // signal stays ignored across execve.
        if (options.fileSizeBytes) {
            const rlimit limit{*options.fileSizeBytes, *options.fileSizeBytes};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_IGN);
        }
        if (options.cpuSeconds) {
            // SIGXCPU comes at the first limit; a child that survives it is killed outright one
            // second of CPU time later.
            const rlimit limit{*options.cpuSeconds, *options.cpuSeconds + 1};
            ::setrlimit(RLIMIT_CPU, &limit);
        }
        ::execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. The text goes into the stderr pipe, so the test sees it
        // next to exit code 127. execve does not search PATH, so the first argument must be a
        // path.
        static constexpr char kFailed[] = "execve failed\n";
        static_cast<void>(::write(STDERR_FILENO, kFailed, sizeof kFailed - 1));
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent has closed its write ends, so end of file arrives once the child's side has
    // closed them.
    out_ = outPipe[0];
    err_ = errPipe[0];
}

Process::~Process()
{
    // Wait() sets pid_ to -1, so a child already reaped is not signalled here; its number may
    // belong to another process by then.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (const int fd : {out_, err_})
        if (fd >= 0)
            ::close(fd);
}

bool Process::Collect(std::chrono::steady_clock::time_point deadline)
{
    if (out_ < 0 && err_ < 0)
        return false;
    // Whole milliseconds, rounded down, so less than one left counts as time up.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    // poll skips a negative descriptor and leaves its revents 0, so a closed pipe needs no special
    // case.
    pollfd polls[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    // Waits at most a second a round. A round that times out or is interrupted reads nothing and
    // still returns true; the caller's loop then checks the deadline again.
    if (::poll(polls, 2, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 && errno != EINTR)
        throw std::system_error(errno, std::generic_category(), "poll");
    if (polls[0].revents != 0)
        ReadAvailable(out_, result_.out);
    if (polls[1].revents != 0)
        ReadAvailable(err_, result_.err);
    return true;
}

bool Process::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout)
{
    // The caller's timeout can shorten the child's overall time limit but not extend it.
    const auto deadline = std::min(deadline_, std::chrono::steady_clock::now() + timeout);
    // Searches everything collected so far, so text split over two reads is found, and text that
    // came earlier counts at once.
    while (result_.out.find(text) == std::string::npos)
        if (!Collect(deadline))
            return false;
    return true;
}

void Process::Signal(int signal) const
{
    if (pid_ > 0)
        ::kill(pid_, signal);
}

ProcessResult Process::Wait()
{
    if (pid_ <= 0)
        throw std::logic_error("Process waited for twice");
    while (Collect(deadline_)) {
    }
    // The loop stops when both pipes are closed or the deadline passes, so a pipe still open here
    // means the time ran out.
    if (out_ >= 0 || err_ >= 0) {
        result_.timedOut = true;
        ::kill(pid_, SIGKILL);
    }
    int status = 0;
    // wait4 gives the usage of this one child, where getrusage would add up all the children
    // reaped so far.
    rusage usage{};
    while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // From here on Signal() does nothing, a second Wait() throws, and the destructor has no child
    // to kill.
    pid_ = -1;
    // Linux gives ru_maxrss in kilobytes.
    result_.peakKilobytes = static_cast<std::uint64_t>(usage.ru_maxrss);
    result_.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // A child that ends by itself just as the time runs out still counts as timed out, although
    // its exit code is kept.
    result_.exited = WIFEXITED(status) && !result_.timedOut;
    result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return std::move(result_);
}

ProcessResult RunProcess(const std::vector<std::string>& arguments, const ProcessOptions& options)
{
    return Process(arguments, options).Wait();
}

bool WritesInto(pid_t pid, const std::filesystem::path& folder)
{
    std::error_code error;
    // When the folder cannot be read, for instance because the process is gone, the iterator
    // starts at its end and the answer is false.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        // A descriptor may close between listing and reading its link, so a failed read is passed
        // over. The added slash keeps /tmp/ab/x from counting as inside /tmp/a.
        if (!error && target.string().starts_with(folder.string() + "/"))
            return true;
    }
    return false;
}

std::filesystem::path CliPath() { return QUOVIST_CLI_PATH; }

ProcessResult RunCli(const std::vector<std::string>& arguments, const ProcessOptions& options)
{
    std::vector<std::string> command{CliPath().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProcess(command, options);
}

}  // namespace quovist::testing
