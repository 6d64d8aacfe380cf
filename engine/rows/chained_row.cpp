#include "rows/chained_row.h"

#include <algorithm>
#include <cstring>

// Rows whose shifts reach past the pattern.
//
// Terms as in stereo_row.cpp: Wb the background width, G the tiles, L = G Wb
// the buffer, C the centre offset, M = G / 2, and for a column with shift s:
// h = s / 2, a = s - h. Every value in the buffer is a background column, so
// the row is built as columns ("labels") and coloured at the end. Place p
// belongs to row p mod Wb at tile p / Wb; every row starts as one label.
//
// What each copy does to whole rows. A right-half column x copies, for each
// tile, the place d + s + t Wb onto d + t Wb (d = C + Wb + x - h) while the
// place read is inside the buffer: in rows, row A = d mod Wb takes over tiles
// td = d / Wb .. G - delta - 1 the tiles td + delta .. G - 1 of row
// B = (d + s) mod Wb, where delta = (d + s) / Wb - td; the cap of M tiles
// never binds, since L < 2 Ws + 2 Wb. Counted from the buffer's end (the
// "wall"), that is: row A's first delta places stay, and from there on row A
// is row B, up to place G - 1 - td from the wall (its "frontier"); beyond the
// frontier row A keeps what it had. A left-half column x copies tiles
// 0 .. tl of row B = (C + x - a) mod Wb onto tiles delta .. delta + tl of row
// A = (B + s) mod Wb, delta = (B + s) / Wb: the same shape counted from the
// buffer's start, with frontier tl + delta. When A = B (s a multiple of Wb)
// the left half copies in order onto itself, and row A becomes its first
// delta places over and over up to the frontier.
//
// Strings. So each column makes a new string out of an old one: its first
// delta places, then the whole current string of row B. Strings are nodes of
// a tree, each pointing at the string it continues (row B's), holding its
// own first delta places; the roots are the rows as the half found them, and
// the periodic strings of the left half. A place u of a string is found by
// walking towards the root, delta places at a time, to the node whose own
// places hold u: with a skew-binary jump pointer on every node (each set in
// constant time when the node is made) that takes logarithmic steps, and
// reading consecutive places walks on from there one node at a time.
//
// Why the strings hold the real rows. Row B is read only where its current
// string holds: a right-half column reads from d + s on, beyond the d' of
// every earlier column (x' < x and a >= 1), and a left-half column reads up to
// C + x - a, below C + x' + h' of every earlier one. Row A's first delta
// places are kept as they are when the column comes (held apart for each row,
// "heads", as far as the largest delta). So every node is the row it was made
// for, up to its frontier; beyond the frontier the row's places were fixed by
// earlier strings, and are written out ("materialised") from the string that
// held them when a new string with a nearer frontier takes the row over.
// Each place is written out about once, and each column costs its delta (the
// heads) and a search, so a row costs O(Ws (S / Wb + log Ws) + L).
//
// Why not in one pass, as the linear method does. That method finds each
// place's byte at a place finished before it, because with S < Wb a column's
// copies reach back no further than the column before it wrote. With S >= Wb
// a byte travels S places at every column of its row it meets, and it meets
// one in every Wb or so: the byte at a place depends on the shifts of about
// L / S columns, in the order of the columns, and two places' chains of
// columns do not meet. What is shared is the strings: a column continues its
// source row whole, so a row is built as a pointer and delta places, and only
// reading a place in the middle of a string costs its search. The search is
// what is left above linear: log Ws steps for each of about Ws places written
// out; the rest is linear in the output.

