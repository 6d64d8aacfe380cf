// The run's blocks on threads: every block read, built and written once, read
// and written in order and one at a time, written on the calling thread
// while others build; a failure in any stage ends the run in block order,
// with every thread stopped and nothing left waiting; and the thread count a
// run chooses for itself follows the cores it may use and the load on them.

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "run/block_pipeline.h"

namespace quovist {
namespace {

// Threads this process has now. A sanitizer may start one of its own with
// the first thread the program makes: one is made and joined before the
// first count.
std::size_t ThreadCount()
{
    static const bool warmed = [] {
        std::thread([] {}).join();
        return true;
    }();
    static_cast<void>(warmed);
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Whether the threads come back to `count`: a joined thread may still be
// listed for a moment while the kernel lets it go.
bool ThreadsBackTo(std::size_t count)
{
    for (int tries = 0; tries < 2000; ++tries) {
        if (ThreadCount() <= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Runs `run` on a thread of its own and gives back what it threw. A run not
// over within a minute is a deadlock: the tests end there with a message
// rather than hang.
std::exception_ptr RunWithoutDeadlock(const std::function<void()>& run)
{
    std::packaged_task<void()> task(run);
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "RunBlocks did not return within a minute: a deadlock\n");
        std::abort();
    }
    thread.join();
    try {
        done.get();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

std::string MessageOf(const std::exception_ptr& thrown)
{
    try {
        if (thrown)
            std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

enum class Stage { None, Read, Build, Write };

const char* NameOf(Stage stage)
{
    switch (stage) {
    case Stage::Read: return "read";
    case Stage::Build: return "build";
    case Stage::Write: return "write";
    case Stage::None: break;
    }
    return "none";
}

// Stages that check every promise RunBlocks makes of their calls; each stage
// may be made slow, and one may fail at a chosen block.
class CheckingStages final : public BlockStages {
public:
    CheckingStages(std::uint32_t blocks, unsigned slots, unsigned threads)
        : slots_(slots), threads_(threads), slot_(slots, Empty()), builds_(blocks, 0), building_(threads)
    {
    }

    Stage slowStage = Stage::None;
    std::chrono::microseconds pause{0};
    Stage failStage = Stage::None;
    std::uint32_t failBlock = 0;
    std::chrono::microseconds failPause{0};  // before that failure
    std::thread::id caller;                  // the thread that calls RunBlocks
    std::function<void()> whileReading;      // called in every read
    std::atomic<bool> returned{false};       // RunBlocks is over: no call may come

    void Read(std::uint32_t block, unsigned slot) override
    {
        Enter(reading_, "two reads at once");
        {
            const std::lock_guard lock(mutex_);
            EXPECT_EQ(block, read_) << "a block read out of order";
            read_ = block + 1;
            ASSERT_LT(slot, slots_);
            slotsUsed_.insert(slot);
            EXPECT_EQ(slot_[slot].state, State::Free) << "block " << block << " read into a slot still in use";
        }
        if (whileReading)
            whileReading();
        Act(Stage::Read, block);
        {
            const std::lock_guard lock(mutex_);
            slot_[slot] = {State::Read, block};
        }
        --reading_;
    }

    void Build(std::uint32_t block, unsigned slot, unsigned thread) override
    {
        EXPECT_FALSE(returned) << "a call after RunBlocks returned";
        ASSERT_LT(thread, threads_);
        EXPECT_FALSE(building_[thread].exchange(true)) << "thread index " << thread << " building two blocks at once";
        if (writing_ > 0)
            ++overlapped;
        ++activeBuilds_;
        {
            const std::lock_guard lock(mutex_);
            EXPECT_EQ(slot_[slot].state, State::Read) << "block " << block << " built before it was read";
            EXPECT_EQ(slot_[slot].block, block);
            ++builds_.at(block);
            builders_.insert(thread);
        }
        struct Done {
            CheckingStages& stages;
            unsigned thread;
            ~Done()
            {
                --stages.activeBuilds_;
                stages.building_[thread] = false;
            }
        } done{*this, thread};
        Act(Stage::Build, block);
        const std::lock_guard lock(mutex_);
        slot_[slot].state = State::Built;
    }

    void Write(std::uint32_t block, unsigned slot) override
    {
        EXPECT_EQ(std::this_thread::get_id(), caller) << "a block written on another thread";
        Enter(writing_, "two writes at once");
        {
            const std::lock_guard lock(mutex_);
            EXPECT_EQ(slot_[slot].state, State::Built) << "block " << block << " written before it was built";
            EXPECT_EQ(slot_[slot].block, block) << "the slot holds another block";
        }
        Act(Stage::Write, block);
        {
            const std::lock_guard lock(mutex_);
            written.push_back(block);
            slot_[slot] = Empty();
        }
        --writing_;
    }

    // No call is still going on.
    bool idle() const { return reading_ == 0 && writing_ == 0 && activeBuilds_ == 0; }
    std::uint32_t blocksRead() const
    {
        const std::lock_guard lock(mutex_);
        return read_;
    }
    std::vector<int> buildsOfEachBlock() const
    {
        const std::lock_guard lock(mutex_);
        return builds_;
    }

    std::vector<std::uint32_t> written;
    std::atomic<int> overlapped{0};  // builds begun while a block was being written
    std::set<unsigned> slotsUsed() const
    {
        const std::lock_guard lock(mutex_);
        return slotsUsed_;
    }
    // The threads that built a block, by their indices.
    std::set<unsigned> builders() const
    {
        const std::lock_guard lock(mutex_);
        return builders_;
    }

private:
    enum class State { Free, Read, Built };
    struct Slot {
        State state;
        std::uint32_t block;
    };
    static Slot Empty() { return {State::Free, 0}; }

    void Enter(std::atomic<int>& count, const char* what)
    {
        EXPECT_FALSE(returned) << "a call after RunBlocks returned";
        EXPECT_EQ(count++, 0) << what;
    }

    // What the test asked of this stage for this block: a pause, a failure.
    void Act(Stage stage, std::uint32_t block)
    {
        if (stage == slowStage)
            std::this_thread::sleep_for(pause);
        if (stage == failStage && block == failBlock) {
            std::this_thread::sleep_for(failPause);
            if (stage == Stage::Read)
                --reading_;
            if (stage == Stage::Write)
                --writing_;
            throw std::runtime_error(std::string(NameOf(stage)) + " failed at block " + std::to_string(block));
        }
    }

    const unsigned slots_;
    const unsigned threads_;
    mutable std::mutex mutex_;
    std::vector<Slot> slot_;
    std::uint32_t read_ = 0;
    std::set<unsigned> slotsUsed_;
    std::set<unsigned> builders_;
    std::vector<int> builds_;
    std::vector<std::atomic<bool>> building_;
    std::atomic<int> reading_{0};
    std::atomic<int> writing_{0};
    std::atomic<int> activeBuilds_{0};
};

std::vector<std::uint32_t> Upto(std::uint32_t count)
{
    std::vector<std::uint32_t> blocks(count);
    for (std::uint32_t i = 0; i < count; ++i)
        blocks[i] = i;
    return blocks;
}

// Runs the stages as a test would, and checks what holds for every run: no
// call after the return, none still going on, no thread left.
std::exception_ptr RunChecked(CheckingStages& stages, std::uint32_t blocks, unsigned threads, unsigned slots)
{
    const std::size_t before = ThreadCount();
    const std::exception_ptr thrown = RunWithoutDeadlock([&] {
        stages.caller = std::this_thread::get_id();
        RunBlocks(blocks, threads, slots, stages);
        stages.returned = true;
    });
    stages.returned = true;
    EXPECT_TRUE(stages.idle()) << "a stage still running after RunBlocks returned";
    EXPECT_TRUE(ThreadsBackTo(before)) << "a thread left behind";
    return thrown;
}

TEST(RunBlocks, EveryBlockOnceAndInOrderOnAnyNumberOfThreads)
{
    for (const unsigned threads : {1u, 2u, 3u, 4u, 8u}) {
        for (const std::uint32_t blocks : {1u, 2u, 5u, 64u}) {
            // The slots a run is given, and a single one: then no block may
            // be read before the one before it is written.
            for (const unsigned slots : {SlotsFor(threads), 1u}) {
                for (const Stage slow : {Stage::None, Stage::Read, Stage::Build, Stage::Write}) {
                    if (slow != Stage::None && blocks < 64)
                        continue;
                    CheckingStages stages(blocks, slots, threads);
                    stages.slowStage = slow;
                    stages.pause = std::chrono::microseconds(200);
                    const std::exception_ptr thrown = RunChecked(stages, blocks, threads, slots);
                    const std::string where = std::to_string(threads) + " threads, " + std::to_string(blocks) +
                                              " blocks, " + std::to_string(slots) + " slots, slow " + NameOf(slow);
                    EXPECT_EQ(MessageOf(thrown), "") << where;
                    EXPECT_EQ(stages.written, Upto(blocks)) << where;
                    EXPECT_EQ(stages.blocksRead(), blocks) << where;
                    EXPECT_EQ(stages.buildsOfEachBlock(), std::vector<int>(blocks, 1)) << where;
                }
            }
        }
    }
}

// A block goes into the lowest free slot, so a run that has only one block
// under way at a time touches one slot of the many it may use.
TEST(RunBlocks, OneBlockAtATimeUsesOneSlot)
{
    CheckingStages stages(20, SlotsFor(4), 1);
    EXPECT_EQ(MessageOf(RunChecked(stages, 20, 1, SlotsFor(4))), "");
    EXPECT_EQ(stages.written, Upto(20));
    EXPECT_EQ(stages.slotsUsed(), std::set<unsigned>{0});
}

// Threads are started as blocks wait that no thread is free to take: where
// building is the slow stage, every thread the run may have builds; where
// reading is, and a block is built in no time, the one thread that reads
// and another that builds are all it needs, and the others never start.
TEST(RunBlocks, ThreadsAreStartedAsTheWorkNeedsThem)
{
    constexpr unsigned kThreads = 8;
    {
        // Work enough that a thread started late, on a machine whose cores
        // are all busy, still finds blocks left to build.
        constexpr std::uint32_t kSlowBuilds = 160;
        CheckingStages stages(kSlowBuilds, SlotsFor(kThreads), kThreads);
        stages.slowStage = Stage::Build;
        stages.pause = std::chrono::milliseconds(1);
        EXPECT_EQ(MessageOf(RunChecked(stages, kSlowBuilds, kThreads, SlotsFor(kThreads))), "");
        EXPECT_EQ(stages.written, Upto(kSlowBuilds));
        EXPECT_EQ(stages.builders().size(), kThreads) << "slow builds, and some threads never built";
    }
    {
        // Reads long beside the time a woken thread takes to come up, even
        // on a machine whose every core is busy: a block that waits for a
        // thread that has not yet come up is one that no thread is free to
        // take, and another is started for it.
        constexpr std::uint32_t kSlowReads = 24;
        CheckingStages stages(kSlowReads, SlotsFor(kThreads), kThreads);
        stages.slowStage = Stage::Read;
        stages.pause = std::chrono::milliseconds(3);
        const std::size_t before = ThreadCount();
        std::size_t most = 0;
        const std::exception_ptr thrown = RunWithoutDeadlock([&] {
            stages.caller = std::this_thread::get_id();
            stages.whileReading = [&] { most = std::max(most, ThreadCount()); };
            RunBlocks(kSlowReads, kThreads, SlotsFor(kThreads), stages);
        });
        EXPECT_EQ(MessageOf(thrown), "");
        EXPECT_EQ(stages.written, Upto(kSlowReads));
        // The thread of RunWithoutDeadlock, and one or two more; one more
        // may start while the first blocks are under way.
        EXPECT_LE(most, before + 4) << "slow reading and instant builds, and threads were started for nothing";
    }
}

// The writer takes finished blocks while the next are built.
TEST(RunBlocks, BlocksAreBuiltWhileTheWriterWrites)
{
    for (const unsigned threads : {2u, 4u}) {
        CheckingStages stages(40, SlotsFor(threads), threads);
        stages.slowStage = Stage::Write;
        stages.pause = std::chrono::milliseconds(2);
        EXPECT_EQ(MessageOf(RunChecked(stages, 40, threads, SlotsFor(threads))), "");
        EXPECT_EQ(stages.written, Upto(40));
        EXPECT_GT(stages.overlapped, 0) << threads << " threads: nothing was built while blocks were written";
    }
}

// A failure in any stage ends the run: the blocks before it are written, no
// later one is, the others stop within the blocks they hold, and what was
// thrown comes out of RunBlocks, also when the other threads are waiting for
// a slow writer or for free slots.
TEST(RunBlocks, AFailureEndsTheRunAtItsBlock)
{
    constexpr std::uint32_t kBlocks = 200;
    for (const Stage failing : {Stage::Read, Stage::Build, Stage::Write}) {
        for (const unsigned threads : {1u, 2u, 4u}) {
            for (const std::uint32_t at : {0u, 7u, kBlocks - 1}) {
                for (const Stage slow : {Stage::None, Stage::Write, Stage::Build}) {
                    const unsigned slots = SlotsFor(threads);
                    CheckingStages stages(kBlocks, slots, threads);
                    stages.failStage = failing;
                    stages.failBlock = at;
                    stages.slowStage = slow;
                    stages.pause = std::chrono::microseconds(300);
                    const std::exception_ptr thrown = RunChecked(stages, kBlocks, threads, slots);
                    const std::string where = std::string(NameOf(failing)) + " failing at block " + std::to_string(at) +
                                              ", " + std::to_string(threads) + " threads, slow " + NameOf(slow);
                    EXPECT_EQ(MessageOf(thrown), std::string(NameOf(failing)) + " failed at block " + std::to_string(at))
                        << where;
                    EXPECT_EQ(stages.written, Upto(at)) << where;
                    // Nothing is read past a failed read; otherwise no more
                    // than the slots could hold were under way.
                    if (failing == Stage::Read)
                        EXPECT_EQ(stages.blocksRead(), at + 1) << where;
                    else
                        EXPECT_LE(stages.blocksRead(), at + slots + 1) << where;
                }
            }
        }
    }
}

// Of two failures, the one in the earlier block is thrown, whichever came
// first: as if the blocks had been done one after another.
TEST(RunBlocks, TheEarlierBlocksFailureIsTheOneThrown)
{
    for (const unsigned threads : {1u, 2u, 4u}) {
        CheckingStages stages(30, SlotsFor(threads), threads);
        stages.failStage = Stage::Build;
        stages.failBlock = 3;
        stages.failPause = std::chrono::milliseconds(30);  // later blocks fail meanwhile
        struct Later final : BlockStages {
            CheckingStages& inner;
            explicit Later(CheckingStages& stages) : inner(stages) {}
            void Read(std::uint32_t block, unsigned slot) override
            {
                if (block == 6)
                    throw std::runtime_error("read failed at block 6");
                inner.Read(block, slot);
            }
            void Build(std::uint32_t block, unsigned slot, unsigned thread) override { inner.Build(block, slot, thread); }
            void Write(std::uint32_t block, unsigned slot) override { inner.Write(block, slot); }
        } later(stages);
        const std::size_t before = ThreadCount();
        const std::exception_ptr thrown = RunWithoutDeadlock([&] {
            stages.caller = std::this_thread::get_id();
            RunBlocks(30, threads, SlotsFor(threads), later);
        });
        EXPECT_EQ(MessageOf(thrown), "build failed at block 3") << threads << " threads";
        EXPECT_EQ(stages.written, Upto(3)) << threads << " threads";
        EXPECT_TRUE(ThreadsBackTo(before)) << "a thread left behind";
    }
}

TEST(ChooseThreads, FollowsTheWorkAndTheFreeCores)
{
    constexpr std::uint64_t kLarge = 48'000'000;  // 8000 x 6000
    const struct {
        const char* name;
        std::uint64_t pixels;
        CoreCount cores;
        unsigned threads;
    } cases[] = {
        {"small work", 1600 * 1200, {2, 2, 1}, 1},
        {"idle 2-core machine", kLarge, {2, 2, 1}, 2},
        {"2 cores, one other task running", kLarge, {2, 2, 2}, 1},
        {"2 cores, both busy", kLarge, {2, 2, 3}, 1},
        {"2 cores, many busy", kLarge, {2, 2, 40}, 1},
        {"2 of 15 cores, the others busy elsewhere", kLarge, {2, 15, 13}, 2},
        {"2 of 15 cores, one task more than the other cores", kLarge, {2, 15, 15}, 1},
        {"2 of 15 cores, all busy", kLarge, {2, 15, 30}, 1},
        {"15 idle cores, work for them all", 64'000'000, {15, 15, 1}, 15},
        {"15 idle cores, 8000 x 6000: work for 11 threads", kLarge, {15, 15, 1}, 11},
        {"15 cores, 10 busy", kLarge, {15, 15, 11}, 5},
        {"15 idle cores, work for 5 threads", 21'000'000, {15, 15, 1}, 5},
        {"15 idle cores, just enough work for threads: two", 4'200'000, {15, 15, 1}, 2},
        {"2 idle cores, just enough work for threads: two", 4'200'000, {2, 2, 1}, 2},
        {"nothing running at all", kLarge, {4, 4, 0}, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseThreads(c.pixels, c.cores), c.threads) << c.name;
}

// A batch's frames can keep any number of threads busy: it takes every
// free core of its own, however little each frame is.
TEST(FreeCores, AreThisProcesssCoresLeftOverByTheOtherTasks)
{
    const struct {
        const char* name;
        CoreCount cores;
        unsigned free;
    } cases[] = {
        {"idle 2-core machine", {2, 2, 1}, 2},
        {"2 cores, both busy", {2, 2, 3}, 1},
        {"2 of 15 cores, the others busy elsewhere", {2, 15, 13}, 2},
        {"2 of 15 cores, all busy", {2, 15, 30}, 1},
        {"15 idle cores", {15, 15, 1}, 15},
        {"15 cores, 10 busy", {15, 15, 11}, 5},
        {"nothing running at all", {4, 4, 0}, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FreeCores(c.cores), c.free) << c.name;
}

// The cores counted are those this process may run on, not all the
// machine's: on two cores of many, two threads, not one per core.
TEST(ChooseThreads, CountsOnlyTheCoresThisProcessMayUse)
{
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<std::size_t> mine;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all))
            mine.push_back(cpu);
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}}) {
        if (mine.size() < count)
            continue;
        // This thread alone: sched_setaffinity(0) sets the calling thread's.
        cpu_set_t some;
        CPU_ZERO(&some);
        for (std::size_t i = 0; i < count; ++i)
            CPU_SET(mine[i], &some);
        ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
        const CoreCount cores = CurrentCores();
        ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
        EXPECT_EQ(cores.allowed, count);
        EXPECT_GE(cores.online, cores.allowed);
        EXPECT_GE(cores.running, 1u) << "this thread itself is running";
        EXPECT_LE(ChooseThreads(48'000'000, cores), count);
    }
}

}  // namespace
}  // namespace quovist
