/*
 * Opens a depth source as an ImageReader, whether it is a picture or a 3-D model. OpenDepthSource
 * chooses: picture bytes go to OpenImage, while a model, recognised by content or else by
 * file-name extension, goes to OpenModel. That one first checks the length of a binary STL or the
 * header and length of a PLY, then has ReadModelApart load the triangles, refuses a mesh without a
 * surface, and has RenderDepth turn, scale and draw it. The drawing is finished before the reader
 * exists, so reading rows is only copying from memory. Refusals surface as an Error that starts
 * with the source's name.
 */
#include "model/model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <numbers>
#include <string_view>


#include "error.h"
#include "io/input_file.h"
#include "model/depth_raster.h"
#include "model/model_reader.h"

namespace quovist {

namespace {

// Declared ahead of its body because the PLY checks below call it. Being noreturn, it lets callers
// go on as if the refused condition cannot hold.
[[noreturn]] void Refuse(const std::string& name, const std::string& reason);

// More than message text: OpenModel compares a kind's description with this constant to decide
// whether the exact length check applies. ASCII and binary STL share the hint "stl", so the
// description is what tells them apart.
constexpr const char* kBinaryStl = "a binary STL model";

// How much of a file is looked at to tell its kind.
constexpr std::size_t kSample = 64 * 1024;

// substr stops at the end of the text, so a text shorter than `start` simply compares unequal.
bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

std::string Lower(std::string_view text)
{
    std::string lower(text);
    // Works byte by byte. The cast to unsigned char is needed because tolower is undefined for
    // negative values, which bytes above 0x7F have where char is signed.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// The triangle count a binary STL's 84-byte header ends with.
std::uint64_t StlTriangles(const std::uint8_t* header)
{
    // The count is little-endian and put together byte by byte, so the host's byte order and
    // alignment do not matter. Bytes 0C 00 00 00 give 12. The caller must have at least 84 bytes
    // at `header`.
    return std::uint64_t{header[80]} | std::uint64_t{header[81]} << 8u | std::uint64_t{header[82]} << 16u |
           std::uint64_t{header[83]} << 24u;
}

bool EndsWithStl(const std::string& name) { return HasExtension(name, ".stl"); }

std::string_view SkipBlanks(std::string_view text)
{
    // The UTF-8 byte order mark can only stand at the very start, so it is removed once, before
    // the blanks.
    if (StartsWith(text, "\xEF\xBB\xBF"))
        text.remove_prefix(3);
    while (!text.empty() && std::strchr(" \t\r\n", text.front()) != nullptr)
        text.remove_prefix(1);
    return text;
}

// An OBJ file is lines of text, each a keyword, a comment or blank, with
// vertices ("v x y z") among them.
bool LooksLikeObj(std::string_view sample, bool whole)
{
    static constexpr std::string_view kKeywords[] = {
        "v",  "vt", "vn",  "vp", "f",     "l",        "p",      "o",      "g",      "s",    "mtllib",
        "usemtl", "cstype", "deg", "bmat", "step", "curv", "curv2", "surf", "parm", "trim", "hole", "scrv",
        "sp", "end", "con", "mg", "bevel", "c_interp", "d_interp", "lod", "shadow_obj", "trace_obj", "ctech",
        "stech", "maplib", "usemap"};
    if (!whole) {
        // The sample may end inside a line: judge only complete lines.
        const std::size_t lastEnd = sample.rfind('\n');
        // With no line end in the whole sample there is no complete line to judge, so the answer
        // is no.
        if (lastEnd == std::string_view::npos)
            return false;
        sample = sample.substr(0, lastEnd + 1);
    }
    bool vertex = false;
    while (!sample.empty()) {
        // find gives npos for a last line without a line end; min turns that into the rest of the
        // sample. The same clamp two lines on lets such a line empty the sample and end the loop.
        const std::size_t end = std::min(sample.find('\n'), sample.size());
        std::string_view line = sample.substr(0, end);
        sample.remove_prefix(std::min(end + 1, sample.size()));
        // One control character other than tab or carriage return marks the file as binary. Bytes
        // from 0x80 up pass, so names and comments in UTF-8 do no harm.
        for (const char c : line)
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r')
                return false;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        // A lone "\r" is what a blank line leaves in a file with CRLF line ends, since lines are
        // split at "\n" only.
        if (line.empty() || line.front() == '#' || line == "\r" || line == "\\")
            continue;
        // A keyword with nothing after it is the whole line: find_first_of then gives npos, which
        // substr takes as "to the end".
        const std::string_view keyword = line.substr(0, line.find_first_of(" \t\r"));
        if (std::find(std::begin(kKeywords), std::end(kKeywords), keyword) == std::end(kKeywords))
            return false;
        if (keyword == "v") {
            // "v x y z": three coordinates at least.
            std::size_t fields = 0;
            // Counts the fields with the keyword itself among them, hence the 4 below: "v 1 2 3"
            // has four fields and counts as a vertex, "v 1 2" has three and does not. A short line
            // does not rule the file out; it just proves nothing.
            for (std::size_t at = 0; at < line.size();) {
                at = line.find_first_not_of(" \t\r", at);
                if (at == std::string_view::npos)
                    break;
                ++fields;
                at = line.find_first_of(" \t\r", at);
            }
            vertex = vertex || fields >= 4;
        }
    }
    // Known keywords alone are not enough: a text of nothing but comments and blank lines gets
    // this far too, and is turned down for want of a vertex.
    return vertex;
}

// The bytes one scalar takes in a binary PLY body. The format has two sets of names for the same
// types, so "uchar" and "uint8" both give 1.
std::uint64_t PlyTypeSize(std::string_view type)
{
    if (type == "char" || type == "uchar" || type == "int8" || type == "uint8")
        return 1;
    if (type == "short" || type == "ushort" || type == "int16" || type == "uint16")
        return 2;
    if (type == "double" || type == "float64")
        return 8;
    return 4;  // int, uint, float and their sized names
}

// A PLY file holds at least what its header announces: a line for each
// element of an ASCII file; for a binary one, each element's scalars and
// the lengths of its lists. Assimp takes a file cut short as it stands,
// with triangles missing or pointing nowhere, and would first reserve room
// for every element a header claims, however short the file.
void RequirePlyData(ByteSource& source)
{
    // The header has to end within this sample; one that runs past 64 KiB is refused below as
    // having no end_header line.
    std::vector<std::uint8_t> start(static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), kSample)));
    start.resize(source.ReadAt(0, start));
    const std::string_view text(reinterpret_cast<const char*>(start.data()), start.size());
    // The header ends at a line of end_header alone (end_headerX is no end).
    std::size_t headerEnd = text.find("\nend_header");
    std::size_t dataStart = std::string_view::npos;
    for (; headerEnd != std::string_view::npos; headerEnd = text.find("\nend_header", headerEnd + 1)) {
        // Index of the line end that closes the end_header line; the body starts one byte after
        // it. The search starts at headerEnd + 1 because headerEnd itself points at the line end
        // before the keyword.
        dataStart = text.find('\n', headerEnd + 1);
        const std::size_t rest = headerEnd + std::string_view("\nend_header").size();
        if (dataStart == std::string_view::npos ||
            text.substr(rest, dataStart - rest).find_first_not_of(" \t\r") == std::string_view::npos)
            break;
    }
    // Assimp's reader loops for ever on some damaged headers: only a
    // complete header of known lines reaches it.
    if (headerEnd == std::string_view::npos || dataStart == std::string_view::npos)
        Refuse(source.name(), "the PLY file is cut short or damaged: its header has no end_header line");
    // Comparing with headerEnd keeps a match in the body from counting. A missing line gives npos,
    // which is greater than any index, so it fails the same test.
    const bool ascii = text.find("\nformat ascii 1.0") < headerEnd;
    if (!ascii && text.find("\nformat binary_little_endian 1.0") > headerEnd &&
        text.find("\nformat binary_big_endian 1.0") > headerEnd)
        Refuse(source.name(), "the PLY file's header has no format line of ascii, binary_little_endian or "
                              "binary_big_endian, version 1.0");
    // `elements` sums the counts of all elements, for ASCII files and messages; `bytes` is the
    // least size of a binary body; `elementCount` belongs to the latest element line and
    // multiplies the properties that follow it.
    std::uint64_t elements = 0, bytes = 0, elementCount = 0;
    for (std::size_t at = 0; at < headerEnd;) {
        const std::size_t lineEnd = std::min(text.find('\n', at), headerEnd);
        std::string_view line = text.substr(at, lineEnd - at);
        at = lineEnd + 1;
        std::vector<std::string_view> words;
        for (std::size_t w = 0; w < line.size();) {
            w = line.find_first_not_of(" \t\r", w);
            if (w == std::string_view::npos)
                break;
            const std::size_t end = std::min(line.find_first_of(" \t\r", w), line.size());
            words.push_back(line.substr(w, end - w));
            w = end;
        }
        static constexpr std::string_view kKeywords[] = {"ply", "format", "comment", "obj_info", "element",
                                                         "property"};
        // A blank line is passed over here, so that words[0] exists for the tests below.
        if (words.empty())
            continue;
        if (std::find(std::begin(kKeywords), std::end(kKeywords), words[0]) == std::end(kKeywords))
            Refuse(source.name(), "the PLY file's header is damaged: a line starts with '" + std::string(words[0]) +
                                      "', not element, property, format or comment");
        // The order of these tests matters: a property line with fewer than three words is caught
        // before words[1] is looked at. Past this point the indices used below are within `words`.
        if ((words[0] == "element" && words.size() != 3) || (words[0] == "property" && words.size() < 3) ||
            (words[0] == "property" && words[1] == "list" && words.size() != 5))
            Refuse(source.name(), "the PLY file's header is damaged: '" + std::string(line) + "' is incomplete");
        if (words.size() >= 3 && words[0] == "element") {
            // Starts afresh for each element line. The cap at every digit keeps the count within
            // 32 bits however long the number is, so neither the next digit nor the multiplication
            // by a type size can overflow 64 bits.
            elementCount = 0;
            for (const char c : words[2])
                if (c >= '0' && c <= '9')
                    elementCount = std::min<std::uint64_t>(elementCount * 10 + static_cast<std::uint64_t>(c - '0'),
                                                           UINT32_MAX);
            elements += elementCount;
        } else if (words.size() >= 3 && words[0] == "property") {
            // "property TYPE NAME" or "property list COUNT_TYPE ITEM_TYPE NAME".
            bytes += elementCount * PlyTypeSize(words[1] == "list" ? words[2] : words[1]);
        }
    }
    // The min keeps the unsigned subtraction from wrapping round if the size is below the start of
    // the data.
    const std::uint64_t data = source.size() - std::min<std::uint64_t>(source.size(), dataStart + 1);
    if (!ascii) {
        if (data < bytes)
            Refuse(source.name(), "the PLY file is cut short: its header announces " + std::to_string(elements) +
                                      " vertices and faces, at least " + std::to_string(bytes) +
                                      " bytes, but it holds " + std::to_string(data));
        return;
    }
    // Counts lines holding something other than blanks. `blank` lives outside the chunk loop, so a
    // line that spans two chunks is still counted once.
    std::uint64_t lines = 0;
    bool blank = true;
    std::vector<std::uint8_t> chunk(kSample);
    for (std::uint64_t offset = dataStart + 1; offset < source.size();) {
        const std::size_t got = source.ReadAt(offset, chunk);
        if (got == 0)
            break;
        for (std::size_t i = 0; i < got; ++i) {
            const auto c = static_cast<char>(chunk[i]);
            if (c == '\n') {
                lines += blank ? 0 : 1;
                blank = true;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                blank = false;
            }
        }
        offset += got;
    }
    // Counts a last line that has no line end.
    lines += blank ? 0 : 1;
    if (lines < elements)
        Refuse(source.name(), "the PLY file is cut short: its header announces " + std::to_string(elements) +
                                  " lines of vertices and faces, but it has " + std::to_string(lines));
}

