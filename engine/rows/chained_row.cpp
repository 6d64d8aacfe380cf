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
// a tree, each pointing at the string it continues (row B's) and holding its
// own first delta places; the roots are the rows as the half found them, and
// the periodic strings of the left half. Place u of a string lies in the node
// reached by walking towards the root, delta places a node.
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
//
// Writing out. The places asked for are gathered through the half and found
// at its end in one walk of the tree from each root, which keeps the path to
// the node it stands on: depths along the path rise from the root, so the
// node holding a place is found by bisecting the path (from where the last
// answer lay, which the walk seldom takes far), and the places after it by
// stepping back along the path. The answers are then written in the order
// they were asked for, since a later string may write a place again. Each
// place is asked for about once, and each column costs its delta (the heads),
// a node and one request, so a row costs O(Ws (S / Wb + log Ws) + L), the
// logarithm only where the walk jumps far.
//
// Why not in one pass, as the linear method does. That method finds each
// place's byte at a place finished before it, because with S < Wb a column's
// copies reach back no further than the column before it wrote. With S >= Wb
// a byte travels S places at every column of its row it meets, and it meets
// one in every Wb or so: the byte at a place depends on the shifts of about
// L / S columns, in the order of the columns, and the chains of columns of
// two places do not meet (the chain from place p steps p + s, x - Wb ...; the
// one from p + 1 steps p + 1 + s, x + 1 - Wb ...), so no place can take its
// byte from a finished neighbour, and tracing each chain costs L / S a place:
// the square of the width. What the chains share is whole strings: a column
// continues its source row whole, so a row is built as a pointer and delta
// places, and only reading a place deep inside a string costs a search. That
// search is what is left above linear, and the bisection from the last answer
// keeps it to a few steps where the columns' shifts change slowly.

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
    Phase(ChainedRows& rows, Index wb, Index tiles, Index reach, const std::uint8_t* base, bool fromEnd,
          Index columns)
        : r_(rows), wb_(wb), tiles_(tiles), reach_(reach), base_(base), fromEnd_(fromEnd)
    {
        r_.links_.reserve(static_cast<std::size_t>(columns + wb));
        r_.nodes_.reserve(static_cast<std::size_t>(columns + wb));
        r_.queries_.reserve(static_cast<std::size_t>(columns + wb));
        r_.pool_.reserve(static_cast<std::size_t>(columns * reach));
        r_.links_.clear();
        r_.nodes_.clear();
        r_.queries_.clear();
        r_.pool_.clear();
        r_.heads_.assign(static_cast<std::size_t>(wb * reach), 0);
        r_.current_.resize(static_cast<std::size_t>(wb));
        r_.frontier_.assign(static_cast<std::size_t>(wb), tiles - 1);
        for (Index row = 0; row < wb; ++row) {
            r_.links_.push_back(Link{-1, 0});
            r_.nodes_.push_back(Node{0, 0, kBase});
            r_.current_[static_cast<std::size_t>(row)] = static_cast<std::int32_t>(row);
            for (Index u = 0; u < reach; ++u)
                Head(row)[u] = u < tiles ? BaseLabel(row, u) : 0;
        }
    }

    // Row `a` takes, from `delta` places on up to `frontier`, row `b`; in
    // order onto itself (`a` == `b`, the left half) its first delta places
    // over and over.
    void Copy(Index a, Index b, Index delta, Index frontier, bool repeat)
    {
        const std::int32_t old = r_.current_[static_cast<std::size_t>(a)];
        const Index oldFrontier = r_.frontier_[static_cast<std::size_t>(a)];
        if (frontier < oldFrontier && old != a)
            Request(a, old, frontier + 1, oldFrontier);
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
            // From the far end, as row b may be row a.
            const std::uint8_t* source = Head(b);
            for (Index u = held - 1; u >= delta; --u)
                head[u] = source[u - delta];
        }
        r_.current_[static_cast<std::size_t>(a)] = string;
        r_.frontier_[static_cast<std::size_t>(a)] = frontier;
    }

    // Every row's current string written out, as far as it holds, after all
    // that was asked for before, to the sink as (row, place, label).
    template <typename Sink>
    void Finish(Sink& sink)
    {
        for (Index row = 0; row < wb_; ++row) {
            const std::int32_t string = r_.current_[static_cast<std::size_t>(row)];
            if (string != row)
                Request(row, string, 0, r_.frontier_[static_cast<std::size_t>(row)]);
        }
        Resolve();
        const std::uint8_t* results = r_.results_.data();
        for (const Query& query : r_.queries_)
            for (Index u = query.first; u <= query.last; ++u)
                sink(static_cast<Index>(query.row), u, results[query.out + u - query.first]);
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
        const std::int32_t depth = parent >= 0 ? r_.links_[static_cast<std::size_t>(parent)].depth : 0;
        r_.links_.push_back(Link{parent, depth + static_cast<std::int32_t>(parent >= 0 ? length : 0)});
        Node node{static_cast<std::int32_t>(r_.pool_.size()), static_cast<std::int32_t>(length), kind};
        if (parent >= 0) {
            node.nextSibling = r_.nodes_[static_cast<std::size_t>(parent)].firstChild;
            r_.nodes_[static_cast<std::size_t>(parent)].firstChild = at;
        }
        r_.nodes_.push_back(node);
        r_.pool_.insert(r_.pool_.end(), places, places + length);
        return at;
    }

    // Places first .. last (from the wall) of `string`, to be written out in
    // the order asked.
    void Request(Index row, std::int32_t string, Index first, Index last)
    {
        Node& node = r_.nodes_[static_cast<std::size_t>(string)];
        r_.queries_.push_back(Query{string, static_cast<std::int32_t>(row), static_cast<std::int32_t>(first),
                                    static_cast<std::int32_t>(last), 0, node.firstRequest});
        node.firstRequest = static_cast<std::int32_t>(r_.queries_.size() - 1);
    }

    // Every request answered at once: a walk of the tree from each root
    // keeps the path to the node it stands on, whose depths rise from the
    // root, so the node holding a place is found by bisecting the path, and
    // the places after it by stepping back along it.
    void Resolve()
    {
        const std::size_t nodes = r_.links_.size();
        std::vector<Query>& queries = r_.queries_;
        std::int64_t total = 0;
        for (Query& query : queries) {
            query.out = static_cast<std::int32_t>(total);
            total += query.last - query.first + 1;
        }
        r_.results_.resize(static_cast<std::size_t>(total));
        std::vector<std::int32_t>& path = r_.path_;
        std::vector<std::int32_t>& pathDepth = r_.pathDepth_;
        std::vector<std::int32_t>& next = r_.nextChild_;
        path.resize(nodes);
        pathDepth.resize(nodes);
        next.resize(nodes);
        const Node* all = r_.nodes_.data();
        for (std::size_t root = 0; root < nodes; ++root) {
            if (r_.links_[root].parent >= 0)
                continue;
            std::size_t top = 0;
            auto push = [&](std::int32_t node) {
                path[top] = node;
                pathDepth[top] = r_.links_[static_cast<std::size_t>(node)].depth;
                next[top] = all[node].firstChild;
                ++top;
                for (std::int32_t q = all[node].firstRequest; q >= 0; q = queries[static_cast<std::size_t>(q)].next)
                    Answer(queries[static_cast<std::size_t>(q)], top);
            };
            push(static_cast<std::int32_t>(root));
            while (top > 0) {
                const std::int32_t child = next[top - 1];
                if (child >= 0) {
                    next[top - 1] = all[child].nextSibling;
                    push(child);
                } else {
                    --top;
                }
            }
        }
    }

    // One request, on the string at the end of the path (`top` nodes).
    void Answer(const Query& query, std::size_t top)
    {
        const std::int32_t* path = r_.path_.data();
        const std::int32_t* pathDepth = r_.pathDepth_.data();
        const Node* nodes = r_.nodes_.data();
        const Index depth = pathDepth[top - 1];
        // The node nearest the root that still starts at or before `first`:
        // the first on the path at least `target` deep, searched for from
        // where the last answer lay, which the walk seldom takes far.
        const Index target = depth - query.first;
        std::size_t at = std::min(hint_, top - 1);
        std::size_t low = 0, high = top - 1;  // the answer lies in low .. high
        std::size_t step = 1;
        if (pathDepth[at] >= target) {
            for (high = at; high >= step && pathDepth[high - step] >= target; step *= 2)
                high -= step;
            low = high >= step ? high - step + 1 : 0;
        } else {
            for (low = at + 1; low + step - 1 < top - 1 && pathDepth[low + step - 1] < target; step *= 2)
                low += step;
            high = std::min(low + step - 1, top - 1);
        }
        std::size_t i = static_cast<std::size_t>(
            std::lower_bound(pathDepth + low, pathDepth + high + 1, target) - pathDepth);
        hint_ = i;
        Index v = query.first - (depth - pathDepth[i]);
        std::uint8_t* out = r_.results_.data() + query.out;
        Index u = query.first;
        while (u <= query.last) {
            const Node& node = nodes[path[i]];
            const std::uint8_t* own = r_.pool_.data() + node.block;
            if (node.kind == kNormal) {
                const Index n = std::min<Index>(node.length - v, query.last + 1 - u);
                std::memcpy(out, own + v, static_cast<std::size_t>(n));
                out += n;
                u += n;
                v = 0;
                --i;
            } else if (node.kind == kPeriodic) {
                for (v %= node.length; u <= query.last; ++u) {
                    *out++ = own[v];
                    if (++v == node.length)
                        v = 0;
                }
            } else {
                for (; u <= query.last; ++u, ++v)
                    *out++ = BaseLabel(path[i], v);
            }
        }
    }

    std::size_t hint_ = 0;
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
    const WidthDivider by(wb);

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
        Phase phase(*this, wb, tiles, reach, nullptr, true, ws - ws / 2);
        for (Index x = ws / 2; x < ws; ++x) {
            const Index s = shifts[x];
            if (s == 0)
                continue;
            const Index d = centre + wb + x - s / 2;
            const Index first = d + s;
            if (first >= length)
                continue;
            const Index count = std::min(halfTiles, by.Quotient(length - 1 - first) + 1);
            if (by.Quotient(first) + count != tiles)
                return false;
            const Index dTile = by.Quotient(d);
            const Index firstTile = by.Quotient(first);
            phase.Copy(d - dTile * wb, first - firstTile * wb, firstTile - dTile, tiles - 1 - dTile, false);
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
        Phase phase(*this, wb, tiles, reach, rightHalf_.data(), false, ws / 2);
        for (Index x = ws / 2 - 1; x >= 0; --x) {
            const Index s = shifts[x];
            if (s == 0)
                continue;
            const Index last = centre + x - (s - s / 2);
            if (last < 0)
                continue;
            const Index count = std::min(halfTiles, by.Quotient(last)) + 1;
            const Index lowest = last - (count - 1) * wb;
            if (lowest >= wb || last + s >= length)
                return false;
            const Index b = lowest;
            const Index delta = by.Quotient(b + s);
            const Index a = b + s - delta * wb;
            phase.Copy(a, b, delta, delta + count - 1, a == b);
        }
        phase.Finish(sink);
    }
    return true;
}

}  // namespace quovist
