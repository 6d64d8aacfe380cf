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
    std::atomic<int> folder{-1};
    char name[32] = {};
};

constexpr std::array kCleanupSignals = {SIGINT, SIGTERM, SIGHUP};
std::array<PendingFile, 16> gPending;
std::mutex gPendingMutex;
int gPendingCount = 0;
std::array<struct sigaction, kCleanupSignals.size()> gPrevious{};
std::array<bool, kCleanupSignals.size()> gInstalled{};

extern "C" void RemovePendingFiles(int signal)
{
    const int savedErrno = errno;
    for (PendingFile& file : gPending) {
        const int folder = file.folder.load();
        if (folder >= 0)
            ::unlinkat(folder, file.name, 0);
    }
    for (std::size_t i = 0; i < kCleanupSignals.size(); ++i)
        if (kCleanupSignals[i] == signal)
            ::sigaction(signal, &gPrevious[i], nullptr);
    // Delivered again once this handler returns, now to the previous handler.
    ::raise(signal);
    errno = savedErrno;
}

}  // namespace

int RegisterPending(int folder, const std::string& name)
{
    const std::lock_guard lock(gPendingMutex);
    for (std::size_t slot = 0; slot < gPending.size(); ++slot) {
        PendingFile& file = gPending[slot];
        if (file.folder.load() >= 0)
            continue;
        std::memcpy(file.name, name.c_str(), name.size() + 1);
        file.folder.store(folder);
        if (gPendingCount++ == 0) {
            for (std::size_t i = 0; i < kCleanupSignals.size(); ++i) {
                struct sigaction current {};
                ::sigaction(kCleanupSignals[i], nullptr, &current);
                // An ignored signal ends nothing, so there is nothing to clean.
                gInstalled[i] = current.sa_handler != SIG_IGN;
                if (!gInstalled[i])
                    continue;
                struct sigaction handler {};
                handler.sa_handler = RemovePendingFiles;
                ::sigfillset(&handler.sa_mask);
                ::sigaction(kCleanupSignals[i], &handler, &gPrevious[i]);
            }
        }
        return static_cast<int>(slot);
    }
    return -1;
}

void UnregisterPending(int slot)
{
    if (slot < 0)
        return;
    const std::lock_guard lock(gPendingMutex);
    gPending[static_cast<std::size_t>(slot)].folder.store(-1);
    if (--gPendingCount == 0) {
        for (std::size_t i = 0; i < kCleanupSignals.size(); ++i)
            if (gInstalled[i])
                ::sigaction(kCleanupSignals[i], &gPrevious[i], nullptr);
    }
}

}  // namespace quovist