[[noreturn]] void Refuse(const std::string& name, const std::string& reason)
{
    throw Error(name + ": " + reason);
}

// A binary STL is its 84-byte header and 50 bytes for each triangle the
// header announces; anything else is a file cut short or not an STL file.
void RequireBinaryStlLength(ByteSource& source)
{
    const std::string& name = source.name();
    std::array<std::uint8_t, 84> header{};
    if (source.ReadAt(0, header) < header.size())
        Refuse(name, "the binary STL file is cut short: it ends inside its 84-byte header");
    const std::uint64_t triangles =
        StlTriangles(header.data());
    // Computed in 64 bits, where even the largest 32-bit count fits. For 12 triangles it is 84 +
    // 600 = 684 bytes, and the file must have exactly that many.
    const std::uint64_t expected = 84 + 50 * triangles;
    const std::uint64_t size = source.size();
    if (size < expected)
        Refuse(name, "the binary STL file is cut short: its header announces " + std::to_string(triangles) +
                         " triangles, " + std::to_string(expected) + " bytes, but it has " +
                         std::to_string(size));
    if (size > expected)
        Refuse(name, "the binary STL file is longer than the " + std::to_string(triangles) +
                         " triangles its header announces (" + std::to_string(expected) + " bytes, not " +
                         std::to_string(size) + ")");
}

