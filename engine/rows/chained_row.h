// Rows whose shifts are wider than the pattern, built in time that follows
// the width (see chained_row.cpp for the method and why it gives the bytes
// of every copy made).
#pragma once

#include <cstdint>
#include <vector>

namespace quovist {

// Division of numbers from 0 to 2^40 by a width from 1 to 2^20 as the high
// half of a product with the rounded-up reciprocal, whose error (at most
// the width) keeps the quotient exact there. A division costs a row two dozen
// cycles a column.
class WidthDivider {
    __extension__ typedef unsigned __int128 Wide;

public:
    explicit WidthDivider(std::int64_t width)
        : width_(width),
          reciprocal_(width > 1 ? ~std::uint64_t{0} / static_cast<std::uint64_t>(width) + 1 : 0) {}
    std::int64_t Quotient(std::int64_t v) const
    {
        if (width_ == 1)
            return v;
        const Wide product = static_cast<Wide>(static_cast<std::uint64_t>(v)) * reciprocal_;
        return static_cast<std::int64_t>(product >> 64);
    }
    std::int64_t Remainder(std::int64_t v) const { return v - Quotient(v) * width_; }

private:
    std::int64_t width_;
    std::uint64_t reciprocal_;
};

// The row rules' geometry, as StereoRowBuilder holds it.
struct RowGeometry {
    std::int64_t sourceWidth;
    std::int64_t backgroundWidth;
    std::int64_t tiles;
    std::int64_t centre;  // where output column 0 lies in the buffer
};

// Working memory for one row at a time; give each thread its own.
class ChainedRows {
public:
    // The widest pattern the method takes: labels are single bytes.
    static constexpr std::int64_t kWidestBackground = 256;

    // Whether rows of this geometry whose largest shift is `maxShift` may be
    // built here, within the memory it allows itself.
    static bool Fits(const RowGeometry& geometry, std::uint32_t maxShift);

    // labels[j] gets the background column that every copy made puts at
    // output place j, for j < min(output width, buffer length - centre);
    // the caller continues the tiling beyond. shifts[x] is column x's shift.
    // False, with nothing promised, where the buffer's proportions fall
    // outside what the method was shown for (the caller then makes every copy).
    bool Build(const RowGeometry& geometry, const std::uint32_t* shifts, std::uint32_t maxShift,
               std::uint8_t* labels);

private:
    // A string: what the tree walk reads, and its own places.
    struct Link {
        std::int32_t parent;  // -1 for a root
        std::int32_t depth;   // places from the root's start to this string's
    };
    struct Node {
        std::int32_t block;   // where its own first places lie in pool_
        std::int32_t length;  // how many of them (a periodic root: its period)
        std::int32_t kind;    // kNormal, kBase or kPeriodic
        std::int32_t firstChild = -1;   // the strings continuing this one, as a list
        std::int32_t nextSibling = -1;
        std::int32_t firstRequest = -1; // the requests on it, as a list
    };
    enum : std::int32_t { kNormal, kBase, kPeriodic };

    class Phase;
    friend class Phase;

    // Places of a string to write out, and where their labels go in results_.
    struct Query {
        std::int32_t string;
        std::int32_t row;
        std::int32_t first;
        std::int32_t last;
        std::int32_t out;
        std::int32_t next;  // the next request on the same string
    };

    std::vector<Link> links_;
    std::vector<Query> queries_;
    std::vector<std::uint8_t> results_;
    std::vector<std::int32_t> path_, pathDepth_, nextChild_;
    std::vector<Node> nodes_;
    std::vector<std::uint8_t> pool_;
    std::vector<std::uint8_t> heads_;     // each row's first places, backgroundWidth x reach
    std::vector<std::int32_t> current_;   // each row's string
    std::vector<std::int64_t> frontier_;  // how far from the wall each row's string holds
    std::vector<std::uint8_t> rightHalf_; // the whole buffer after the right half, as labels
};

}  // namespace quovist
