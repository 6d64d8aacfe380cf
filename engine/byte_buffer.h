// A heap byte array whose contents start uninitialised: the run fills every
// byte of its big buffers itself, so zeroing them first would only cost time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace quovist {

// Gives a buffer's memory back the way it was taken.
struct ReleaseBytes {
    std::size_t mapped = 0;  // bytes mapped for the buffer, 0 when it came from new[]
    void operator()(std::uint8_t* bytes) const;
};

class ByteBuffer {
public:
    ByteBuffer() = default;
    // Throws std::bad_alloc when the memory cannot be had.
    static ByteBuffer Uninitialized(std::size_t size);

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<std::uint8_t> span() { return {data_.get(), size_}; }
    std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }

private:
    std::unique_ptr<std::uint8_t[], ReleaseBytes> data_;
    std::size_t size_ = 0;
};

}  // namespace quovist
