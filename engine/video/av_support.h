// What the video reader and writer share of FFmpeg's libraries.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avio.h>
}

namespace quovist {

// The libraries' text for an error code.
std::string AvErrorText(int code);

// The libraries' input or output through the engine's own source or sink:
// `read` for reading, `write` for writing, `seek` for either. Throws
// std::bad_alloc; FreeIo frees it with its buffer.
AVIOContext* MakeIo(void* opaque, int (*read)(void*, std::uint8_t*, int), int (*write)(void*, std::uint8_t*, int),
                    std::int64_t (*seek)(void*, std::int64_t, int));
void FreeIo(AVIOContext*& io);
// A seek of such input or output at `position` in `size` bytes: moves
// `position` and gives it, gives the size for AVSEEK_SIZE, or
// AVERROR(EINVAL) for a place before the start, an output that cannot seek
// or a kind of seek not known.
std::int64_t SeekIo(std::uint64_t& position, std::uint64_t size, std::int64_t offset, int whence, bool seekable);

// Keeps the libraries from printing on standard error: their failures reach
// the user as the engine's own messages, naming the file.
void QuietLibraries();

}  // namespace quovist
