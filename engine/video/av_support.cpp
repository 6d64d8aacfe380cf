/*
 * Gathers the FFmpeg chores that reading and writing share: error text, a custom I/O context, seek
 * arithmetic and the log level. A context made by MakeIo owns its buffer from then on and goes
 * back through FreeIo.
 */
#include "video/av_support.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>

namespace quovist {

std::string AvErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

AVIOContext* MakeIo(void* opaque, int (*read)(void*, std::uint8_t*, int), int (*write)(void*, std::uint8_t*, int),
                    std::int64_t (*seek)(void*, std::int64_t, int))
{
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferSize));
    if (!buffer)
        throw std::bad_alloc();
    AVIOContext* io = avio_alloc_context(buffer, kBufferSize, write ? 1 : 0, opaque, read, write, seek);
    if (!io) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    return io;
}

void FreeIo(AVIOContext*& io)
{
    if (io) {
        // The library may have replaced the buffer since MakeIo, so the context's current one is
        // freed; freeing the context alone would leak it.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
}

std::int64_t SeekIo(std::uint64_t& position, std::uint64_t size, std::int64_t offset, int whence, bool seekable)
{
    // AVSEEK_FORCE is a flag added to the kind of seek, so it is masked off first. A size request
    // is answered even where seeking is not possible.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return static_cast<std::int64_t>(size);
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += static_cast<std::int64_t>(position);
        break;
    case SEEK_END:
        offset += static_cast<std::int64_t>(size);
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (offset < 0 || !seekable)
        return AVERROR(EINVAL);
    // A place past the end is accepted: at position 90 of 100, SEEK_CUR by 30 gives 120.
    position = static_cast<std::uint64_t>(offset);
    return offset;
}

void QuietLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace quovist
