// PNG results, streamed into the sink as rows come: a palette PNG for
// indices, 8-bit grey when the indices are the 256 greys, 8-bit RGB for true
// colour, 16-bit grey for 16-bit greys (stored most significant byte first).
// Not interlaced; zlib at its fastest level, since results are written once
// and often large.
//
// Compression is most of the cost of a PNG, so the image data, one zlib
// stream, is cut into pieces of kPieceBytes filtered bytes that are deflated
// on worker threads at once, as pigz does: each piece is primed with the
// 32 KiB before it as its dictionary and ends on a byte boundary (a sync
// flush), the last one finishes the stream, and the Adler-32 of the whole is
// joined from the pieces' own. The pieces are cut at fixed byte counts, never
// by thread, so the file is the same on any number of threads; a picture of
// one piece is exactly the stream zlib alone makes of it, in the same 8 KiB
// IDAT chunks libspng used to write. Finished pieces go out in order while
// later ones are compressed; at most one piece more than there are threads
// (four at most) is held, so memory does not grow with the picture.
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "error.h"
#include "formats/bitmap_layout.h"
#include "formats/formats.h"
#include "formats/png_data.h"
#include "io/system.h"

namespace quovist {

namespace {

constexpr int kCompressionLevel = 1;
// Filtered bytes a piece holds: every example picture fits in one, so its
// file is the single stream it always was; a 49 MB result makes 46.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
// What deflate can look back over: the dictionary a piece is primed with.
constexpr std::size_t kWindowBytes = std::size_t{1} << 15;
// Threads that compress one picture at most: four already deflate faster
// than the rows are built and written (8000 x 6000 on 15 cores: 50 ms with
// four, 51 ms with fifteen), and each more only holds another piece.
constexpr unsigned kMostThreads = 4;
// Bytes of image data an IDAT chunk holds (the last of a piece fewer).
constexpr std::size_t kChunkBytes = 8192;

void PutBig32(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

// Appends a whole chunk: length, type, data, CRC of type and data.
void AppendChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t length)
{
    const std::size_t at = out.size();
    out.resize(at + 12 + length);
    PutBig32(out.data() + at, static_cast<std::uint32_t>(length));
    std::memcpy(out.data() + at + 4, type, 4);
    if (length > 0)
        std::memcpy(out.data() + at + 8, data, length);
    PutBig32(out.data() + at + 8 + length, Crc32(0, out.data() + at + 4, 4 + length));
}

// One piece of the stream: the filtered bytes in, IDAT chunks out.
struct Piece {
    // The dictionary (the stream's last kWindowBytes before the piece, or
    // fewer at its start), then the piece's own bytes.
    std::unique_ptr<std::uint8_t[]> input{new std::uint8_t[kWindowBytes + kPieceBytes]};
    std::size_t dictionary = 0;
    std::size_t size = 0;  // of input, dictionary included
    bool first = false;    // begins the stream: carries the zlib header
    bool last = false;     // ends it: finishes the deflate data
    std::uint64_t index = 0;

    // Whole IDAT chunks; for the last piece, all but its final bytes, which
    // `tail` holds until the stream's Adler-32 is known.
    std::vector<std::uint8_t> chunks;
    std::vector<std::uint8_t> tail;
    std::uint32_t adler = 1;  // of the piece's own bytes
    std::string failure;      // why it could not be compressed
    bool done = false;        // compressed (guarded by the writer's lock)

    std::size_t length() const { return size - dictionary; }
    std::uint8_t* end() { return input.get() + size; }
};

// A raw deflate stream, reset for each piece it compresses; one per thread.
class Deflater {
public:
    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater()
    {
        if (ready_)
            deflateEnd(&stream_);
    }

