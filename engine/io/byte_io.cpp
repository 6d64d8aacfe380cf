/*
 * Byte sources and sinks over memory. A MemorySource reads through one view, which covers either a
 * buffer it owns or memory borrowed from the caller. A MemorySink grows as it is written, by
 * appending or at an offset.
 */
#include "io/byte_io.h"

#include <algorithm>
#include <cstring>

namespace quovist {

MemorySource::MemorySource(std::string name, ByteBuffer owned, std::span<const std::uint8_t> bytes)
    : ByteSource(std::move(name)), owned_(std::move(owned)), bytes_(bytes)
{
}

MemorySource::MemorySource(std::string name, ByteBuffer bytes, std::size_t size)
    : MemorySource(std::move(name), std::move(bytes), std::span<const std::uint8_t>())
{
    // The view is set only now, when the buffer has reached its final owner. The size must not
    // exceed the buffer's length.
    bytes_ = owned_.span().first(size);
}

MemorySource::MemorySource(std::string name, ByteBuffer bytes)
    : MemorySource(std::move(name), std::move(bytes), std::span<const std::uint8_t>())
{
    bytes_ = owned_.span();
}

// Copies the bytes, so the caller's memory may go away afterwards.
MemorySource::MemorySource(std::string name, std::span<const std::uint8_t> bytes)
    : MemorySource(std::move(name), ByteBuffer::Uninitialized(bytes.size()), std::span<const std::uint8_t>())
{
    if (!bytes.empty())
        std::memcpy(owned_.data(), bytes.data(), bytes.size());
    bytes_ = owned_.span();
}

// Copies nothing: the caller's memory must outlive the source.
std::unique_ptr<MemorySource> MemorySource::Borrowing(std::string name, std::span<const std::uint8_t> bytes)
{
    return std::unique_ptr<MemorySource>(new MemorySource(std::move(name), ByteBuffer(), bytes));
}

std::size_t MemorySource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out)
{
    // Also keeps the subtraction below from wrapping round for an offset past the end.
    if (offset >= bytes_.size())
        return 0;
    // Near the end the read is short: with 10 bytes held, asking for 4 at offset 8 gives 2.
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
    const std::uint64_t end = offset + bytes.size();
    // Writing past the end fills the gap with zeros: 2 bytes at offset 6 of a 4-byte sink make it
    // 8 long, with bytes 4 and 5 zero. Writing inside leaves the length alone.
    if (end > bytes_.size())
        bytes_.resize(static_cast<std::size_t>(end));
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace quovist
