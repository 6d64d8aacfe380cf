// Interim input and output files until the file layer lands.
#pragma once

#include <memory>
#include <string>

#include "formats/byte_io.h"

namespace quovist {

std::unique_ptr<ByteSource> OpenInputFile(const std::string& path);

// Nothing reaches the path until Commit; an object dropped before that leaves no output.
class OutputFile final : public ByteSink {
public:
    explicit OutputFile(std::string path) : path_(std::move(path)) {}
    void Write(std::span<const std::uint8_t> bytes) override { memory_.Write(bytes); }
    // Holds for "-" too, since WriteAt changes the memory and not the stream itself.
    bool seekable() const override { return true; }
    void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override { memory_.WriteAt(offset, bytes); }
    void Commit();

private:
    std::string path_;
    MemorySink memory_;
};

}  // namespace quovist