    // Fills the piece's chunks, tail and Adler-32, or its failure.
    void Compress(Piece& piece) noexcept
    {
        try {
            piece.failure.clear();
            Run(piece);
        } catch (const std::bad_alloc&) {
            piece.failure = "cannot encode the PNG file: out of memory";
        } catch (const std::exception& error) {
            piece.failure = error.what();
        }
    }

private:
    void Run(Piece& piece)
    {
        z_stream& z = stream_;
        if (!ready_) {
            const int status = deflateInit2(&z, kCompressionLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            if (status != Z_OK)
                throw Failure(status);
            ready_ = true;
        } else if (deflateReset(&z) != Z_OK) {
            throw Failure(Z_STREAM_ERROR);
        }
        if (piece.dictionary > 0 &&
            deflateSetDictionary(&z, piece.input.get(), static_cast<uInt>(piece.dictionary)) != Z_OK)
            throw Failure(Z_STREAM_ERROR);
        const std::uint8_t* data = piece.input.get() + piece.dictionary;
        piece.adler = Adler32(1, data, piece.length());
        z.next_in = const_cast<std::uint8_t*>(data);  // zlib reads it only
        z.avail_in = static_cast<uInt>(piece.length());

        std::vector<std::uint8_t>& out = piece.chunks;
        out.clear();
        out.reserve(deflateBound(&z, piece.length()) / kChunkBytes * (kChunkBytes + 12) + 2 * (kChunkBytes + 12));
        std::size_t open = 0;  // where the chunk being filled begins
        const auto openChunk = [&] {
            open = out.size();
            out.resize(open + 8 + kChunkBytes);
            std::memcpy(out.data() + open + 4, "IDAT", 4);
            z.next_out = out.data() + open + 8;
            z.avail_out = kChunkBytes;
        };
        const auto closeChunk = [&](std::size_t length) {
            out.resize(open + 8 + length);
            PutBig32(out.data() + open, static_cast<std::uint32_t>(length));
            const auto crc = Crc32(0, out.data() + open + 4, 4 + length);
            out.resize(open + 12 + length);
            PutBig32(out.data() + open + 8 + length, crc);
        };
        openChunk();
        if (piece.first) {
            // The zlib header zlib itself writes at level 1 with a 32 KiB window.
            z.next_out[0] = 0x78;
            z.next_out[1] = 0x01;
            z.next_out += 2;
            z.avail_out -= 2;
        }
        const int flush = piece.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            if (z.avail_out == 0) {
                closeChunk(kChunkBytes);
                openChunk();
            }
            const int status = deflate(&z, flush);
            if (status == Z_STREAM_END)
                break;
            if (status != Z_OK && status != Z_BUF_ERROR)
                throw Failure(status);
            // A sync flush is complete once it leaves room in the output.
            if (!piece.last && z.avail_in == 0 && z.avail_out != 0)
                break;
        }
        const std::size_t filled = kChunkBytes - z.avail_out;
        if (piece.last) {
            piece.tail.assign(out.data() + open + 8, out.data() + open + 8 + filled);
            out.resize(open);
        } else if (filled > 0) {
            closeChunk(filled);
        } else {
            out.resize(open);
        }
    }

    static Error Failure(int status)
    {
        if (status == Z_MEM_ERROR)
            throw std::bad_alloc();
        return Error(std::string("cannot encode the PNG file: zlib error ") + std::to_string(status));
    }

    z_stream stream_{};
    bool ready_ = false;
};

class PngWriter final : public ImageWriter {
public:
    PngWriter(ByteSink& sink, const ResultInfo& result, unsigned threads)
        : sink_(sink), result_(result)
    {
        if (result.width == 0 || result.height == 0)
            throw Error("a PNG file cannot hold a picture without pixels (" + std::to_string(result.width) + " x " +
                        std::to_string(result.height) + ")");
        rowBytes_ = std::size_t{result.width} * BytesPerPixel(result.format);
        streamBytes_ = std::uint64_t{result.height} * (rowBytes_ + 1);
        threads_ = std::min(threads == 0 ? AllowedCores() : threads, kMostThreads);
        // No more threads than pieces.
        threads_ = static_cast<unsigned>(
            std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads_, (streamBytes_ + kPieceBytes - 1) / kPieceBytes)));

        const bool indexed = result.format == PixelFormat::Indexed8;
        std::uint8_t colourType = 2;  // RGB
        if (result.format == PixelFormat::Grey16 || (indexed && result.grey))
            colourType = 0;
        else if (indexed)
            colourType = 3;
        // Filters rarely help indices, and PNG tools leave them unfiltered.
        // For colours and greys one fixed filter (each byte less the same
        // byte of the pixel on its left) costs a quarter of trying every
        // filter on every row and compresses as well at this level.
        filter_ = colourType == 3 ? Filter::None : result.format == PixelFormat::Grey16 ? Filter::Sub16 : Filter::Sub;

        std::vector<std::uint8_t> head = {137, 80, 78, 71, 13, 10, 26, 10};
        std::uint8_t header[13] = {};
        PutBig32(header, result.width);
        PutBig32(header + 4, result.height);
        header[8] = result.format == PixelFormat::Grey16 ? 16 : 8;
        header[9] = colourType;
        AppendChunk(head, "IHDR", header, sizeof header);
        if (colourType == 3) {
            std::uint8_t palette[3 * kPaletteEntries];
            for (std::uint32_t i = 0; i < kPaletteEntries; ++i) {
                palette[3 * i] = result.palette[4 * i + 2];
                palette[3 * i + 1] = result.palette[4 * i + 1];
                palette[3 * i + 2] = result.palette[4 * i];
            }
            AppendChunk(head, "PLTE", palette, sizeof palette);
        }
        if (result.extras.xPelsPerMeter != 0 && result.extras.yPelsPerMeter != 0) {
            std::uint8_t density[9];
            PutBig32(density, result.extras.xPelsPerMeter);
            PutBig32(density + 4, result.extras.yPelsPerMeter);
            density[8] = 1;  // unit: the metre
            AppendChunk(head, "pHYs", density, sizeof density);
        }
        sink_.Write(head);
        current_ = NewPiece(nullptr);
    }

