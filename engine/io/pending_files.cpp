/*
 * A fixed table of watched files, changed under a mutex, is read by a signal handler that takes no
 * lock, so the two sides meet through atomics. The handlers are installed while files are watched
 * or holds live, and given back once both counts are zero. During a hold the handler just marks
 * the signal, and the end of the last hold raises what was marked.
 */
#include "io/pending_files.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace quovist {

namespace {

struct PendingFile {
    // Negative marks a free slot; the handler reads `name` only after seeing a folder here.
    std::atomic<int> folder{-1};
    char name[32] = {};
};

std::array<PendingFile, 16> gPending;
std::mutex gMutex;  // guards the counts and the dispositions below
int gPendingCount = 0;
int gHeldCount = 0;
std::atomic<bool> gHolding{false};
std::array<std::atomic<bool>, NSIG> gDeferred{};
std::array<struct sigaction, NSIG> gPrevious{};
std::array<bool, NSIG> gInstalled{};
bool gTakenOver = false;

void RemoveWatchedFiles()
{
    for (PendingFile& file : gPending) {
        const int folder = file.folder.load();
        if (folder >= 0)
            ::unlinkat(folder, file.name, 0);
    }
}

extern "C" void OnTerminatingSignal(int signal)
{
    if (gHolding.load()) {
        gDeferred[static_cast<std::size_t>(signal)].store(true);
        return;
    }
    // The interrupted code may be about to read errno, which the calls below can change.
    const int savedErrno = errno;
    RemoveWatchedFiles();
    ::sigaction(signal, &gPrevious[static_cast<std::size_t>(signal)], nullptr);
    // Delivered again once this handler returns, now with its default action.
    ::raise(signal);
    errno = savedErrno;
}

// Takes over the terminating signals left at their default action, or gives
// them back, as the counts ask. Called with gMutex held.
void UpdateHandlers()
{
    const bool wanted = gPendingCount > 0 || gHeldCount > 0;
    if (wanted == gTakenOver)
        return;
    gTakenOver = wanted;
    for (const int signal : TerminatingSignals()) {
        const auto i = static_cast<std::size_t>(signal);
        if (wanted) {
            struct sigaction current {};
            ::sigaction(signal, nullptr, &current);
            // sa_handler is meaningful only without SA_SIGINFO, so the flag is tested first.
            gInstalled[i] = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
            if (!gInstalled[i])
                continue;
            struct sigaction handler {};
            // With every signal masked, the one raised inside the handler stays pending until it
            // returns.
            handler.sa_handler = OnTerminatingSignal;
            ::sigfillset(&handler.sa_mask);
            ::sigaction(signal, &handler, &gPrevious[i]);
        } else if (gInstalled[i]) {
            gInstalled[i] = false;
            // Given back only if nobody has set another handler meanwhile.
            struct sigaction current {};
            ::sigaction(signal, nullptr, &current);
            if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == OnTerminatingSignal)
                ::sigaction(signal, &gPrevious[i], nullptr);
        }
    }
}

}  // namespace

const std::vector<int>& TerminatingSignals()
{
    static const std::vector<int> signals = [] {
        std::vector<int> list = {SIGHUP,    SIGINT,  SIGQUIT, SIGABRT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                 SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
        // SIGRTMIN and SIGRTMAX may be run-time values, so the list is built on first use.
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
            list.push_back(signal);
        return list;
    }();
    return signals;
}

// `name` must have at most 31 characters, to fit its slot with the terminating zero.
int RegisterPending(int folder, const std::string& name)
{
    const std::lock_guard lock(gMutex);
    for (std::size_t slot = 0; slot < gPending.size(); ++slot) {
        PendingFile& file = gPending[slot];
        if (file.folder.load() >= 0)
            continue;
        std::memcpy(file.name, name.c_str(), name.size() + 1);
        // Stored after the name, so that a signal arriving between the two finds the slot free
        // rather than a half-written name.
        file.folder.store(folder);
        ++gPendingCount;
        UpdateHandlers();
        return static_cast<int>(slot);
    }
    return -1;
}

void UnregisterPending(int slot)
{
    if (slot < 0)
        return;
    const std::lock_guard lock(gMutex);
    gPending[static_cast<std::size_t>(slot)].folder.store(-1);
    --gPendingCount;
    UpdateHandlers();
}

TerminatingSignalsHeld::TerminatingSignalsHeld()
{
    const std::lock_guard lock(gMutex);
    // Set before the handlers go in, so that the first signal they catch is already held off.
    if (gHeldCount++ == 0)
        gHolding.store(true);
    UpdateHandlers();
}

TerminatingSignalsHeld::~TerminatingSignalsHeld()
{
    std::unique_lock lock(gMutex);
    if (--gHeldCount != 0)
        return;
    // Cleared before the raises below, or a handler still in place would only note those signals
    // again.
    gHolding.store(false);
    UpdateHandlers();
    lock.unlock();
    // What came meanwhile ends the program now, removing watched files
    // where a handler is still in place.
    for (const int signal : TerminatingSignals())
        if (gDeferred[static_cast<std::size_t>(signal)].exchange(false))
            ::raise(signal);
}

}  // namespace quovist
