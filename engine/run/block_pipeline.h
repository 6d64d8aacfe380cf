// The run's blocks of rows on several threads: each block is read, built and
// written, and the writing of one overlaps the building of the next.
//
// Reading and writing stay in order and one call at a time, so a reader or
// a writer (a file format, the guide wrapper, the depth recorder) needs no
// locks of its own. Threads hand blocks over under one mutex and sleep on
// condition variables while they wait: none spins, so a thread that finds
// its core taken by another process costs the others nothing but the block
// it holds. The thread that reads goes on reading while others build what
// it read, and a sleeping thread is woken, or a new one started, only when
// more blocks wait than the threads building will take: a wake can take as
// long as a block, and starting a thread as long as a few.
#pragma once

#include <cstdint>

namespace quovist {

// What a run does with its blocks. A slot is a set of buffers a block lives
// in from its reading to its writing, one that no other block holds then;
// the lowest free slot is taken, so a run that needs few touches few.
class BlockStages {
public:
    virtual ~BlockStages() = default;
    // Fills `slot` with the input of block `block`. Blocks come in order,
    // 0 first, one call at a time, on any of the run's threads.
    virtual void Read(std::uint32_t block, unsigned slot) = 0;
    // Builds the block read into `slot`. Calls for different slots may run
    // at once; `thread` (0 to threads - 1) is the caller's own, for scratch
    // buffers that belong to one thread.
    virtual void Build(std::uint32_t block, unsigned slot, unsigned thread) = 0;
    // Takes the built block out of `slot`. Blocks come in order, each once,
    // on the thread that called RunBlocks.
    virtual void Write(std::uint32_t block, unsigned slot) = 0;
};

// Slots enough for `threads` to build while a block is written and one
// thread is kept from its core for a while.
unsigned SlotsFor(unsigned threads);

// Runs `blocks` blocks through `stages` on up to `threads` threads, the
// calling thread one of them, the others started as the work needs them.
// The calling thread writes each block as soon as it is built and, while
// the next is not, builds or reads one itself. Holds at most `slots` blocks
// at a time. The first failure in block order ends the run: every block
// before it is written, none after it, and what was thrown is thrown again
// here once the other threads have stopped.
void RunBlocks(std::uint32_t blocks, unsigned threads, unsigned slots, BlockStages& stages);

// What the machine gives a run: the cores this process may run on and how
// many tasks are running at this moment, machine-wide, this one included.
struct CoreCount {
    unsigned allowed = 1;  // the process's affinity mask
    unsigned online = 1;   // every core of the machine
    unsigned running = 1;  // runnable tasks now, machine-wide
};

// The cores of this process and the load on the machine at this moment,
// read from the system (sched_getaffinity, /proc/loadavg).
CoreCount CurrentCores();

// The cores of this process's that the other running tasks leave free
// (they take the machine's other cores first), at least 1: the threads for
// work that can keep any number busy, such as a batch's frames.
unsigned FreeCores(const CoreCount& cores);

// Threads for work of `pixels` output pixels when none are asked for: one
// for small work, where a thread costs more than it saves; otherwise one for
// each core of this process's that the other running tasks leave free (they
// take the machine's other cores first), but no more than the work can keep
// busy: two, or one for each four million pixels where that is more.
unsigned ChooseThreads(std::uint64_t pixels, const CoreCount& cores);

}  // namespace quovist