namespace quovist {

namespace {

using Index = std::int64_t;

// Largest shift's reach in tiles, plus one.
Index Reach(Index wb, Index maxShift) { return (wb - 1 + maxShift) / wb + 1; }

}  // namespace

bool ChainedRows::Fits(const RowGeometry& g, std::uint32_t maxShift)
{
    if (g.backgroundWidth > kWidestBackground || g.backgroundWidth < 1 || g.tiles < 2)
        return false;
    // The pool holds every column's first delta places; the nodes their depths
    // in 32 bits.
    const Index pool = g.sourceWidth * Reach(g.backgroundWidth, maxShift);
    return pool <= (Index{1} << 26) && g.sourceWidth < (Index{1} << 24);
}

// One half's columns on the rows, counted from that half's wall.
class ChainedRows::Phase {
public:
    // `base`: the rows as they stand, L labels in buffer order, or nullptr
    // for the tiling. `fromEnd`: the wall is the buffer's end (the right half).
    Phase(ChainedRows& rows, Index wb, Index tiles, Index reach, const std::uint8_t* base, bool fromEnd)
        : r_(rows), wb_(wb), tiles_(tiles), reach_(reach), base_(base), fromEnd_(fromEnd)
    {
        r_.links_.clear();
        r_.nodes_.clear();
        r_.pool_.clear();
        r_.heads_.assign(static_cast<std::size_t>(wb * reach), 0);
        r_.current_.resize(static_cast<std::size_t>(wb));
        r_.frontier_.assign(static_cast<std::size_t>(wb), tiles - 1);
        for (Index row = 0; row < wb; ++row) {
            r_.links_.push_back(Link{-1, static_cast<std::int32_t>(row), 0});
            r_.nodes_.push_back(Node{0, 0, 0, kBase});
            r_.current_[static_cast<std::size_t>(row)] = static_cast<std::int32_t>(row);
            for (Index u = 0; u < reach; ++u)
                Head(row)[u] = u < tiles ? BaseLabel(row, u) : 0;
        }
    }

    // Row `a` takes, from `delta` places on up to `frontier`, row `b`; in
    // order onto itself (`a` == `b`, the left half) its first delta places
    // over and over.
    template <typename Sink>
    void Copy(Index a, Index b, Index delta, Index frontier, bool repeat, Sink& sink)
    {
        const std::int32_t old = r_.current_[static_cast<std::size_t>(a)];
        const Index oldFrontier = r_.frontier_[static_cast<std::size_t>(a)];
        if (frontier < oldFrontier && old != a)
            Emit(a, old, frontier + 1, oldFrontier, sink);
        // The heads: row a's first places as the copy leaves them.
        std::uint8_t* head = Head(a);
        const Index held = std::min(reach_, frontier + 1);
        std::int32_t string = 0;
        if (repeat) {
            string = Add(-1, delta, head, kPeriodic);
            for (Index u = delta; u < held; ++u)
                head[u] = head[u - delta];
        } else {
            const std::int32_t from = r_.current_[static_cast<std::size_t>(b)];
            string = delta == 0 ? from : Add(from, delta, head, kNormal);
            if (delta < held)
                std::memmove(head + delta, Head(b), static_cast<std::size_t>(held - delta));
        }
        r_.current_[static_cast<std::size_t>(a)] = string;
        r_.frontier_[static_cast<std::size_t>(a)] = frontier;
    }

    // Every row's current string written out, as far as it holds.
    template <typename Sink>
    void Finish(Sink& sink)
    {
        for (Index row = 0; row < wb_; ++row) {
            const std::int32_t string = r_.current_[static_cast<std::size_t>(row)];
            if (string != row)
                Emit(row, string, 0, r_.frontier_[static_cast<std::size_t>(row)], sink);
        }
    }

private:
    std::uint8_t* Head(Index row) { return r_.heads_.data() + row * reach_; }

    // Tile of place u from the wall.
    Index Tile(Index u) const { return fromEnd_ ? tiles_ - 1 - u : u; }

    std::uint8_t BaseLabel(Index row, Index u) const
    {
        return base_ ? base_[row + Tile(u) * wb_] : static_cast<std::uint8_t>(row);
    }

    std::int32_t Add(std::int32_t parent, Index length, const std::uint8_t* places, std::int32_t kind)
    {
        const auto at = static_cast<std::int32_t>(r_.links_.size());
        Link link{parent, at, 0};
        Node node{0, static_cast<std::int32_t>(r_.pool_.size()), static_cast<std::int32_t>(length), kind};
        if (parent >= 0) {
            const Link& p = r_.links_[static_cast<std::size_t>(parent)];
            const std::int32_t j = p.jump;
            const std::int32_t jj = r_.links_[static_cast<std::size_t>(j)].jump;
            const std::int32_t level = r_.nodes_[static_cast<std::size_t>(parent)].level;
            const std::int32_t jLevel = r_.nodes_[static_cast<std::size_t>(j)].level;
            node.level = level + 1;
            link.depth = p.depth + static_cast<std::int32_t>(length);
            link.jump = level - jLevel == jLevel - r_.nodes_[static_cast<std::size_t>(jj)].level ? jj : parent;
        }
        r_.pool_.insert(r_.pool_.end(), places, places + length);
        r_.links_.push_back(link);
        r_.nodes_.push_back(node);
        return at;
    }

