/*
 * Input and output files held whole in memory, with "-" standing for standard input or output.
 * Input is read to its end before a source is returned. Output gathers in a MemorySink and goes
 * out only on Commit.
 */
#include "interim_io.h"

#include <unistd.h>

#include <vector>

#include "error.h"
#include "file_io.h"

namespace quovist {

std::unique_ptr<ByteSource> OpenInputFile(const std::string& path)
{
    if (path != "-")
        return std::make_unique<MemorySource>(path, LoadFile(path));
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = ::read(0, chunk, sizeof chunk);
        if (got <= 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return std::make_unique<MemorySource>("standard input", bytes);
}

void OutputFile::Commit()
{
    if (path_ == "-") {
        const auto& bytes = memory_.bytes();
        std::size_t done = 0;
        while (done < bytes.size()) {
            // A write may accept only part of the bytes, so the loop resumes after them: if 65536
            // of 100000 are taken, the next call offers the remaining 34464.
            const ssize_t put = ::write(1, bytes.data() + done, bytes.size() - done);
            if (put <= 0)
                throw Error(messages::kStreamWriteError);
            done += static_cast<std::size_t>(put);
        }
        return;
    }
    const std::span<const std::uint8_t> parts[] = {memory_.bytes()};
    WriteFileReplacing(path_, parts);
}

}  // namespace quovist
