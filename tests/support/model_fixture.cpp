/*
 * Builds triangle meshes and writes them in several model formats, then works out independently
 * which depth picture a mesh should give. Shapes append to one shared vertex list and refer to it
 * by zero-based index, so several can be combined before writing. Text formats keep full double
 * precision, while binary ones store floats; the reference depth rounds to float as well, to start
 * from the coordinates a float reader sees.
 */
#include "model_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <sstream>

namespace quovist::testing {

namespace {

// Copies the value in the machine's own byte order, so the binary formats here, which are
// little-endian, need a little-endian host.
template <typename T>
void Put(ModelBytes& bytes, T value)
{
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

// Seventeen significant digits are enough to read back the same double; the stream's default of
// six would lose precision. 0.1 comes out as 0.10000000000000001.
std::string Number(double value)
{
    std::ostringstream text;
    text.precision(17);
    text << value;
    return text.str();
}

}  // namespace

// Appends eight corners and twelve triangles. `low` must be below `high` on each axis: swapping
// one axis mirrors the box and turns its faces inside out.
void TestMesh::AddBox(std::array<double, 3> low, std::array<double, 3> high)
{
    const auto first = static_cast<std::uint32_t>(vertices.size());
    // The bits of `i` choose the corner: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 is high
    // x, low y, high z, and kFaces relies on this numbering.
    for (int i = 0; i < 8; ++i)
        vertices.push_back({(i & 1) ? high[0] : low[0], (i & 2) ? high[1] : low[1], (i & 4) ? high[2] : low[2]});
    // Each face as two triangles, counter-clockwise seen from outside.
    static constexpr std::uint32_t kFaces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                                   {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    // Each quad is cut along its first and third corner: {0, 4, 6, 2} gives 0, 4, 6 and 0, 6, 2.
    // Adding `first` keeps the indices right when the mesh already holds other shapes.
    for (const auto& face : kFaces) {
        triangles.push_back({first + face[0], first + face[1], first + face[2]});
        triangles.push_back({first + face[0], first + face[2], first + face[3]});
    }
}

// Makes two poles and rings - 1 circles of `segments` vertices: 4 rings and 8 segments give 2 + 3
// * 8 = 26 vertices and 48 triangles. `rings` must be at least 2, as the fans at both poles need a
// circle to join to, and `segments` at least 3 to enclose a volume.
void TestMesh::AddSphere(std::array<double, 3> centre, double radius, int rings, int segments)
{
    const auto first = static_cast<std::uint32_t>(vertices.size());
    // Poles, then the rings between them.
    vertices.push_back({centre[0], centre[1] + radius, centre[2]});
    vertices.push_back({centre[0], centre[1] - radius, centre[2]});
    for (int r = 1; r < rings; ++r) {
        // Angle from the upper pole. Four rings put circles at 45, 90 and 135 degrees; 0 and 180
        // would repeat the poles.
        const double polar = std::numbers::pi * r / rings;
        for (int s = 0; s < segments; ++s) {
            const double around = 2 * std::numbers::pi * s / segments;
            vertices.push_back({centre[0] + radius * std::sin(polar) * std::cos(around),
                                centre[1] + radius * std::cos(polar),
                                centre[2] + radius * std::sin(polar) * std::sin(around)});
        }
    }
    // Skips the two poles, then counts circle by circle from r = 1. The remainder brings s + 1
    // back to 0 after the last segment, so the seam shares its vertices and the surface stays
    // closed.
    const auto at = [&](int r, int s) {
        return first + 2 + static_cast<std::uint32_t>((r - 1) * segments + (s % segments));
    };
    for (int s = 0; s < segments; ++s) {
        triangles.push_back({first, at(1, s + 1), at(1, s)});
        triangles.push_back({first + 1, at(rings - 1, s), at(rings - 1, s + 1)});
        // Two triangles per cell between neighbouring circles. With two rings there is one circle
        // and this loop does nothing: the fans meet directly. All triangles wind counter-clockwise
        // seen from outside, like those of the box.
        for (int r = 1; r + 1 < rings; ++r) {
            triangles.push_back({at(r, s), at(r, s + 1), at(r + 1, s + 1)});
            triangles.push_back({at(r, s), at(r + 1, s + 1), at(r + 1, s)});
        }
    }
}

std::string TestMesh::Obj() const
{
    std::string text = "# test model\no shape\n";
    for (const auto& v : vertices)
        text += "v " + Number(v[0]) + " " + Number(v[1]) + " " + Number(v[2]) + "\n";
    // OBJ counts vertices from 1, unlike the stored indices and the other indexed formats here.
    for (const auto& t : triangles)
        text += "f " + std::to_string(t[0] + 1) + " " + std::to_string(t[1] + 1) + " " + std::to_string(t[2] + 1) + "\n";
    return text;
}

std::string TestMesh::AsciiPly() const
{
    std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(vertices.size()) +
                       "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                       std::to_string(triangles.size()) + "\nproperty list uchar int vertex_indices\nend_header\n";
    for (const auto& v : vertices)
        text += Number(v[0]) + " " + Number(v[1]) + " " + Number(v[2]) + "\n";
    for (const auto& t : triangles)
        text += "3 " + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]) + "\n";
    return text;
}

ModelBytes TestMesh::BinaryPly() const
{
    ModelBytes bytes = ToBytes("ply\nformat binary_little_endian 1.0\nelement vertex " +
                               std::to_string(vertices.size()) +
                               "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                               std::to_string(triangles.size()) +
                               "\nproperty list uchar int vertex_indices\nend_header\n");
    // The sizes must match the header: three floats per vertex, then for each triangle a count
    // byte and three 32-bit integers, 13 bytes with no padding.
    for (const auto& v : vertices)
        for (const double c : v)
            Put(bytes, static_cast<float>(c));
    for (const auto& t : triangles) {
        Put(bytes, std::uint8_t{3});
        for (const std::uint32_t i : t)
            Put(bytes, static_cast<std::int32_t>(i));
    }
    return bytes;
}

std::string TestMesh::AsciiStl() const
{
    std::string text = "solid test\n";
    for (const auto& t : triangles) {
        // STL has no shared vertices, so each corner is written out again. A zero normal leaves
        // the direction to be taken from the corner order.
        text += "facet normal 0 0 0\nouter loop\n";
        for (const std::uint32_t i : t)
            text += "vertex " + Number(vertices[i][0]) + " " + Number(vertices[i][1]) + " " + Number(vertices[i][2]) + "\n";
        text += "endloop\nendfacet\n";
    }
    return text + "endsolid test\n";
}

std::string TestMesh::Off() const
{
    std::string text = "OFF\n" + std::to_string(vertices.size()) + " " + std::to_string(triangles.size()) + " 0\n";
    for (const auto& v : vertices)
        text += Number(v[0]) + " " + Number(v[1]) + " " + Number(v[2]) + "\n";
    for (const auto& t : triangles)
        text += "3 " + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]) + "\n";
    return text;
}