    ~PngWriter() override
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        workers_.clear();  // joins them; a worker ends the piece it holds first
    }

    RowOrder order() const override { return RowOrder::TopDown; }

    void WriteRows(std::uint32_t first, std::uint32_t count, const std::uint8_t* rows,
                   std::ptrdiff_t pitch) override
    {
        if (first != nextRow_ || std::uint64_t{first} + count > result_.height)
            throw Error("rows given to the PNG writer out of order (rows from " + std::to_string(first) +
                        ", next is " + std::to_string(nextRow_) + ")");
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* row = rows + static_cast<std::ptrdiff_t>(i) * pitch;
            const std::size_t room = kPieceBytes - current_->length();
            if (room >= rowBytes_ + 1) {
                FilterRow(row, current_->end());
                Append(rowBytes_ + 1);
            } else {
                // The row spans pieces.
                scratch_.resize(rowBytes_ + 1);
                FilterRow(row, scratch_.data());
                for (std::size_t done = 0; done < scratch_.size();) {
                    const std::size_t take =
                        std::min(scratch_.size() - done, kPieceBytes - current_->length());
                    std::memcpy(current_->end(), scratch_.data() + done, take);
                    Append(take);
                    done += take;
                }
            }
            ++nextRow_;
        }
    }

    void Finish() override
    {
        if (nextRow_ != result_.height)
            throw Error("the PNG writer was finished after " + std::to_string(nextRow_) + " of " +
                        std::to_string(result_.height) + " rows");
        // The last piece was sealed with the last byte; wait for the rest.
        while (!order_.empty())
            WriteFront(true);
        std::vector<std::uint8_t> end = std::move(tail_);
        std::uint8_t check[4];
        PutBig32(check, adler_);
        end.insert(end.end(), check, check + 4);
        std::vector<std::uint8_t> out;
        for (std::size_t at = 0; at < end.size(); at += kChunkBytes)
            AppendChunk(out, "IDAT", end.data() + at, std::min(kChunkBytes, end.size() - at));
        AppendChunk(out, "IEND", nullptr, 0);
        sink_.Write(out);
    }

private:
    enum class Filter : std::uint8_t { None, Sub, Sub16 };

    // One row as the file stores it: its filter type, then its bytes.
    void FilterRow(const std::uint8_t* row, std::uint8_t* out) const
    {
        const std::size_t n = rowBytes_;
        switch (filter_) {
        case Filter::None:
            out[0] = 0;
            std::memcpy(out + 1, row, n);
            return;
        case Filter::Sub: {
            out[0] = 1;
            const std::size_t step = BytesPerPixel(result_.format);
            std::memcpy(out + 1, row, std::min(step, n));
            std::size_t i = step;
#if defined(__SSE2__)
            for (; i + 16 <= n; i += 16) {
                const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
                const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - step));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 1 + i), _mm_sub_epi8(here, before));
            }
#endif
            for (; i < n; ++i)
                out[1 + i] = static_cast<std::uint8_t>(row[i] - row[i - step]);
            return;
        }
        case Filter::Sub16: {
            // Machine-order samples, most significant byte first in the file;
            // each byte less the same byte of the sample before.
            out[0] = 1;
            const std::size_t samples = n / 2;
            const auto put = [row, out](std::size_t x) {
                std::uint16_t sample, before = 0;
                std::memcpy(&sample, row + 2 * x, 2);
                if (x > 0)
                    std::memcpy(&before, row + 2 * x - 2, 2);
                out[1 + 2 * x] = static_cast<std::uint8_t>((sample >> 8) - (before >> 8));
                out[2 + 2 * x] = static_cast<std::uint8_t>(sample - before);
            };
            std::size_t x = 0;
            if (samples > 0)
                put(x++);
#if defined(__SSE2__)
            if constexpr (std::endian::native == std::endian::little) {
                // Eight samples a vector, turned to the file's byte order.
                const auto turned = [](__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); };
                for (; x + 8 <= samples; x += 8) {
                    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * x));
                    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * x - 2));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 1 + 2 * x),
                                     _mm_sub_epi8(turned(here), turned(before)));
                }
            }
