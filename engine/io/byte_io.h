// Where the bytes of a file come from and where the bytes of a result go.
//
// Decoders read through ByteSource and writers write through ByteSink, so
// neither knows whether a file, a pipe or memory is behind them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "byte_buffer.h"

namespace quovist {

class ByteSource {
public:
    explicit ByteSource(std::string name) : name_(std::move(name)) {}
    virtual ~ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // The name messages give the file: its path as the user gave it.
    const std::string& name() const { return name_; }
    // How many bytes there are.
    virtual std::uint64_t size() const = 0;
    // Copies the bytes from `offset` on into `out` and tells how many there
    // were: fewer than out.size() only at the end of the data. Throws Error
    // naming the file when reading fails.
    virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // All the bytes, when they are held in memory anyway (empty otherwise):
    // a decoder that wants the whole file can then skip a copy.
    virtual std::span<const std::uint8_t> InMemory() const { return {}; }
    // The open regular file the bytes lie in, from `start` on, when they are
    // read in place: another process can then read them through it.
    struct FilePlace {
        int fd;
        std::uint64_t start;
    };
    virtual std::optional<FilePlace> place() const { return std::nullopt; }

private:
    std::string name_;
};

// Bytes held in memory: standard input, special files, tests, fuzz inputs.
// It owns them, or borrows memory that outlives it.
class MemorySource final : public ByteSource {
public:
    // Owns the first `size` bytes of `bytes` (all of them by default): a
    // buffer read to the end of a stream may be longer than what it holds.
    MemorySource(std::string name, ByteBuffer bytes);
    MemorySource(std::string name, ByteBuffer bytes, std::size_t size);
    // Owns a copy of `bytes`.
    MemorySource(std::string name, std::span<const std::uint8_t> bytes);
    // Reads `bytes` where they lie; they must outlive the source.
    static std::unique_ptr<MemorySource> Borrowing(std::string name, std::span<const std::uint8_t> bytes);

    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
    std::span<const std::uint8_t> InMemory() const override { return bytes_; }

private:
    MemorySource(std::string name, ByteBuffer owned, std::span<const std::uint8_t> bytes);

    ByteBuffer owned_;                     // empty when borrowing
    std::span<const std::uint8_t> bytes_;  // within owned_, or borrowed
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Appends `bytes` after everything written so far.
    virtual void Write(std::span<const std::uint8_t> bytes) = 0;
    // Whether WriteAt may be used: true for a regular file or memory.
    virtual bool seekable() const = 0;
    // Writes `bytes` at `offset`, growing the data as needed; seekable sinks only.
    virtual void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;

    // Write and WriteAt of several pieces that follow one another, so that
    // rows need not be gathered into one buffer first. Each piece in turn,
    // unless the sink can take them at once.
    virtual void WriteParts(std::span<const std::span<const std::uint8_t>> parts);
    virtual void WritePartsAt(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> parts);
};

// Collects what is written in memory; for the window's picture and tests.
class MemorySink final : public ByteSink {
public:
    void Write(std::span<const std::uint8_t> bytes) override;
    bool seekable() const override { return true; }
    void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace quovist