// The file is 80 header bytes, a 32-bit count and 50 bytes per triangle: 12 for the normal, 36 for
// the corners, 2 for the attribute. A box of 12 triangles takes 84 + 600 = 684 bytes. A short
// header is padded with spaces and a long one is cut at 80.
ModelBytes TestMesh::BinaryStl(const std::string& header) const
{
    ModelBytes bytes(80, ' ');
    std::memcpy(bytes.data(), header.data(), std::min<std::size_t>(header.size(), 80));
    Put(bytes, static_cast<std::uint32_t>(triangles.size()));
    for (const auto& t : triangles) {
        for (int k = 0; k < 3; ++k)
            Put(bytes, 0.0f);
        for (const std::uint32_t i : t)
            for (const double c : vertices[i])
                Put(bytes, static_cast<float>(c));
        Put(bytes, std::uint16_t{0});
    }
    return bytes;
}

// Positions first, indices straight after. Gltf() describes exactly this layout with its offsets
// and lengths, so the two must change together.
ModelBytes TestMesh::GltfBuffer() const
{
    ModelBytes bytes;
    for (const auto& v : vertices)
        for (const double c : v)
            Put(bytes, static_cast<float>(c));
    for (const auto& t : triangles)
        for (const std::uint32_t i : t)
            Put(bytes, i);
    return bytes;
}

// Returns only the JSON; the bytes of GltfBuffer() belong in a file called `bufferName`, which
// goes into the text unescaped. `scale` is set on the node, so buffer and bounds stay unscaled and
// a reader has to apply it.
std::string TestMesh::Gltf(const std::string& bufferName, std::array<double, 3> scale) const
{
    std::array<double, 3> low{}, high{};
    for (std::size_t k = 0; k < 3; ++k) {
        low[k] = std::numeric_limits<double>::infinity();
        high[k] = -low[k];
        for (const auto& v : vertices) {
            // The bounds are taken after rounding to float, because they must agree with the
            // values in the buffer: 0.1 is stored as about 0.1000000015, which would lie outside a
            // maximum of 0.1.
            low[k] = std::min(low[k], static_cast<double>(static_cast<float>(v[k])));
            high[k] = std::max(high[k], static_cast<double>(static_cast<float>(v[k])));
        }
    }
    // Twelve bytes per vertex and twelve per triangle: a box has 96 + 144 = 240 bytes, with the
    // indices at offset 96. The index accessor counts corners, so its count is 36, not 12.
    const std::size_t positions = vertices.size() * 12, indices = triangles.size() * 12;
    const auto vec = [](const std::array<double, 3>& v) {
        return "[" + Number(v[0]) + "," + Number(v[1]) + "," + Number(v[2]) + "]";
    };
    return "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
           "\"nodes\":[{\"mesh\":0,\"scale\":" + vec(scale) + "}],"
           "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1,\"mode\":4}]}],"
           "\"buffers\":[{\"uri\":\"" + bufferName + "\",\"byteLength\":" + std::to_string(positions + indices) + "}],"
           "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":" + std::to_string(positions) +
           "},{\"buffer\":0,\"byteOffset\":" + std::to_string(positions) + ",\"byteLength\":" + std::to_string(indices) +
           "}],\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":" + std::to_string(vertices.size()) +
           ",\"type\":\"VEC3\",\"min\":" + vec(low) + ",\"max\":" + vec(high) + "},{\"bufferView\":1,\"componentType\":5125,"
           "\"count\":" + std::to_string(triangles.size() * 3) + ",\"type\":\"SCALAR\"}]}\n";
}