using Matrix = std::array<std::array<double, 3>, 3>;

Matrix Multiply(const Matrix& a, const Matrix& b)
{
    // The braces set every entry to zero, which the sums below rely on.
    Matrix product{};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t k = 0; k < 3; ++k)
                product[i][j] += a[i][k] * b[k][j];
    return product;
}

// Turns about X, then Y, then Z: Rz * Ry * Rx.
Matrix Rotation(const std::array<double, 3>& degrees)
{
    const auto turn = [](double angle, std::size_t axis) {
        const double radians = angle * std::numbers::pi / 180.0;
        const double c = std::cos(radians), s = std::sin(radians);
        // The other two axes in cyclic order, which makes a positive angle right-handed about each
        // axis. For Z (axis 2) u is X and v is Y, so 90 degrees takes (1, 0, 0) to (0, 1, 0).
        const std::size_t u = (axis + 1) % 3, v = (axis + 2) % 3;
        Matrix m{};
        m[axis][axis] = 1;
        m[u][u] = c;
        m[u][v] = -s;
        m[v][u] = s;
        m[v][v] = c;
        return m;
    };
    // The rightmost matrix acts on a point first, so X is the innermost factor. Matrix products do
    // not commute; another order would give another view.
    return Multiply(turn(degrees[2], 2), Multiply(turn(degrees[1], 1), turn(degrees[0], 0)));
}

