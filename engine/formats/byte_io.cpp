/*
 * Keeps whole files in memory behind the source and sink interfaces, and gives sinks a default way
 * to write several parts in sequence. The default part writers hand the parts one by one to Write
 * or WriteAt, so a sink with no faster way needs only those two.
 */
#include "formats/byte_io.h"

#include <algorithm>
#include <cstring>

namespace quovist {

MemorySource::MemorySource(std::string name, ByteBuffer bytes)
    : ByteSource(std::move(name)), bytes_(std::move(bytes))
{
}

MemorySource::MemorySource(std::string name, std::span<const std::uint8_t> bytes)
    : ByteSource(std::move(name)), bytes_(ByteBuffer::Uninitialized(bytes.size()))
{
    if (!bytes.empty())
        std::memcpy(bytes_.data(), bytes.data(), bytes.size());
}

std::size_t MemorySource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out)
{
    if (offset >= bytes_.size())
        return 0;
    // A read across the end is cut short: 4 bytes asked for at offset 8 of 10 give 2. The check
    // above keeps the subtraction from wrapping.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - offset));
    std::memcpy(out.data(), bytes_.data() + offset, count);
    return count;
}

void ByteSink::WriteParts(std::span<const std::span<const std::uint8_t>> parts)
{
    for (const auto part : parts)
        Write(part);
}

void ByteSink::WritePartsAt(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> parts)
{
    for (const auto part : parts) {
        WriteAt(offset, part);
        offset += part.size();
    }
}

void MemorySink::Write(std::span<const std::uint8_t> bytes)
{
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void MemorySink::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    // Existing bytes are overwritten and the buffer grows for the rest: 4 bytes at offset 8 of 10
    // leave 12.
    const std::uint64_t end = offset + bytes.size();
    if (end > bytes_.size())
        bytes_.resize(static_cast<std::size_t>(end));
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace quovist