    // Places first .. last (from the wall) of `string`, to the sink as
    // (row, place, label).
    template <typename Sink>
    void Emit(Index row, std::int32_t string, Index first, Index last, Sink& sink)
    {
        const Link* links = r_.links_.data();
        const Node* nodes = r_.nodes_.data();
        // The node nearest the root that still starts at or before `first`.
        const Index target = links[string].depth - first;
        std::int32_t z = string;
        while (links[z].parent >= 0) {
            const std::int32_t jump = links[z].jump;
            if (links[jump].depth >= target && jump != z)
                z = jump;
            else if (links[links[z].parent].depth >= target)
                z = links[z].parent;
            else
                break;
        }
        Index v = first - (links[string].depth - links[z].depth);
        Index u = first;
        while (u <= last) {
            const Node& node = nodes[z];
            if (node.kind == kNormal) {
                const std::uint8_t* own = r_.pool_.data() + node.block;
                for (; v < node.length && u <= last; ++v, ++u)
                    sink(row, u, own[v]);
                v -= node.length;
                z = links[z].parent;
            } else if (node.kind == kPeriodic) {
                const std::uint8_t* own = r_.pool_.data() + node.block;
                for (v %= node.length; u <= last; ++u) {
                    sink(row, u, own[v]);
                    if (++v == node.length)
                        v = 0;
                }
            } else {
                for (; u <= last; ++u, ++v)
                    sink(static_cast<Index>(row), u, BaseLabel(z, v));
            }
        }
    }

    ChainedRows& r_;
    Index wb_;
    Index tiles_;
    Index reach_;
    const std::uint8_t* base_;
    bool fromEnd_;
};

bool ChainedRows::Build(const RowGeometry& g, const std::uint32_t* shifts, std::uint32_t maxShift,
                        std::uint8_t* labels)
{
    const Index wb = g.backgroundWidth;
    const Index ws = g.sourceWidth;
    const Index tiles = g.tiles;
    const Index length = tiles * wb;
    const Index centre = g.centre;
    const Index halfTiles = tiles / 2;
    const Index reach = Reach(wb, maxShift);
    const Index window = std::clamp<Index>(length - centre, 0, ws + wb);

    // The right half, from the buffer's end, into the whole buffer.
    rightHalf_.resize(static_cast<std::size_t>(length));
    for (Index p = 0; p < std::min(wb, length); ++p)
        rightHalf_[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(p);
    for (Index filled = wb; filled < length; filled *= 2)
        std::memcpy(rightHalf_.data() + filled, rightHalf_.data(), static_cast<std::size_t>(std::min(filled, length - filled)));
    {
        std::uint8_t* buffer = rightHalf_.data();
        auto sink = [buffer, wb, tiles](Index row, Index u, std::uint8_t label) {
            buffer[row + (tiles - 1 - u) * wb] = label;
        };
        Phase phase(*this, wb, tiles, reach, nullptr, true);
        for (Index x = ws / 2; x < ws; ++x) {
            const Index s = shifts[x];
            if (s == 0)
                continue;
            const Index d = centre + wb + x - s / 2;
            const Index first = d + s;
            if (first >= length)
                continue;
            const Index count = std::min(halfTiles, (length - 1 - first) / wb + 1);
            if (first / wb + count != tiles)
                return false;
            phase.Copy(d % wb, first % wb, first / wb - d / wb, tiles - 1 - d / wb, false, sink);
        }
        phase.Finish(sink);
    }

    // The left half, from the buffer's start, over the right half's rows;
    // only the window is written out.
    std::memcpy(labels, rightHalf_.data() + centre, static_cast<std::size_t>(window));
    {
        auto sink = [labels, wb, centre, window](Index row, Index u, std::uint8_t label) {
            const Index at = row + u * wb - centre;
            if (at >= 0 && at < window)
                labels[at] = label;
        };
        Phase phase(*this, wb, tiles, reach, rightHalf_.data(), false);
        for (Index x = ws / 2 - 1; x >= 0; --x) {
            const Index s = shifts[x];
            if (s == 0)
                continue;
            const Index last = centre + x - (s - s / 2);
            if (last < 0)
                continue;
            const Index count = std::min(halfTiles, last / wb) + 1;
            const Index lowest = last - (count - 1) * wb;
            if (lowest >= wb || last + s >= length)
                return false;
            const Index b = lowest;
            const Index a = (b + s) % wb;
            const Index delta = (b + s) / wb;
            phase.Copy(a, b, delta, delta + count - 1, a == b, sink);
        }
        phase.Finish(sink);
    }
    return true;
}

}  // namespace quovist
