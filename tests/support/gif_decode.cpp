/*
 * Decodes a GIF held in memory by letting giflib pull the bytes through a callback, then copies
 * what tests compare into a DecodedGif. The whole file is read before anything is copied, and the
 * result owns its data, so it outlives the giflib handle. Failures at either stage are thrown as
 * exceptions.
 */
#include "gif_decode.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace quovist::testing {

namespace {

// Borrows the bytes, which must outlive the decoding; offset never passes their end.
struct Reading {
    const std::vector<std::uint8_t>& bytes;
    std::size_t offset = 0;
};

// Near the end it gives fewer bytes than asked for, which giflib takes as a failed read: with 10
// left and 256 wanted, it returns 10.
int ReadFromMemory(GifFileType* gif, GifByteType* out, int count)
{
    auto* reading = static_cast<Reading*>(gif->UserData);
    const std::size_t available = std::min(static_cast<std::size_t>(count), reading->bytes.size() - reading->offset);
    std::memcpy(out, reading->bytes.data() + reading->offset, available);
    reading->offset += available;
    return static_cast<int>(available);
}

struct CloseGif {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};

[[noreturn]] void Fail(int code)
{
    // giflib gives null for codes it does not know, and a null must not reach std::string.
    const char* reason = GifErrorString(code);
    throw std::runtime_error(std::string("not a readable GIF: ") + (reason ? reason : "unknown error"));
}

}  // namespace

DecodedGif DecodeGif(const std::vector<std::uint8_t>& bytes)
{
    Reading reading{bytes};
    int error = 0;
    // Until a handle exists the error code comes back through `error`; later ones are in
    // gif->Error. The handle points at `reading`, so that is declared first and destroyed last.
    const std::unique_ptr<GifFileType, CloseGif> gif(DGifOpen(&reading, ReadFromMemory, &error));
    if (!gif)
        Fail(error);
    if (DGifSlurp(gif.get()) != GIF_OK)
        Fail(gif->Error);
    DecodedGif decoded;
    decoded.width = gif->SWidth;
    decoded.height = gif->SHeight;
    // Only the global table is copied; without one, colours stays empty.
    if (gif->SColorMap)
        for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
            const GifColorType colour = gif->SColorMap->Colors[i];
            decoded.colours.push_back({colour.Red, colour.Green, colour.Blue});
        }
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        // Requiring full frames makes each one width * height indices, with no need to lay it over
        // the one before.
        if (image.ImageDesc.Left != 0 || image.ImageDesc.Top != 0 || image.ImageDesc.Width != gif->SWidth ||
            image.ImageDesc.Height != gif->SHeight)
            throw std::runtime_error("frame " + std::to_string(i) + " does not cover the screen");
        const auto size = static_cast<std::size_t>(image.ImageDesc.Width) * static_cast<std::size_t>(image.ImageDesc.Height);
        decoded.frames.emplace_back(image.RasterBits, image.RasterBits + size);
        GraphicsControlBlock control{};
        // One entry per frame keeps delays in step with frames; -1 marks a frame without a
        // graphics control block.
        decoded.delays.push_back(DGifSavedExtensionToGCB(gif.get(), i, &control) == GIF_OK ? control.DelayTime : -1);
        // The loop count sits in the block after the application's name, so blocks are examined in
        // pairs. Its bytes are 1, then the count, low byte first: 1, 44, 1 means 44 + 256 = 300.
        // If several match, the last one wins.
        for (int b = 0; b + 1 < image.ExtensionBlockCount; ++b) {
            const ExtensionBlock& block = image.ExtensionBlocks[b];
            const ExtensionBlock& next = image.ExtensionBlocks[b + 1];
            if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
                std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0 && next.Function == CONTINUE_EXT_FUNC_CODE &&
                next.ByteCount == 3 && next.Bytes[0] == 1)
                decoded.loops = next.Bytes[1] | next.Bytes[2] << 8;
        }
    }
    return decoded;
}

}  // namespace quovist::testing