// Holds doubles although a mesh stores floats, so that differences, turning and scaling do not add
// float rounding.
struct Point {
    double x, y, z;
};

Point Apply(const Matrix& m, Point p)
{
    return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z, m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z,
            m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z};
}

Point At(const Mesh& mesh, std::uint32_t index)
{
    // The index is not checked here: it must be below the number of vertices.
    const auto& v = mesh.vertices[index];
    return {v[0], v[1], v[2]};
}

// Refuses a model whose points all lie on one line (or are one point): it
// has no surface, from any side.
void RequireSurface(const Mesh& mesh, const std::string& name)
{
    // Needs at least one triangle. Starting from a vertex that a triangle uses, not from
    // vertices[0], leaves out points that no triangle refers to.
    const Point a = At(mesh, mesh.triangles.front()[0]);
    Point b = a;
    double farthest = 0;
    for (const auto& triangle : mesh.triangles)
        for (const std::uint32_t index : triangle) {
            const Point p = At(mesh, index);
            const double d = (p.x - a.x) * (p.x - a.x) + (p.y - a.y) * (p.y - a.y) + (p.z - a.z) * (p.z - a.z);
            // The point farthest from `a` gives the longest base line, and so the steadiest
            // direction to measure the others against. If all points coincide, `b` stays `a`, the
            // cross products are zero and the model is refused.
            if (d > farthest) {
                farthest = d;
                b = p;
            }
        }
    const Point ab{b.x - a.x, b.y - a.y, b.z - a.z};
    // Points given as floats stray from a true line by about 1e-7 of its length.
    const double tolerance = 1e-6 * farthest;
    for (const auto& triangle : mesh.triangles)
        for (const std::uint32_t index : triangle) {
            const Point p = At(mesh, index);
            const Point ap{p.x - a.x, p.y - a.y, p.z - a.z};
            const Point cross{ab.y * ap.z - ab.z * ap.y, ab.z * ap.x - ab.x * ap.z, ab.x * ap.y - ab.y * ap.x};
            // |cross| / |ab| is the distance from the line.
            if (std::sqrt(cross.x * cross.x + cross.y * cross.y + cross.z * cross.z) > tolerance)
                return;
        }
    Refuse(name, "the model is degenerate: all its points lie on one line, so it has no surface to draw");
}