ModelBytes ToBytes(const std::string& text) { return ModelBytes(text.begin(), text.end()); }

// A plain depth buffer: looks straight along the z axis without perspective, larger z being
// nearer, and tries every pixel against every triangle. That is slow but simple enough to check
// other results by. The result is row by row from the top, and pixels no triangle covers stay 0.
std::vector<std::uint16_t> ReferenceDepth(const TestMesh& mesh, std::uint32_t width, std::uint32_t height,
                                          std::uint16_t farLevel, std::uint16_t nearLevel)
{
    double low[3], high[3];
    for (int k = 0; k < 3; ++k) {
        low[k] = std::numeric_limits<double>::infinity();
        high[k] = -low[k];
    }
    // Bounds come from the triangles' corners, so a vertex that no triangle uses does not affect
    // the framing.
    for (const auto& t : mesh.triangles)
        for (const std::uint32_t i : t)
            for (std::size_t k = 0; k < 3; ++k) {
                const double c = static_cast<float>(mesh.vertices[i][k]);
                low[k] = std::min(low[k], c);
                high[k] = std::max(high[k], c);
            }
    // One scale for both axes keeps the proportions and leaves a margin: a mesh 2 wide and 1 high
    // in 100 by 100 pixels gets min(45, 90) = 45 and fills 90 by 45.
    const double scale = std::min(0.9 * width / (high[0] - low[0]), 0.9 * height / (high[1] - low[1]));
    const double midX = (low[0] + high[0]) / 2, midY = (low[1] + high[1]) / 2;
    std::vector<double> nearest(std::size_t{width} * height, -std::numeric_limits<double>::infinity());
    for (const auto& t : mesh.triangles) {
        double x[3], y[3], z[3];
        for (std::size_t k = 0; k < 3; ++k) {
            const auto& v = mesh.vertices[t[k]];
            x[k] = width / 2.0 + scale * (static_cast<float>(v[0]) - midX);
            // Subtracted because model y grows upwards while rows are counted downwards.
            y[k] = height / 2.0 - scale * (static_cast<float>(v[1]) - midY);
            z[k] = static_cast<float>(v[2]);
        }
        // Twice the signed area. Triangles seen edge-on have none; they cover no pixel and would
        // cause a division by zero below.
        const double area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
        if (area == 0)
            continue;
        for (std::uint32_t row = 0; row < height; ++row)
            for (std::uint32_t column = 0; column < width; ++column) {
                // Coverage is decided at the pixel's centre.
                const double px = column + 0.5, py = row + 0.5;
                double w[3];
                for (int k = 0; k < 3; ++k) {
                    const int a = (k + 1) % 3, b = (k + 2) % 3;
                    // The share of corner k in this point; the three add up to 1. Dividing by the
                    // signed area makes them positive inside whichever way the triangle winds, so
                    // back faces count too.
                    w[k] = ((x[b] - x[a]) * (py - y[a]) - (y[b] - y[a]) * (px - x[a])) / area;
                }
                // Points exactly on an edge count as inside, so neighbouring triangles leave no
                // gap. Both may cover such a pixel, which does no harm as only the larger z is
                // kept, in whatever order triangles come.
                if (w[0] < 0 || w[1] < 0 || w[2] < 0)
                    continue;
                double& here = nearest[std::size_t{row} * width + column];
                here = std::max(here, w[0] * z[0] + w[1] * z[1] + w[2] * z[2]);
            }
    }
    // The depth range is that of the visible pixels, not of the whole mesh, so a hidden back side
    // does not stretch it.
    double zNear = -std::numeric_limits<double>::infinity(), zFar = std::numeric_limits<double>::infinity();
    for (const double z : nearest)
        if (std::isfinite(z)) {
            zNear = std::max(zNear, z);
            zFar = std::min(zFar, z);
        }
    std::vector<std::uint16_t> levels(nearest.size(), 0);
    for (std::size_t i = 0; i < nearest.size(); ++i) {
        if (!std::isfinite(nearest[i]))
            continue;
        // The nearest visible point gets nearLevel, the farthest farLevel: z = 1 in a range of 0
        // to 4, with levels 1000 to 5000, gives 1000 + 0.25 * 4000 = 2000. A flat surface has no
        // range to divide by and is given nearLevel throughout. The level difference is a signed
        // int, so nearLevel may also be the smaller.
        const double share = zNear > zFar ? (nearest[i] - zFar) / (zNear - zFar) : 1;
        levels[i] = static_cast<std::uint16_t>(std::lround(farLevel + share * (nearLevel - farLevel)));
    }
    return levels;
}

}  // namespace quovist::testing
