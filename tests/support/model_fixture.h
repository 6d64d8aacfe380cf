// 3-D models for tests: triangles written out as OBJ, PLY, STL or glTF files,
// shapes to fill them (boxes, a sphere), and a depth picture drawn from
// triangles independently of the program's rasterizer, by testing every
// pixel centre against every triangle.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quovist::testing {

using ModelBytes = std::vector<std::uint8_t>;

struct TestMesh {
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::array<std::uint32_t, 3>> triangles;

    // An axis-aligned box between two corners, its faces turned outwards.
    void AddBox(std::array<double, 3> low, std::array<double, 3> high);
    // A UV sphere of `rings` bands from pole to pole and `segments` around,
    // with a ring on the equator when `rings` is even.
    void AddSphere(std::array<double, 3> centre, double radius, int rings, int segments);

    std::string Obj() const;
    std::string AsciiPly() const;
    ModelBytes BinaryPly() const;  // little-endian
    std::string AsciiStl() const;
    std::string Off() const;
    // `header` starts the 80-byte header (many binary files start it with "solid").
    ModelBytes BinaryStl(const std::string& header = "quovist test") const;
    // A glTF file whose one buffer is `bufferName` (write GltfBuffer() there),
    // under a node scaled by `scale`.
    std::string Gltf(const std::string& bufferName, std::array<double, 3> scale = {1, 1, 1}) const;
    ModelBytes GltfBuffer() const;
};

ModelBytes ToBytes(const std::string& text);

// The depth picture a model seen from the front gives, worked out here from
// the definition: the x-y box scaled to 90 % of the limiting side and
// centred, each pixel centre takes the nearest triangle over it (edges
// included), depth linear in z from `farLevel` (farthest drawn point) to
// `nearLevel` (nearest), 0 where no triangle is.
std::vector<std::uint16_t> ReferenceDepth(const TestMesh& mesh, std::uint32_t width, std::uint32_t height,
                                          std::uint16_t farLevel = 16384, std::uint16_t nearLevel = 65535);

}  // namespace quovist::testing