std::uint16_t Level(std::uint32_t percent)
{
    // Adding 50 before dividing by 100 rounds to the nearest level: 25 percent gives 16384 (from
    // 16383.75), 100 gives 65535. The percentage must not exceed 100, or the result would not fit
    // 16 bits.
    return static_cast<std::uint16_t>((std::uint64_t{percent} * 65535 + 50) / 100);
}

// Serves a finished drawing as a Grey16 image. It owns the levels, which must number width times
// height, row by row from the top.
class ModelDepthReader final : public ImageReader {
public:
    ModelDepthReader(std::string name, const ModelKind& kind, std::uint32_t width, std::uint32_t height,
                     std::vector<std::uint16_t> levels)
        : ImageReader(std::move(name)), levels_(std::move(levels))
    {
        info_.width = width;
        info_.height = height;
        info_.format = PixelFormat::Grey16;
        info_.grey = true;
        // A grey ramp: entry i has its first three bytes set to i, and its fourth is left as it
        // was.
        for (std::uint32_t i = 0; i < kPaletteEntries; ++i)
            std::fill_n(info_.palette.begin() + 4 * i, 3, static_cast<std::uint8_t>(i));
        info_.colours = kPaletteEntries;
        info_.storage = kind.description;
    }
    // All rows are in memory, so they can be asked for in any order and more than once.
    bool randomAccess() const override { return true; }
    void ReadRows(std::uint32_t first, std::uint32_t count, std::uint8_t* out, std::ptrdiff_t pitch) override
    {
        const std::size_t rowBytes = std::size_t{info_.width} * sizeof(std::uint16_t);
        // Rows land `pitch` bytes apart in `out`; as pitch is signed, it may also be negative to
        // fill a buffer from the bottom up. The caller keeps first + count within the height.
        for (std::uint32_t i = 0; i < count; ++i)
            std::memcpy(out + pitch * i, levels_.data() + std::size_t{first + i} * info_.width, rowBytes);
    }

private:
    std::vector<std::uint16_t> levels_;
};

}  // namespace