#endif
            for (; x < samples; ++x)
                put(x);
            return;
        }
        }
    }

    // `length` bytes were put at the end of the current piece.
    void Append(std::size_t length)
    {
        current_->size += length;
        streamDone_ += length;
        if (current_->length() == kPieceBytes || streamDone_ == streamBytes_)
            Seal();
    }

    std::unique_ptr<Piece> NewPiece(const Piece* before)
    {
        std::unique_ptr<Piece> piece;
        if (!spare_.empty()) {
            piece = std::move(spare_.back());
            spare_.pop_back();
        } else {
            piece = std::make_unique<Piece>();
        }
        piece->index = before ? before->index + 1 : 0;
        piece->first = before == nullptr;
        piece->last = false;
        piece->done = false;
        piece->dictionary = 0;
        if (before) {
            // The stream's last bytes before this piece: the whole window,
            // or all there is near the start.
            const std::size_t had = before->size;
            piece->dictionary = std::min(kWindowBytes, had);
            std::memcpy(piece->input.get(), before->input.get() + had - piece->dictionary, piece->dictionary);
        }
        piece->size = piece->dictionary;
        return piece;
    }

    void Seal()
    {
        current_->last = streamDone_ == streamBytes_;
        std::unique_ptr<Piece> sealed = std::move(current_);
        if (!sealed->last)
            current_ = NewPiece(sealed.get());
        if (threads_ <= 1) {
            own_.Compress(*sealed);
            sealed->done = true;
            order_.push_back(std::move(sealed));
            WriteFront(false);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(sealed.get());
        }
        order_.push_back(std::move(sealed));
        if (!started_) {
            started_ = true;
            // A thread the system refuses leaves its share to the others and
            // to this one, which compresses whatever waits when it must wait.
            try {
                for (unsigned t = 1; t < threads_; ++t)
                    workers_.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
            }
        }
        work_.notify_one();
        // Written as they finish, in order; with too many held, this thread
        // compresses one too, or waits for the oldest.
        while (!order_.empty() && Finished(*order_.front()))
            WriteFront(false);
        while (order_.size() > threads_ + 1)
            WriteFront(true);
    }

    bool Finished(const Piece& piece)
    {
        std::lock_guard lock(mutex_);
        return piece.done;
    }

    // Writes the oldest piece; `wait`: once it is done, compressing queued
    // pieces on this thread meanwhile.
    void WriteFront(bool wait)
    {
        Piece& front = *order_.front();
        if (wait) {
            std::unique_lock lock(mutex_);
            while (!front.done) {
                if (!queue_.empty()) {
                    Piece* piece = queue_.front();
                    queue_.pop_front();
                    lock.unlock();
                    own_.Compress(*piece);
                    lock.lock();
                    piece->done = true;
                    continue;
                }
                finished_.wait(lock);
            }
        }
        if (!front.failure.empty())
            throw Error(front.failure);
        adler_ = front.index == 0 ? front.adler
                                  : static_cast<std::uint32_t>(adler32_combine(adler_, front.adler,
                                                                               static_cast<z_off_t>(front.length())));
        if (!front.chunks.empty())
            sink_.Write(front.chunks);
        if (front.last)
            tail_ = std::move(front.tail);
        spare_.push_back(std::move(order_.front()));
        order_.pop_front();
    }

    void Work()
    {
        Deflater deflater;
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                return;
            Piece* piece = queue_.front();
            queue_.pop_front();
            lock.unlock();
            deflater.Compress(*piece);
            lock.lock();
            piece->done = true;
            finished_.notify_all();
        }
    }

    ByteSink& sink_;
    ResultInfo result_;
    std::size_t rowBytes_ = 0;
    std::uint64_t streamBytes_ = 0;  // filtered bytes of the whole picture
    std::uint64_t streamDone_ = 0;
    Filter filter_ = Filter::None;
    std::uint32_t nextRow_ = 0;
    unsigned threads_ = 1;  // that compress, this one included

    std::unique_ptr<Piece> current_;            // being filled
    std::deque<std::unique_ptr<Piece>> order_;  // sealed, not yet written, in stream order
    std::vector<std::unique_ptr<Piece>> spare_;
    std::vector<std::uint8_t> scratch_;
    std::uint32_t adler_ = 1;  // of the pieces written
    std::vector<std::uint8_t> tail_;
    Deflater own_;

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable finished_;
    std::deque<Piece*> queue_;  // sealed, waiting for a thread
    bool stop_ = false;
    bool started_ = false;
    std::vector<std::jthread> workers_;  // last: joined before the rest goes
};

}  // namespace

std::unique_ptr<ImageWriter> MakePngWriter(ByteSink& sink, const ResultInfo& result, unsigned threads)
{
    return std::make_unique<PngWriter>(sink, result, threads);
}

}  // namespace quovist
