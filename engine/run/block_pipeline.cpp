#include "run/block_pipeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "io/system.h"

namespace quovist {

// Two blocks a thread, one more for the writer: a thread that finishes its
// block finds a slot free while the writer is still busy, and the others can
// build on for a while when one is kept from its core holding the block the
// writer waits for.
unsigned SlotsFor(unsigned threads) { return threads <= 1 ? 1 : 2 * threads + 1; }

namespace {

// The state of one run, under one mutex: which block is read, built and
// written next, which slot holds which block, and the first failure.
class BlockRun {
public:
    BlockRun(std::uint32_t blocks, unsigned slots, BlockStages& stages)
        : stages_(stages), slots_(std::max(1u, slots)), limit_(blocks), held_(slots_, kNone), built_(slots_, kNone),
          slotOf_(slots_, 0)
    {
    }

    void Run(unsigned threads)
    {
        // However the writing ends, the other threads are stopped and joined
        // before this returns or throws: none is left waiting, and none
        // touches a slot once the caller has them back.
        struct Join {
            BlockRun& run;
            ~Join()
            {
                run.Stop();
                run.workers_.clear();
            }
        } join{*this};
        most_ = std::max(1u, threads);
        workers_.reserve(most_ - 1);
        WriteInOrder();
    }

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    // The calling thread: writes each block once it is built, and in the
    // meantime reads and builds blocks like the others.
    void WriteInOrder()
    {
        std::unique_lock lock(mutex_);
        while (write_ < limit_) {
            if (StartWanted(lock))
                continue;
            const unsigned slot = slotOf_[write_ % slots_];
            if (built_[slot] == write_) {
                lock.unlock();
                stages_.Write(write_, slot);
                lock.lock();
                built_[slot] = kNone;
                held_[slot] = kNone;
                ++write_;
                // Its slot is free for another block. Threads kept waiting
                // by a slow writer are woken once half the slots are free,
                // not at each: they then read a few blocks for each time they
                // are woken, which costs more than a block.
                if (!reading_ && workersWaiting_ > wakesPending_ && read_ - write_ <= slots_ / 2)
                    WakeWorker();
                continue;
            }
            // Nothing to write: it builds what is read, or reads.
            if (Unclaimed() > 0) {
                Build(lock, 0);
                continue;
            }
            if (CanRead()) {
                Read(lock);
                continue;
            }
            writerWaiting_ = true;
            writerCv_.wait(lock);
            writerWaiting_ = false;
            writerWoken_ = false;
        }
        if (error_)
            std::rethrow_exception(error_);
    }

    void Work(unsigned thread)
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stop_)
                return;
            // Reading first: the one thread that reads goes on reading
            // while the others build, so that reading, one block at a time,
            // never waits for a thread to be woken.
            if (CanRead()) {
                Read(lock);
                continue;
            }
            if (Unclaimed() > 0) {
                Build(lock, thread);
                continue;
            }
            if (read_ >= limit_ && Awaiting() == 0)
                return;  // every block is read and taken
            ++workersWaiting_;
            workCv_.wait(lock);
            --workersWaiting_;
            if (wakesPending_ > 0)
                --wakesPending_;
        }
    }

    // Threads are started when blocks wait that no thread is free to take,
    // not all at the start: starting one costs as much as building a few
    // blocks, and a run that reading or writing holds up has no use for
    // more. True when one was started; called and left with the lock held.
    bool StartWanted(std::unique_lock<std::mutex>& lock)
    {
        if (wanted_ <= workers_.size() + 1)
            return false;
        const auto thread = static_cast<unsigned>(workers_.size() + 1);
        lock.unlock();
        bool started = true;
        try {
            workers_.emplace_back([this, thread] { Work(thread); });
        } catch (const std::system_error&) {
            started = false;  // no more threads to be had: the run goes on with those it has
        }
        lock.lock();
        if (!started)
            most_ = wanted_ = thread;
        return started;
    }

    // Nobody is reading, a block to read is left, and its slot is free.
    bool CanRead() const { return !reading_ && read_ < limit_ && read_ - write_ < slots_; }

    // Blocks read and not yet taken to be built. Reads go one at a time and
    // in order, so all before read_ are done but the one being read.
    std::uint32_t Awaiting() const
    {
        const std::uint32_t read = std::min(read_ - (reading_ ? 1u : 0u), limit_);
        return read > buildNext_ ? read - buildNext_ : 0;
    }

    // Of those, the ones no thread now being woken is to take.
    std::uint32_t Unclaimed() const
    {
        const std::uint32_t promised = wakesPending_ + (writerWoken_ ? 1 : 0);
        const std::uint32_t awaiting = Awaiting();
        return awaiting > promised ? awaiting - promised : 0;
    }

    void WakeWorker()
    {
        ++wakesPending_;
        workCv_.notify_one();
    }

    // Reads the next block; called and left with the lock held. A thread
    // asleep is woken to build it, so that this one reads on: reading is one
    // block at a time, and waking a thread to read the next would keep every
    // other from reading for as long as the wake takes, which on some
    // machines is as long as building a block.
    void Read(std::unique_lock<std::mutex>& lock)
    {
        const std::uint32_t block = read_++;
        // The lowest slot free: a run that needs few slots touches few.
        const auto free = std::find(held_.begin(), held_.end(), kNone);
        const auto slot = static_cast<unsigned>(free - held_.begin());
        *free = block;
        slotOf_[block % slots_] = slot;
        reading_ = true;
        lock.unlock();
        std::exception_ptr failure;
        try {
            stages_.Read(block, slot);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        reading_ = false;
        if (failure) {
            Fail(block, failure);
            return;
        }
        // Each thread building takes another block when it is done; a
        // thread is woken only for blocks more than those, as a wake costs
        // the reader too.
        if (Unclaimed() <= building_)
            return;
        if (workersWaiting_ > wakesPending_) {
            WakeWorker();
        } else if (writerWaiting_ && !writerWoken_) {
            writerWoken_ = true;
            writerCv_.notify_one();
        } else if (wanted_ < most_) {
            ++wanted_;  // the calling thread starts it, when it next looks
        }
    }

    // Builds the oldest block read and not yet taken; called and left with
    // the lock held.
    void Build(std::unique_lock<std::mutex>& lock, unsigned thread)
    {
        const std::uint32_t block = buildNext_++;
        const unsigned slot = slotOf_[block % slots_];
        ++building_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            stages_.Build(block, slot, thread);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        --building_;
        if (failure) {
            Fail(block, failure);
            return;
        }
        built_[slot] = block;
        if (block == write_ && writerWaiting_)
            writerCv_.notify_one();
    }

    // Nothing from `block` on is written; the earliest failure is the one
    // thrown, as it would be were the blocks done one after another.
    void Fail(std::uint32_t block, std::exception_ptr failure)
    {
        if (block < limit_) {
            limit_ = block;
            error_ = std::move(failure);
        }
        writerCv_.notify_one();
        workCv_.notify_all();
    }

    void Stop()
    {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        workCv_.notify_all();
    }

    BlockStages& stages_;
    const unsigned slots_;
    std::vector<std::jthread> workers_;  // started and joined by the calling thread alone
    unsigned most_ = 1;                  // threads the run may have, the calling one too
    unsigned wanted_ = 1;                // threads asked for so far
    std::mutex mutex_;
    std::condition_variable writerCv_;  // the calling thread: its next block is built, or it may claim one
    std::condition_variable workCv_;    // the others: a block may be claimed, or the run ends
    std::uint32_t limit_;               // blocks to write: all of them, or those before a failure
    std::uint32_t read_ = 0;            // the next block to read
    std::uint32_t buildNext_ = 0;       // the next block to build
    std::uint32_t write_ = 0;           // the next block to write
    bool reading_ = false;
    bool stop_ = false;
    bool writerWaiting_ = false;
    bool writerWoken_ = false;          // woken to build a block just read
    unsigned workersWaiting_ = 0;
    unsigned wakesPending_ = 0;         // waiting threads woken and not yet up
    unsigned building_ = 0;             // threads building a block now
    std::vector<std::uint32_t> held_;   // per slot: the block read into it until it is written, or kNone
    std::vector<std::uint32_t> built_;  // per slot: the block built in it, or kNone
    std::vector<unsigned> slotOf_;      // the slot of each block under way, k at k % slots_ (no more are)
    std::exception_ptr error_;
};