std::optional<ModelKind> RecogniseModel(ByteSource& source)
{
    // Not sized by source.size(): standard input would be read to its end.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kSample));
    // Shrinks to the bytes really read, so that the tests below never see the zeros of the
    // unfilled part.
    bytes.resize(source.ReadAt(0, bytes));
    const std::string_view sample(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The name decides before any content test, because a binary STL's header may hold anything,
    // even another kind's signature.
    if (EndsWithStl(source.name())) {
        const std::string_view text = SkipBlanks(sample);
        const bool binarySize = source.size() >= 84 && bytes.size() >= 84 &&
                                source.size() == 84 + 50 * StlTriangles(bytes.data());
        // Binary headers may begin with "solid" too, so the size is asked first: a file of exactly
        // 84 + 50 * count bytes is binary whatever its text says.
        if (!binarySize && StartsWith(text, "solid"))
            return ModelKind{"stl", "an ASCII STL model"};
        return ModelKind{"stl", kBinaryStl};
    }
    if (StartsWith(sample, "glTF"))
        return ModelKind{"glb", "a binary glTF model"};
    if (StartsWith(sample, "ply\n") || StartsWith(sample, "ply\r\n"))
        return ModelKind{"ply", "a PLY model"};
    const std::string_view text = SkipBlanks(sample);
    // Without an .stl name, "solid" alone could begin any text, so a blank after it and a facet or
    // endsolid in the sample are required as well.
    if (StartsWith(text, "solid") && text.size() > 5 && std::strchr(" \t\r\n", text[5]) != nullptr &&
        (text.find("facet") != std::string_view::npos || text.find("endsolid") != std::string_view::npos))
        return ModelKind{"stl", "an ASCII STL model"};
    if (StartsWith(text, "{") && text.find("\"asset\"") != std::string_view::npos)
        return ModelKind{"gltf", "a glTF model"};
    // A full sample counts as possibly cut, even if the file ends right there; its last line is
    // then judged only if it has a line end.
    const bool whole = bytes.size() < kSample;
    // Comes last because OBJ has no signature and is judged by its lines alone.
    if (LooksLikeObj(sample, whole))
        return ModelKind{"obj", "an OBJ model"};
    return std::nullopt;
}

std::vector<std::uint16_t> RenderDepth(const Mesh& mesh, const ModelView& view, const std::string& name)
{
    // The bounding box's centre, about which the model turns.
    Point low{INFINITY, INFINITY, INFINITY}, high{-INFINITY, -INFINITY, -INFINITY};
    const auto grow = [](Point& lo, Point& hi, const Point& p) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    };
    // Goes by the triangles, not by the vertex list, so that a vertex no triangle uses cannot
    // shift the centre.
    for (const auto& triangle : mesh.triangles)
        for (const std::uint32_t index : triangle)
            grow(low, high, At(mesh, index));
    const Point centre{(low.x + high.x) / 2, (low.y + high.y) / 2, (low.z + high.z) / 2};
    const Matrix turn = Rotation(view.rotate);
    const auto turned = [&](std::uint32_t index) {
        const Point p = At(mesh, index);
        return Apply(turn, {p.x - centre.x, p.y - centre.y, p.z - centre.z});
    };

    // The turned model's x-y box fills 90 % of the picture's width or
    // height, whichever limits first, centred.
    Point turnedLow{INFINITY, INFINITY, INFINITY}, turnedHigh{-INFINITY, -INFINITY, -INFINITY};
    for (const auto& triangle : mesh.triangles)
        for (const std::uint32_t index : triangle)
            grow(turnedLow, turnedHigh, turned(index));
    const double spanX = turnedHigh.x - turnedLow.x, spanY = turnedHigh.y - turnedLow.y;
    double scale = INFINITY;
    // A span of zero sets no limit, so a model seen as a line is still scaled by its other side.
    // For a turned box 2 wide and 1 high on 1024 x 768, the width allows 460.8 and the height
    // 691.2; the smaller wins and the model is drawn 921.6 pixels wide.
    if (spanX > 0)
        scale = std::min(scale, 0.9 * view.width / spanX);
    if (spanY > 0)
        scale = std::min(scale, 0.9 * view.height / spanY);
    if (!std::isfinite(scale))
        Refuse(name, "nothing of the model shows: seen from the front it is a single point");
    const Point middle{(turnedLow.x + turnedHigh.x) / 2, (turnedLow.y + turnedHigh.y) / 2, 0};

    // Takes four bytes for each pixel and the levels two more while it still exists: at 16384 x
    // 16384 that is 1 GiB and half a GiB. A failed allocation is left to OpenModel to report.
    DepthRaster raster(view.width, view.height);
    // Model y grows upwards and picture y downwards, hence the minus. z needs no centring, since
    // ToDepthLevels looks only at where a depth lies between the farthest and nearest drawn.
    const auto onPicture = [&](std::uint32_t index) {
        const Point p = turned(index);
        return ScreenPoint{view.width / 2.0 + scale * (p.x - middle.x), view.height / 2.0 - scale * (p.y - middle.y),
                           scale * p.z};
    };
    // Twice the area the triangles cover on the picture, in pixels: next to
    // nothing for a model seen edge-on, more for one that only falls
    // between the pixel centres.
    double area = 0;
    for (const auto& triangle : mesh.triangles) {
        const ScreenPoint a = onPicture(triangle[0]), b = onPicture(triangle[1]), c = onPicture(triangle[2]);
        area += std::abs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
        raster.Draw(a, b, c);
    }
    std::vector<std::uint16_t> levels = ToDepthLevels(raster, Level(view.farPercent), Level(view.nearPercent));
    const double across = std::max(scale * spanX, scale * spanY);
    // The limit grows with the square of the drawn size, so it separates rounding noise from real
    // area at any picture size. With the larger side at 921.6 pixels it is about 0.00085.
    if (levels.empty() && area > 1e-9 * across * across)
        Refuse(name, "nothing of the model shows: it is thinner than a pixel at this size");
    if (levels.empty())
        Refuse(name, "nothing of the model shows: every triangle is seen edge-on");
    return levels;
}

