/*
 * Finds the orientation tag in Exif data and presents a stored picture the way that tag asks.
 * Oriented wraps a reader only for orientations 2 to 8. The wrapper reports the turned size and,
 * when rows are asked for, copies each shown pixel from the stored place that StoredPixel works
 * out. Those pixels come from a full copy of the stored picture that is kept for later calls, so
 * rows can be asked for in any order.
 */
#include "formats/orientation.h"

#include <cstring>
#include <vector>

#include "error.h"
#include "io/memory_budget.h"

namespace quovist {

std::uint8_t ExifOrientation(std::span<const std::uint8_t> tiff)
{
    if (tiff.size() < 8)
        return 1;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
        return 1;
    // Neither this nor u32 checks bounds, so each caller first makes sure that the bytes lie
    // within tiff.
    const auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? tiff[at] | (tiff[at + 1] << 8) : (tiff[at] << 8) | tiff[at + 1];
    };
    const auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
    };
    if (u16(2) != 42)
        return 1;
    // Held in 64 bits so that an offset near 2^32 cannot wrap round and pass the size check.
    const std::uint64_t directory = u32(4);
    if (directory + 2 > tiff.size())
        return 1;
    const std::uint32_t entries = u16(directory);
    for (std::uint32_t i = 0; i < entries; ++i) {
        // Entries of 12 bytes follow the 2-byte count: with the directory at 8, entry 1 starts at
        // 8 + 2 + 12 = 22.
        const std::uint64_t entry = directory + 2 + std::uint64_t{12} * i;
        if (entry + 12 > tiff.size())
            return 1;
        constexpr std::uint32_t kOrientationTag = 274;
        constexpr std::uint32_t kShort = 3;
        if (u16(entry) == kOrientationTag) {
            // A single SHORT fills the first two bytes of the 4-byte value field in either byte
            // order.
            const std::uint32_t value = u16(entry + 8);
            return u16(entry + 2) == kShort && value >= 1 && value <= 8 ? static_cast<std::uint8_t>(value) : 1;
        }
    }
    return 1;
}

namespace {

class OrientedReader final : public ImageReader {
public:
    // The name is read before the move empties stored, and orientation_ relies on stored_ being
    // declared ahead of it.
    explicit OrientedReader(std::unique_ptr<ImageReader> stored)
        : ImageReader(stored->name()), stored_(std::move(stored)), orientation_(stored_->info().orientation)
    {
        info_ = stored_->info();
        if (orientation_ >= 5)
            std::swap(info_.width, info_.height);
        // Rows come out already turned, so passing this reader to Oriented again must not turn
        // them twice.
        info_.orientation = 1;
        pixelBytes_ = BytesPerPixel(info_.format);
    }

    bool randomAccess() const override { return true; }

    void ReadRows(std::uint32_t first, std::uint32_t count, std::uint8_t* out, std::ptrdiff_t pitch) override
    {
        if (std::uint64_t{first} + count > info_.height)
            throw Error(name() + ": rows " + std::to_string(first) + " to " + std::to_string(first + count) +
                        " asked of a picture of " + std::to_string(info_.height));
        // An empty whole_ means nothing has been read yet.
        if (whole_.empty() && info_.width > 0 && info_.height > 0)
            ReadStored();
        const std::uint32_t width = info_.width;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint8_t* row = out + static_cast<std::ptrdiff_t>(i) * pitch;
            const std::uint32_t y = first + i;
            for (std::uint32_t x = 0; x < width; ++x)
                std::memcpy(row + std::size_t{x} * pixelBytes_, StoredPixel(x, y), pixelBytes_);
        }
    }

private:
    // Works from the stored width and height, since those in info_ may have changed places.
    void ReadStored()
    {
        const ImageInfo& stored = stored_->info();
        const std::uint64_t rowBytes = std::uint64_t{stored.width} * pixelBytes_;
        RequireMemory(name(), rowBytes * stored.height, "turning this picture as its Exif orientation asks");
        whole_.resize(static_cast<std::size_t>(rowBytes * stored.height));
        stored_->ReadRows(0, stored.height, whole_.data(), static_cast<std::ptrdiff_t>(rowBytes));
    }

    // The stored pixel shown at (x, y).
    const std::uint8_t* StoredPixel(std::uint32_t x, std::uint32_t y) const
    {
        const std::uint32_t w = stored_->info().width;
        const std::uint32_t h = stored_->info().height;
        std::uint32_t sx = x, sy = y;
        // Orientation 6 with 4 x 3 stored is shown as 3 x 4: shown (0, 0) takes stored (0, 2), the
        // bottom left, and shown (2, 3) takes stored (3, 0).
        switch (orientation_) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
        default: break;
        }
        return whole_.data() + (std::size_t{sy} * w + sx) * pixelBytes_;
    }

    std::unique_ptr<ImageReader> stored_;
    std::uint8_t orientation_;
    std::uint32_t pixelBytes_ = 1;
    std::vector<std::uint8_t> whole_;
};

}  // namespace

// stored must not be null; an orientation outside 1 to 8 also leaves it as it is.
std::unique_ptr<ImageReader> Oriented(std::unique_ptr<ImageReader> stored)
{
    if (stored->info().orientation <= 1 || stored->info().orientation > 8)
        return stored;
    return std::make_unique<OrientedReader>(std::move(stored));
}

}  // namespace quovist