// The running tasks from /proc/loadavg ("0.52 0.58 0.59 3/612 12345": 3).
unsigned RunningTasks()
{
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    char text[128] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return 1;
    const char* field = text;
    for (int i = 0; i < 3 && field != nullptr; ++i) {
        field = std::strchr(field, ' ');
        if (field != nullptr)
            ++field;
    }
    if (field == nullptr)
        return 1;
    const long running = std::strtol(field, nullptr, 10);
    return running > 0 ? static_cast<unsigned>(std::min<long>(running, 1 << 20)) : 1;
}

// Below this many output pixels, threads cost more than they save; above it,
// each thread past the second wants about as many to pay for starting it
// and for the wakes of its blocks (on a virtual machine a start took 60 to
// 130 us and a wake 15 us, and a million pixels are built in a quarter of a
// millisecond).
constexpr std::uint64_t kThreadedFrom = std::uint64_t{1} << 22;
constexpr std::uint64_t kPixelsPerThread = std::uint64_t{1} << 22;

}  // namespace

void RunBlocks(std::uint32_t blocks, unsigned threads, unsigned slots, BlockStages& stages)
{
    if (blocks == 0)
        return;
    BlockRun(blocks, slots, stages).Run(std::clamp(threads, 1u, blocks));
}

CoreCount CurrentCores()
{
    CoreCount cores;
    cores.allowed = AllowedCores();
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    cores.online = std::max<unsigned>(cores.allowed, online > 0 ? static_cast<unsigned>(online) : 1);
    cores.running = RunningTasks();
    return cores;
}

unsigned FreeCores(const CoreCount& cores)
{
    const std::uint64_t allowed = std::max(1u, cores.allowed);
    const std::uint64_t online = std::max<std::uint64_t>(allowed, cores.online);
    // The other running tasks (the count includes the thread that reads it)
    // fill the cores this process may not use first, as the scheduler
    // spreads them; what is left over takes cores of this process's. Were
    // they pinned to those cores, a thread too many costs little: it only
    // shares a core, and no thread waits for it but the writer, for the
    // block it holds.
    const std::uint64_t others = cores.running > 0 ? cores.running - 1 : 0;
    const std::uint64_t taken = others > online - allowed ? others - (online - allowed) : 0;
    return static_cast<unsigned>(taken >= allowed ? 1 : allowed - taken);
}

unsigned ChooseThreads(std::uint64_t pixels, const CoreCount& cores)
{
    if (pixels < kThreadedFrom)
        return 1;
    // Two from the start: on two cores a second thread pays for itself at
    // once, building while the first writes.
    const std::uint64_t wanted = std::max<std::uint64_t>(pixels / kPixelsPerThread, 2);
    return static_cast<unsigned>(std::min<std::uint64_t>(wanted, FreeCores(cores)));
}

}  // namespace quovist