std::unique_ptr<ImageReader> OpenModel(std::unique_ptr<ByteSource> source, const ModelKind& kind,
                                       const ModelView& view)
{
    const std::string name = source->name();
    std::vector<std::uint16_t> levels;
    // Covers both the loading and the drawing, so running out of memory in either becomes an Error
    // naming the model.
    try {
        Mesh mesh;
        {
            if (source->size() == 0)
                Refuse(name, "the file is empty");
            // These checks run before the model is handed on for loading, so a cut file is refused
            // with its own numbers in the message.
            if (kind.description == kBinaryStl)
                RequireBinaryStlLength(*source);
            if (kind.hint == "ply")
                RequirePlyData(*source);
            mesh = ReadModelApart(*source, kind);
        }
        RequireSurface(mesh, name);
        levels = RenderDepth(mesh, view, name);
    } catch (const std::bad_alloc&) {
        throw Error(messages::OutOfMemoryLoading(name));
    }
    return std::make_unique<ModelDepthReader>(name, kind, view.width, view.height, std::move(levels));
}

std::unique_ptr<ImageReader> OpenDepthSource(std::unique_ptr<ByteSource> source, const ModelView& view)
{
    // Only a look at the start: ReadAt takes an offset, so whoever gets the source next can read
    // from the beginning again. `start` is cut to the bytes really read, and an empty source goes
    // to OpenImage.
    std::array<std::uint8_t, kPictureStartSize> bytes{};
    const std::span<const std::uint8_t> start = std::span(bytes).first(source->ReadAt(0, bytes));
    // A binary STL's 80-byte header may start with anything, a picture's
    // marks too.
    if (start.empty() || (MeantAsPicture(start) && !EndsWithStl(source->name())))
        return OpenImage(std::move(source));
    if (const std::optional<ModelKind> kind = RecogniseModel(*source))
        return OpenModel(std::move(source), *kind, view);
    // The kinds without a signature of their own that Assimp knows by name
    // (3DS, Collada, OFF, ...). XML and RAW name too many other things.
    const std::string extension = Lower(std::filesystem::path(source->name()).extension().string());
    // The size test drops names with no extension or with just a final dot. For "part.3DS" the
    // extension is ".3ds", which gives the hint "3ds" and the description "a 3DS model".
    if (extension.size() > 1 && extension != ".xml" && extension != ".raw" &&
        ReaderKnowsExtension(extension, source->name())) {
        std::string upper = extension.substr(1);
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return OpenModel(std::move(source), ModelKind{extension.substr(1), "a " + upper + " model"}, view);
    }
    throw Error(source->name() +
                ": not a picture or 3-D model this program can read: it does not start with \"BM\", is no PNG or "
                "JPEG file, and no STL, OBJ, PLY or glTF model either");
}

}  // namespace quovist
