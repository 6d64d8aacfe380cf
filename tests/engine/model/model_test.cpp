// 3-D models as depth pictures: the rasterizer's fill rule and depths, every
// model format to the same picture, the shapes the view must give (a linear
// ramp, a flat face, a round sphere), a comparison with a rasterization done
// here, turning, and bad models refused with the file named and why.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "message_of.h"
#include "error.h"
#include "files.h"
#include "io/input_file.h"
#include "model/depth_raster.h"
#include "model/model.h"
#include "model/model_reader.h"
#include "model_fixture.h"

namespace quovist {
namespace {

using testing::ModelBytes;
using testing::TempDir;
using testing::TestMesh;
using testing::ToBytes;

// The levels expected when a view leaves its percentages alone. A percentage p becomes p * 65535 /
// 100, rounded: 25 gives 16383.75, so 16384. Level 0 is kept for pixels where nothing was drawn,
// so the far level has to stay clear of it.
constexpr std::uint16_t kNear = 65535;
constexpr std::uint16_t kFar = 16384;

// A whole picture in memory, its rows packed one after another without padding. Level 0 means that
// no triangle covered the pixel, which is what Drawn() relies on.
struct Depth {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint16_t> levels;

    // Nothing checks the position, so column and row must lie inside the picture. The row is
    // widened before the multiplication, which keeps the product out of 32-bit arithmetic.
    std::uint16_t At(std::uint32_t column, std::uint32_t row) const { return levels[std::size_t{row} * width + column]; }
    std::size_t Count(std::uint16_t level) const { return static_cast<std::size_t>(std::count(levels.begin(), levels.end(), level)); }
    std::size_t Drawn() const { return levels.size() - Count(0); }
};

// Fetches the picture with a single ReadRows call, from row 0 over the full height. Tests that
// read in here therefore check the picture itself, not how it behaves when taken in bands.
Depth ReadAll(ImageReader& reader)
{
    // An EXPECT rather than an ASSERT, since a fatal assertion can be used only in a function
    // returning void.
    EXPECT_EQ(reader.info().format, PixelFormat::Grey16);
    Depth depth{reader.info().width, reader.info().height, {}};
    depth.levels.resize(std::size_t{depth.width} * depth.height);
    // The buffer is handed over as bytes and the last argument is the distance between rows in
    // bytes: two for each 16-bit level. The levels are then used as they lie, in the machine's own
    // byte order.
    reader.ReadRows(0, depth.height, reinterpret_cast<std::uint8_t*>(depth.levels.data()),
                    static_cast<std::ptrdiff_t>(depth.width * 2));
    return depth;
}

// Opens a model file as the tool does, by its content (and name).
Depth Render(const TempDir& folder, const std::string& name, const ModelBytes& bytes, const ModelView& view = {})
{
    // The file stays in the folder after the call, so a second Render with the same name
    // overwrites it, and a glTF model finds buffers written there earlier.
    const std::string path = folder.Write(name, bytes);
    const auto reader = OpenDepthSource(OpenInputFile(path), view);
    return ReadAll(*reader);
}

// Opens the model and drops the result without asking for a row, so a refusal has to come from
// opening. When nothing is thrown, the result is testing::kNoError, which fails the callers'
// searches for a reason.
std::string Refusal(const TempDir& folder, const std::string& name, const ModelBytes& bytes)
{
    const std::string path = folder.Write(name, bytes);
    return testing::MessageOf([&] { OpenDepthSource(OpenInputFile(path), ModelView{}); });
}

// The three angles are degrees about X, Y and Z. The fields not set here, such as the near and far
// percentages, keep ModelView's defaults, which kNear and kFar stand for.
ModelView View(std::uint32_t width, std::uint32_t height, std::array<double, 3> rotate = {})
{
    ModelView view;
    view.width = width;
    view.height = height;
    view.rotate = rotate;
    return view;
}

// ---- The rasterizer ----

// How many triangles cover each pixel centre, each drawn on its own.
std::vector<int> Coverage(std::uint32_t width, std::uint32_t height, const std::vector<std::array<ScreenPoint, 3>>& triangles)
{
    // Each triangle gets a raster of its own because a shared one keeps just the nearest depth,
    // and a pixel drawn twice would look the same as one drawn once. Summing over separate rasters
    // shows both gaps (0) and overlaps (2 or more).
    std::vector<int> counts(std::size_t{width} * height, 0);
    for (const auto& t : triangles) {
        DepthRaster raster(width, height);
        raster.Draw(t[0], t[1], t[2]);
        for (std::size_t i = 0; i < counts.size(); ++i)
            counts[i] += raster.depths()[i] != DepthRaster::kEmpty;
    }
    return counts;
}

// Holds the fill rule to its promise for neighbouring triangles: a centre on a shared edge belongs
// to exactly one of them, whichever way each is wound.
TEST(DepthRaster, TrianglesSharingEdgesCoverEveryPixelCentreExactlyOnce)
{
    // A grid whose lines run through pixel centres, every cell split along
    // alternating diagonals: each centre lies on an edge or a corner, where
    // only the fill rule decides.
    constexpr std::uint32_t kSide = 24;
    std::vector<std::array<ScreenPoint, 3>> grid;
    for (int row = 0; row < 5; ++row)
        for (int column = 0; column < 5; ++column) {
            // Five cells of 4 pixels run from 2.5 to 22.5, so the grid lines pass through the
            // centres of pixels 2, 6, 10 and so on up to 22.
            const double x0 = 2.5 + 4 * column, y0 = 2.5 + 4 * row, x1 = x0 + 4, y1 = y0 + 4;
            // All depths are 0, so a drawn 0 must be distinguishable from DepthRaster::kEmpty for
            // the counts to mean anything.
            const ScreenPoint a{x0, y0, 0}, b{x1, y0, 0}, c{x1, y1, 0}, d{x0, y1, 0};
            // Alternating the diagonals gives corners where many triangles meet and corners where
            // few do, and edges that slope both ways through pixel centres.
            if ((row + column) % 2 == 0) {
                grid.push_back({a, b, c});
                grid.push_back({a, d, c});  // wound the other way
            } else {
                grid.push_back({a, b, d});
                grid.push_back({b, c, d});
            }
        }
    const std::vector<int> counts = Coverage(kSide, kSide, grid);
    // The left and top borders at 2.5 cover their centres, the right and bottom borders at 22.5 do
    // not. That leaves pixels 2 to 21 each way, 20 x 20 in all; a rule that took both borders
    // would give 21.
    for (std::uint32_t y = 0; y < kSide; ++y)
        for (std::uint32_t x = 0; x < kSide; ++x) {
            // Centres x + 0.5 from 2.5 up to, not including, 22.5.
            const int expected = x >= 2 && x < 22 && y >= 2 && y < 22 ? 1 : 0;
            EXPECT_EQ(counts[y * kSide + x], expected) << "pixel " << x << ", " << y;
        }
}

TEST(DepthRaster, FansOfTrianglesCoverInsideOnceAndOutsideNever)
{
    // A fixed seed, so that a failing fan comes back on the next run and its number in the message
    // is enough to find it.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> halfSteps(0, 20);
    for (int fan = 0; fan < 40; ++fan) {
        // A convex polygon around a centre, its corners on half-pixel steps
        // so that edges often pass through pixel centres.
        const ScreenPoint centre{20.5 + 0.5 * (halfSteps(random) % 3), 20 + 0.5 * (halfSteps(random) % 3), 0};
        // From 3 to 8 corners, in turn.
        const int corners = 3 + fan % 6;
        std::vector<ScreenPoint> ring;
        for (int k = 0; k < corners; ++k) {
            // Corners less than half a turn apart, so the triangles do not overlap.
            const double angle = 2 * std::numbers::pi * (k + 0.1 * (halfSteps(random) % 3)) / corners;
            // Radii run from 8 to 18 and the centre lies between 20 and 21.5, so a fan reaches
            // from about 2 to 39.5 and fits the 48 x 48 raster without being clipped.
            const double radius = 8 + 0.5 * halfSteps(random);
            // Rounding to half pixels makes the corners exact in binary. The edge products below
            // are then exact too, and a centre on an edge gives a true zero, not a small number of
            // either sign.
            ring.push_back({std::round(2 * (centre.x + radius * std::cos(angle))) / 2,
                            std::round(2 * (centre.y + radius * std::sin(angle))) / 2, 0});
        }
        // One triangle for each side of the ring, all meeting at the centre; the remainder joins
        // the last corner back to the first.
        std::vector<std::array<ScreenPoint, 3>> triangles;
        for (int k = 0; k < corners; ++k)
            triangles.push_back({centre, ring[static_cast<std::size_t>(k)], ring[static_cast<std::size_t>((k + 1) % corners)]});
        const std::vector<int> counts = Coverage(48, 48, triangles);
        for (std::uint32_t y = 0; y < 48; ++y)
            for (std::uint32_t x = 0; x < 48; ++x) {
                const int count = counts[y * 48 + x];
                // This holds for every pixel, including those on edges, for which neither of the
                // two checks further down may apply.
                ASSERT_LE(count, 1) << "fan " << fan << " pixel " << x << ", " << y << " drawn twice";
                // Strictly inside every edge of the (star-shaped) fan: covered once.
                const double px = x + 0.5, py = y + 0.5;
                // A centre strictly within one triangle is inside; one that no triangle even
                // touches is outside. A centre on an edge is neither, and for it the limit of one
                // drawing is the whole demand.
                bool inside = false, outside = true;
                for (const auto& t : triangles) {
                    double sides[3];
                    for (int k = 0; k < 3; ++k) {
                        const ScreenPoint& a = t[static_cast<std::size_t>(k)];
                        const ScreenPoint& b = t[static_cast<std::size_t>((k + 1) % 3)];
                        // The cross product of the edge a to b with the vector from a to the pixel
                        // centre: its sign tells the side of the edge, and 0 means on the line
                        // through it.
                        sides[k] = (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
                    }
                    // The sign for inside depends on the winding, so all three positive and all
                    // three negative both count. Mixed signs mean the centre is beyond some edge.
                    const bool allPositive = sides[0] > 0 && sides[1] > 0 && sides[2] > 0;
                    const bool allNegative = sides[0] < 0 && sides[1] < 0 && sides[2] < 0;
                    inside = inside || allPositive || allNegative;
                    const bool touches = (sides[0] >= 0 && sides[1] >= 0 && sides[2] >= 0) ||
                                         (sides[0] <= 0 && sides[1] <= 0 && sides[2] <= 0);
                    outside = outside && !touches;
                }
                if (inside) {
                    EXPECT_EQ(count, 1) << "fan " << fan << " pixel " << x << ", " << y;
                }
                if (outside) {
                    EXPECT_EQ(count, 0) << "fan " << fan << " pixel " << x << ", " << y;
                }
            }
    }
}

// Checks interpolation against a known plane, then that overlapping triangles leave the larger
// depth, whatever order they and their corners come in.
TEST(DepthRaster, DepthIsTheTrianglesPlaneAtEachPixelCentreAndTheNearestWins)
{
    // All three corners are taken from this one function, so the expected depth at a pixel centre
    // is the function's value there, with no barycentric arithmetic repeated in the test.
    const auto plane = [](double x, double y) { return 0.75 * x - 1.25 * y + 10; };
    const ScreenPoint a{3.2, 1.7, plane(3.2, 1.7)}, b{37.9, 12.4, plane(37.9, 12.4)}, c{9.6, 28.3, plane(9.6, 28.3)};
    DepthRaster raster(40, 30);
    raster.Draw(a, c, b);
    // Counted because the loop skips empty pixels: a raster with nothing in it would otherwise
    // pass every depth check.
    std::size_t drawn = 0;
    for (std::uint32_t y = 0; y < 30; ++y)
        for (std::uint32_t x = 0; x < 40; ++x) {
            const float z = raster.depths()[y * 40 + x];
            if (z == DepthRaster::kEmpty)
                continue;
            ++drawn;
            // The raster keeps floats while the plane is computed in doubles, hence a tolerance.
            EXPECT_NEAR(z, plane(x + 0.5, y + 0.5), 1e-3) << x << ", " << y;
        }
    // Half of the triangle's bounding box, roughly.
    EXPECT_GT(drawn, 300u);

    // A flat triangle over part of it: nearer where it is above the plane.
    const ScreenPoint p{0, 0, 5}, q{40, 0, 5}, r{0, 30, 5};
    // The same two triangles go into both rasters, in opposite order and with their corners
    // reordered. The results are compared for exact equality, so even rounding may not depend on
    // the order.
    DepthRaster both(40, 30), reversed(40, 30);
    both.Draw(a, b, c);
    both.Draw(p, q, r);
    reversed.Draw(p, r, q);
    reversed.Draw(c, b, a);
    EXPECT_EQ(both.depths(), reversed.depths());
    for (std::uint32_t y = 0; y < 30; ++y)
        for (std::uint32_t x = 0; x < 40; ++x) {
            const float z = both.depths()[y * 40 + x];
            const float first = raster.depths()[y * 40 + x];
            // The edge from q to r is x / 40 + y / 30 = 1; multiplied by 40 it gives this test. It
            // is strict, so centres on the edge itself, which the fill rule decides, are left out.
            const bool underFlat = x + 0.5 + (y + 0.5) * 40.0 / 30.0 < 40;  // inside p, q, r
            if (underFlat) {
                // Where the first triangle is absent, first is kEmpty, and the maximum still has
                // to be 5: the empty value must lie below any real depth. Exact equality works
                // because the flat triangle's depth is 5 at every centre.
                EXPECT_EQ(z, std::max(first, 5.0f)) << x << ", " << y;
            }
        }
}

// The range comes from depths that reached a pixel, not from the corners of the triangles, and is
// stretched over the two levels given.
TEST(DepthRaster, LevelsRunLinearlyFromTheFarthestToTheNearestDrawnPoint)
{
    DepthRaster raster(4, 1);
    raster.Draw({0, 0, 1}, {4, 0, 4}, {0, 4, 1});  // z = 1 + 0.75 x at the centres 0.5 .. 3.5 of row 0
    // Were its corners counted, the range would start at -100 and the three drawn pixels would all
    // be squeezed close to 4000.
    raster.Draw({0, 0, -100}, {0.1, 0, -100}, {0, 0.1, -100});  // covers no centre: does not count
    // The middle centre shows the linear step: (2.125 - 1.375) / (2.875 - 1.375) is 0.5, and 1000
    // + 0.5 * 3000 is 2500. The uncovered fourth pixel becomes 0, below the farthest level.
    const std::vector<std::uint16_t> levels = ToDepthLevels(raster, 1000, 4000);
    // The centres 0.5, 1.5 and 2.5 (z 1.375, 2.125, 2.875); 3.5 lies on the
    // right-hand edge, which does not cover.
    EXPECT_EQ(levels, (std::vector<std::uint16_t>{1000, 2500, 4000, 0}));
    // A flat picture has a range of zero, which cannot be divided by; its pixels take the nearest
    // level. In the row at y = 0.5 the slanted edge is at x = 2.25, so the third centre, 2.5,
    // stays empty.
    DepthRaster flat(3, 1);
    flat.Draw({0, 0, 7}, {3, 0, 7}, {0, 2, 7});
    EXPECT_EQ(ToDepthLevels(flat, 1000, 4000), (std::vector<std::uint16_t>{4000, 4000, 0}));
    // With nothing drawn the result is an empty vector, not nine zeros, so a caller can tell this
    // case without searching the levels.
    EXPECT_TRUE(ToDepthLevels(DepthRaster(3, 3), 1000, 4000).empty());
}

// ---- Models ----

TEST(Model, ATiltedSquareIsARampLinearToWithinOneLevel)
{
    TempDir folder;
    TestMesh square;
    // Nearer towards the top: z from -0.6 at the bottom edge to 0.6 at the top.
    square.vertices = {{-1, -1, -0.6}, {1, -1, -0.6}, {1, 1, 0.6}, {-1, 1, 0.6}};
    // Both triangles lie in one plane and share the diagonal, so the picture must show neither a
    // seam nor a kink along it.
    square.triangles = {{0, 1, 2}, {0, 2, 3}};
    const Depth depth = Render(folder, "square.obj", ToBytes(square.Obj()), View(400, 300));
    // 90 % of the height: 270 pixels, centred.
    std::uint32_t top = 300, bottom = 0, left = 400, right = 0;
    for (std::uint32_t y = 0; y < 300; ++y)
        for (std::uint32_t x = 0; x < 400; ++x)
            if (depth.At(x, y) != 0) {
                top = std::min(top, y), bottom = std::max(bottom, y);
                left = std::min(left, x), right = std::max(right, x);
            }
    // At 135 pixels to a unit the square spans 65 to 335 across and 15 to 285 down. The last
    // covered pixels are thus 334 and 284.
    EXPECT_EQ(top, 15u);
    EXPECT_EQ(bottom, 284u);
    EXPECT_EQ(left, 65u);
    EXPECT_EQ(right, 334u);
    // The four bounds alone would miss holes; the count shows that the whole square is filled.
    EXPECT_EQ(depth.Drawn(), 270u * 270u);
    for (std::uint32_t y = top; y <= bottom; ++y) {
        // The bottom row is the far level and the top row the near one, 269 steps apart, so each
        // row up adds 49151 / 269, about 182.7 levels. Rounding to whole levels accounts for the
        // tolerance of one.
        const double expected = kFar + double(kNear - kFar) * (bottom - y) / (bottom - top);
        for (std::uint32_t x = left; x <= right; ++x)
            ASSERT_LE(std::abs(depth.At(x, y) - expected), 1.0) << x << ", " << y;
    }
}

TEST(Model, EveryFormatGivesTheSamePicture)
{
    // A cube seen face-on: one flat square at the nearest level.
    TestMesh cube;
    // Seen face-on, the four side walls are edge-on and draw nothing, and the back is hidden
    // behind the front. What remains is a single depth, and a flat picture is drawn at the nearest
    // level.
    cube.AddBox({-1, -1, -1}, {1, 1, 1});
    struct Case {
        const char* name;
        ModelBytes bytes;
    };
    // Several names have no extension or a misleading one, so the content has to decide. A binary
    // STL whose header begins with solid opens like the text form and must still be read as
    // binary; the upper-case extension must be accepted as well.
    const std::vector<Case> cases = {
        {"cube.obj", ToBytes(cube.Obj())},
        {"cube-obj-by-content.txt", ToBytes(cube.Obj())},
        {"cube.ply", ToBytes(cube.AsciiPly())},
        {"cube-binary-ply", cube.BinaryPly()},
        {"cube-ascii-stl", ToBytes(cube.AsciiStl())},
        {"cube.stl", cube.BinaryStl()},
        {"cube-solid-header.STL", cube.BinaryStl("solid but binary")},
        // Known to Assimp by its name only.
        {"cube.off", ToBytes(cube.Off())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const Depth depth = Render(folder, c.name, c.bytes, View(200, 100));
        // 90 % of the height of 100 is 90 pixels, centred: columns 55 to 144 and rows 5 to 94.
        EXPECT_EQ(depth.Count(kNear), 90u * 90u);
        EXPECT_EQ(depth.Count(0), 200u * 100u - 90u * 90u);
        EXPECT_EQ(depth.At(100, 50), kNear);
        // The first and last covered corners, each with its uncovered neighbour, fix the position
        // of the square; the counts alone would accept it shifted.
        EXPECT_EQ(depth.At(55, 5), kNear);
        EXPECT_EQ(depth.At(54, 5), 0);
        EXPECT_EQ(depth.At(144, 94), kNear);
        EXPECT_EQ(depth.At(144, 95), 0);
    }
}

TEST(Model, GltfBuffersAreFoundBesideTheModelAndNodesAreApplied)
{
    TempDir folder;
    std::filesystem::create_directory(folder / "parts");
    TestMesh cube;
    cube.AddBox({-1, -1, -1}, {1, 1, 1});
    // The model names its buffer as cube.bin without a folder, so the name has to be resolved
    // against the model's folder, parts, not the working directory.
    folder.Write("parts/cube.bin", cube.GltfBuffer());
    // Squashed to half its height by its node.
    const Depth depth = Render(folder, "parts/cube.gltf", ToBytes(cube.Gltf("cube.bin", {1, 0.5, 1})), View(200, 100));
    // The 2 x 1 face fills 90 % of the width: 180 x 90.
    EXPECT_EQ(depth.Count(kNear), 180u * 90u);
    EXPECT_EQ(depth.At(10, 5), kNear);
    EXPECT_EQ(depth.At(9, 5), 0);

    // The user gave the model's name and may not know of the buffer, so the message must name the
    // model.
    const std::string missing = Refusal(folder, "lost.gltf", ToBytes(cube.Gltf("nowhere.bin")));
    EXPECT_NE(missing.find("lost.gltf"), std::string::npos) << missing;

    // Below the model's folder, yes; above it, or out of it through a
    // link, no: the buffer is there, but not the model's to name.
    std::filesystem::create_directories(folder / "parts" / "bins");
    folder.Write("parts/bins/cube.bin", cube.GltfBuffer());
    EXPECT_EQ(Render(folder, "parts/below.gltf", ToBytes(cube.Gltf("bins/cube.bin")), View(200, 100)).Count(kNear),
              90u * 90u);
    // The buffer outside is complete and readable, so a refusal can come just from where it lies,
    // not from its being absent or damaged.
    folder.Write("outside.bin", cube.GltfBuffer());
    // The link's target is resolved from the link's own folder, parts, and so reaches the same
    // outside.bin. Its name looks harmless, which is why checking the text of the uri would not be
    // enough.
    std::filesystem::create_symlink("../outside.bin", folder / "parts" / "link.bin");
    for (const char* uri : {"../outside.bin", "link.bin"}) {
        SCOPED_TRACE(uri);
        const std::string refused = Refusal(folder, "parts/above.gltf", ToBytes(cube.Gltf(uri)));
        EXPECT_NE(refused.find("above.gltf"), std::string::npos) << refused;
    }
}

TEST(Model, ASphereIsNearestAtItsCentreAndRoundInOutline)
{
    TempDir folder;
    TestMesh sphere;
    // The sphere is away from the origin and not of unit size, so the picture comes out right only
    // if the view centres and scales the model by its own bounds.
    sphere.AddSphere({3, -2, 5}, 2.5, 128, 256);
    const Depth depth = Render(folder, "sphere.ply", sphere.BinaryPly(), View(640, 480));
    // The nearest pixels sit at the centre of the picture.
    const auto nearest = *std::max_element(depth.levels.begin(), depth.levels.end());
    EXPECT_EQ(nearest, kNear);
    double sumX = 0, sumY = 0, count = 0;
    for (std::uint32_t y = 0; y < 480; ++y)
        for (std::uint32_t x = 0; x < 640; ++x)
            if (depth.At(x, y) == nearest) {
                // Sums pixel centres so that the mean can be compared with the middle of the
                // picture. At least one pixel matches, since nearest was taken from the picture,
                // so the later divisions are not by zero.
                sumX += x + 0.5, sumY += y + 0.5, ++count;
                EXPECT_LE(std::hypot(x + 0.5 - 320, y + 0.5 - 240), 3.0) << x << ", " << y;
            }
    EXPECT_NEAR(sumX / count, 320, 1);
    EXPECT_NEAR(sumY / count, 240, 1);
    // Depth falls away from the centre in every direction.
    for (int direction = 0; direction < 8; ++direction) {
        const double angle = std::numbers::pi * direction / 4;
        std::uint16_t previous = kNear;
        for (double r = 4; r < 200; r += 4) {
            const auto level = depth.At(static_cast<std::uint32_t>(320 + r * std::cos(angle)),
                                        static_cast<std::uint32_t>(240 + r * std::sin(angle)));
            // Equal neighbours are allowed, because the sphere is made of flat triangles and
            // levels are rounded; a rise outwards is what would be wrong.
            EXPECT_LE(level, previous) << "direction " << direction << " radius " << r;
            previous = level;
        }
    }
    // Outline: a circle of radius 0.45 * 480 (the height limits).
    const double radius = 0.45 * 480;
    // The area is about 146574 pixels and the tolerance 1 % of it, some 1466, which allows for the
    // outline being a polygon drawn in whole pixels.
    EXPECT_NEAR(static_cast<double>(depth.Drawn()), std::numbers::pi * radius * radius, 0.01 * std::numbers::pi * radius * radius);
}

TEST(Model, TwoBoxesMatchAnIndependentRasterization)
{
    TempDir folder;
    TestMesh boxes;
    // The front faces lie at 1.7 and 0.6 and do not overlap in x. Everything else is edge-on or
    // hidden, so the picture holds just two depths, which become the near and the far level.
    boxes.AddBox({-3, -1, 0}, {-0.5, 1.5, 1.7});
    boxes.AddBox({0.25, -2, 0}, {2.75, 0.3, 0.6});
    const Depth depth = Render(folder, "boxes.stl", boxes.BinaryStl(), View(320, 240));
    const std::vector<std::uint16_t> reference = testing::ReferenceDepth(boxes, 320, 240);
    std::size_t equal = 0;
    for (std::size_t i = 0; i < reference.size(); ++i)
        equal += depth.levels[i] == reference[i];
    // Of 76800 pixels up to 768 may differ, which leaves room for borders where the two
    // rasterizers round an edge differently.
    EXPECT_GE(equal, reference.size() * 99 / 100);
    // A level in between would mean that a side wall was drawn or that depths were blended across
    // an edge.
    EXPECT_EQ(depth.Count(kNear) + depth.Count(kFar) + depth.Count(0), depth.levels.size());
    // These two keep the comparison honest: two pictures that were both empty would agree
    // everywhere.
    EXPECT_GT(depth.Count(kNear), 1000u);
    EXPECT_GT(depth.Count(kFar), 1000u);
}

// A plate with a block standing on it at one corner (+x, +z).
TestMesh PlateWithBlock()
{
    TestMesh model;
    // The block stands on the plate's top at y = 0 and stays within its x and z extent, so seen
    // from above or below the outline is the plate's square. The asymmetric corner is what tells a
    // right turn from a mirrored one.
    model.AddBox({-1, -0.2, -1}, {1, 0, 1});
    model.AddBox({0.2, 0, 0.2}, {1, 0.6, 1});
    return model;
}

// The level where the turned model's point (u, v) lands, for a turned
// x-y box [-1, 1] x [-1, 1] on a square picture.
std::uint16_t AtModelPoint(const Depth& depth, double u, double v)
{
    // The box is 2 units wide and fills 90 % of the picture, so on 200 pixels a unit is 90 pixels.
    const double scale = 0.9 * depth.width / 2;
    // Rows count downwards while v points up, hence the minus.
    return depth.At(static_cast<std::uint32_t>(depth.width / 2.0 + u * scale),
                    static_cast<std::uint32_t>(depth.height / 2.0 - v * scale));
}

TEST(Model, TurningShowsTheSideTheAnglesPointAtTheViewer)
{
    TempDir folder;
    const ModelBytes plate = ToBytes(PlateWithBlock().Obj());

    // +90 about X turns +Y (the top) towards the viewer, +Z down the
    // picture: the block is nearest, in the lower right, over the plate.
    const Depth fromAbove = Render(folder, "plate.obj", plate, View(200, 200, {90, 0, 0}));
    // Here u is the model's x and v its -z, so the block's corner at x = 0.6, z = 0.6 is found at
    // (0.6, -0.6). The other three probes hit the bare plate, which shows that the block is
    // neither mirrored nor turned.
    EXPECT_EQ(AtModelPoint(fromAbove, 0.6, -0.6), kNear);
    EXPECT_EQ(AtModelPoint(fromAbove, -0.6, 0.6), kFar);
    EXPECT_EQ(AtModelPoint(fromAbove, 0.6, 0.6), kFar);
    EXPECT_EQ(AtModelPoint(fromAbove, -0.6, -0.6), kFar);
    // The block's top is 0.8 units square, and 0.8 * 90 is 72 pixels.
    EXPECT_EQ(fromAbove.Count(kNear), 72u * 72u);

    // -90 shows the underside: the plate alone, flat, the block behind it.
    const Depth fromBelow = Render(folder, "plate.obj", plate, View(200, 200, {-90, 0, 0}));
    // The underside is a single depth and so takes the near level. Any pixel of the block showing
    // through would bring in a second level and spoil these counts.
    EXPECT_EQ(fromBelow.Count(kNear), 180u * 180u);
    EXPECT_EQ(fromBelow.Count(0), 200u * 200u - 180u * 180u);

    // X first, then Y: after +90 about Y the model's -X side faces the
    // viewer: the plate's edge is a near strip on the left, the block's side
    // far, lower right. (Y first would show the top again.)
    const Depth fromLeft = Render(folder, "plate.obj", plate, View(400, 400, {90, 90, 0}));
    // The turned box: x from -0.2 to 0.6 (the model's y), y from -1 to 1.
    const double scale = 0.9 * 400 / 2;
    // The turned outline runs from -0.2 to 0.6 across, so its middle is at 0.2, which has to be
    // taken off before scaling. It is 2 units high, which limits the scale to 180 pixels a unit.
    const auto at = [&](double u, double v) {
        return fromLeft.At(static_cast<std::uint32_t>(200 + (u - 0.2) * scale),
                           static_cast<std::uint32_t>(200 - v * scale));
    };
    // The turns take a model point (x, y, z) to (y, -z, -x). The plate's side at x = -1 ends at
    // depth 1, the block's at x = 0.2 ends at -0.2, hence near and far.
    EXPECT_EQ(at(-0.1, 0.5), kNear);
    EXPECT_EQ(at(-0.1, -0.5), kNear);
    EXPECT_EQ(at(0.3, -0.6), kFar);
    // Here z would be -0.6, where the plate carries no block, so the background shows.
    EXPECT_EQ(at(0.3, 0.6), 0);
}

TEST(Model, TheDepthRangeAndSizeAreTheViewsToChoose)
{
    TempDir folder;
    TestMesh boxes;
    boxes.AddBox({-2, -1, 0}, {0, 1, 1});
    boxes.AddBox({0, -1, 0}, {2, 1, 3});
    ModelView view = View(90, 30);
    // 50 % of 65535 is 32767.5 and rounds up to 32768; 75 % is 49151.25 and rounds down to 49151.
    view.farPercent = 50;
    view.nearPercent = 75;
    const Depth depth = Render(folder, "steps.obj", ToBytes(boxes.Obj()), view);
    EXPECT_EQ(depth.width, 90u);
    EXPECT_EQ(depth.height, 30u);
    // Width 4 x height 2 fits 90 % of 90 x 30 by its height: 54 x 27.
    EXPECT_EQ(depth.Count(32768), 27u * 27u);
    // At 13.5 pixels a unit the top edge is at 1.5 and the bottom edge at 28.5, both through pixel
    // centres. The fill rule takes the top one and leaves the bottom one, so there are 27 rows and
    // not 28.
    EXPECT_EQ(depth.Count(49151), 27u * 27u);
    // The boxes meet at column 45, so these two probes fall to either side of the step: the lower
    // box on the left is the far one.
    EXPECT_EQ(depth.At(40, 15), 32768);
    EXPECT_EQ(depth.At(50, 15), 49151);
}

TEST(Model, KindsAreRecognisedByContentAndBinaryStlByName)
{
    TestMesh cube;
    cube.AddBox({0, 0, 0}, {1, 1, 1});
    struct Case {
        const char* name;
        ModelBytes bytes;
        const char* hint;  // "" for no model
    };
    // The refused texts come close to a model: words that start with v, f or solid, a JSON file
    // without glTF's contents, a vertex with two coordinates. The same binary STL appears with and
    // without its extension, since its free-form header gives nothing certain to recognise it by.
    const std::vector<Case> cases = {
        {"a.obj", ToBytes(cube.Obj()), "obj"},
        {"a", ToBytes("\n# comment\nmtllib a.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"), "obj"},
        {"b.ply", ToBytes(cube.AsciiPly()), "ply"},
        {"c", ToBytes(cube.AsciiStl()), "stl"},
        {"d.stl", cube.BinaryStl(), "stl"},
        {"e.gltf", ToBytes(cube.Gltf("e.bin")), "gltf"},
        {"f.glb", ToBytes("glTF\x02"), "glb"},
        {"binary-stl-without-its-extension", cube.BinaryStl(), ""},
        {"notes.txt", ToBytes("vertices are points\nfaces are planes\n"), ""},
        {"solid.txt", ToBytes("solid ground is what we want\n"), ""},
        {"json.json", ToBytes("{\"name\": 1}"), ""},
        {"v", ToBytes("v"), ""},
        {"vertex-without-coordinates", ToBytes("v 1 2\nf 1 1 1\n"), ""},
    };
    for (const Case& c : cases) {
        // The bytes come from memory under the case's name, so recognition needs no file and has
        // just these two things to go by.
        MemorySource source(c.name, c.bytes);
        const auto kind = RecogniseModel(source);
        EXPECT_EQ(kind ? kind->hint : "", c.hint) << c.name;
    }
}

TEST(Model, BadModelsAreRefusedWithTheFileNamedAndWhy)
{
    TestMesh box;
    box.AddBox({0, 0, 0}, {1, 2, 3});
    ModelBytes nanStl = box.BinaryStl(), infStl = box.BinaryStl(), shortStl = box.BinaryStl();
    const float nan = std::nanf(""), inf = INFINITY;
    // A binary STL has an 84-byte header and 50 bytes for each triangle, which start with a
    // 12-byte normal. This offset, 84 + 250 + 12 + 4 = 350, is the y of the first corner of
    // triangle 5, counted from 0.
    std::memcpy(nanStl.data() + 84 + 50 * 5 + 12 + 4, &nan, 4);
    // The z of the first corner of triangle 7, at byte 84 + 350 + 12 + 8 = 454. Neither change
    // alters the length, so the files can be refused just for the number itself.
    std::memcpy(infStl.data() + 84 + 50 * 7 + 12 + 8, &inf, 4);
    // A box is 12 triangles, 84 + 12 * 50 = 684 bytes; 20 fewer gives the 664 that the message
    // must report.
    shortStl.resize(shortStl.size() - 20);
    ModelBytes shortPly = box.BinaryPly(), longStl = box.BinaryStl();
    shortPly.resize(shortPly.size() - 30);
    longStl.push_back(0);
    const std::string asciiPly = box.AsciiPly();
    struct Case {
        const char* name;
        ModelBytes bytes;
        const char* reason;
    };
    // Sizes in the reasons can be worked out from the headers. The box's 8 vertices take 12 bytes
    // each and its 12 faces at least a one-byte count, so 96 + 12 = 108 is the least a whole
    // binary PLY can hold. Likewise 4000000000 vertices of three floats need 48000000000 bytes,
    // more than any 32-bit product can carry.
    const std::vector<Case> cases = {
        {"empty.obj", {}, "empty"},
        {"empty.stl", {}, "empty"},
        {"points.obj", ToBytes("v 0 0 0\nv 1 0 0\nv 0 1 0\n"), "no triangles"},
        {"lines.obj", ToBytes("v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\nl 2 3\n"), "no triangles"},
        {"no-facets.stl", TestMesh{}.BinaryStl(), "no triangles"},
        {"nan.stl", nanStl, "not a finite number"},
        {"inf.stl", infStl, "not a finite number"},
        {"nan.obj", ToBytes("v 0 0 0\nv nan 0 0\nv 0 1 0\nf 1 2 3\n"), "not a finite number"},
        {"index.ply", ToBytes("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                              "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                              "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n"), "index out of range"},
        {"index.obj", ToBytes("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n"), "index out of range"},
        {"short.stl", shortStl, "cut short: its header announces 12 triangles, 684 bytes, but it has 664"},
        {"header.stl", ModelBytes(60, 'x'), "cut short: it ends inside its 84-byte header"},
        {"long.stl", longStl, "longer than the 12 triangles"},
        // Its lists' lengths are only known by reading them: Assimp meets the end first.
        {"short.ply", shortPly, "or a file cut short"},
        {"short-vertices.ply", ModelBytes(shortPly.begin(), shortPly.begin() + 200), "cut short: its header announces 20 vertices and faces, at least 108 bytes, but it holds 30"},
        {"huge.ply", ToBytes("ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\nproperty float x\n"
                             "property float y\nproperty float z\nend_header\n" + std::string(24, '\0')),
         "cut short: its header announces 4000000000 vertices and faces, at least 48000000000 bytes"},
        // Assimp's reader would loop for ever on these headers.
        {"header.ply", ToBytes("ply\nformat binary_l"), "no end_header line"},
        {"end-header.ply", ToBytes("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                   "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                                   "end_headerX\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"), "no end_header line"},
        // Assimp takes another vertex in its place.
        {"index.off", ToBytes("OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 9\n"), "index out of range"},
        {"format.ply", ToBytes("ply\nformat binary 1.0\nelement vertex 0\nend_header\n"), "no format line"},
        {"keyword.ply", ToBytes("ply\nformat ascii 1.0\nelephant vertex 3\nend_header\n"), "a line starts with 'elephant'"},
        {"short-ascii.ply", ToBytes(asciiPly.substr(0, asciiPly.size() - 40)), "cut short: its header announces 20 lines"},
        {"line.obj", ToBytes("v 0 0 0\nv 1 1 1\nv 2 2 2\nv 3 3 3\nf 1 2 3\nf 2 3 4\n"), "one line"},
        {"point.obj", ToBytes("v 1 1 1\nv 1 1 1\nv 1 1 1\nf 1 2 3\n"), "one line"},
        {"broken.gltf", ToBytes("{\"asset\": {\"version\": \"2.0\"}, \"meshes\": [ {"), "not a valid one"},
        {"broken.glb", ToBytes(std::string("glTF\x02\0\0\0", 8)), "not a valid one"},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case keeps the files of one case from being found by another.
        TempDir folder;
        const std::string message = Refusal(folder, c.name, c.bytes);
        // Position 0 means that the message begins with the full path, not that it merely mentions
        // it.
        EXPECT_EQ(message.find(folder.File(c.name) + ": "), 0u) << c.name << ": " << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << c.name << ": " << message;
    }
}

TEST(Model, AFileOfNoKnownKindIsRefusedAsNeitherPictureNorModel)
{
    TempDir folder;
    // The middle name holds .off before its last extension, which must not make it a model.
    for (const char* name : {"notes.txt", "notes.off.txt", "notes"}) {
        const std::string message = Refusal(folder, name, ToBytes("a shopping list\n"));
        EXPECT_EQ(message, folder.File(name) +
                               ": not a picture or 3-D model this program can read: it does not start with \"BM\", "
                               "is no PNG or JPEG file, and no STL, OBJ, PLY or glTF model either");
    }
    // Named as a kind Assimp reads, it is refused as that kind.
    const std::string off = Refusal(folder, "notes.off", ToBytes("a shopping list\n"));
    // Just the beginning is compared, because what follows depends on how the reader words its
    // complaint.
    EXPECT_EQ(off.find(folder.File("notes.off") + ": the model cannot be read"), 0u) << off;
}

// Every cut of a small model of each kind, and bytes flipped through it,
// is drawn or refused with the file named: never a crash or another
// exception.
TEST(Model, DamagedModelsAreDrawnOrRefusedNeverWorse)
{
    TempDir folder;
    TestMesh cube;
    cube.AddBox({-1, -1, -1}, {1, 2, 3});
    // The glTF case needs its buffer beside it. This file is left whole; the damage goes into the
    // text that names it.
    folder.Write("cube.bin", cube.GltfBuffer());
    const struct {
        const char* name;
        ModelBytes bytes;
    } models[] = {
        {"cube.obj", ToBytes(cube.Obj())},       {"cube.ply", cube.BinaryPly()},
        {"cube-ascii.ply", ToBytes(cube.AsciiPly())}, {"cube.stl", cube.BinaryStl()},
        {"cube-ascii.stl", ToBytes(cube.AsciiStl())}, {"cube.gltf", ToBytes(cube.Gltf("cube.bin"))},
        {"cube.off", ToBytes(cube.Off())},
    };
    // The fixed seed makes the flipped bits repeatable, so a failing cut can be run again.
    std::mt19937 random(23);
    for (const auto& model : models) {
        const std::size_t size = model.bytes.size();
        // The step keeps the work to roughly 150 to 300 cuts for a larger file, while a file under
        // 300 bytes is cut at every length. For the 684-byte STL the step is 4, which gives
        // lengths 1, 5, 9 up to 681.
        for (std::size_t cut = 1; cut <= size; cut += std::max<std::size_t>(1, size / 150)) {
            ModelBytes damaged(model.bytes.begin(), model.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            // Every length divisible by three also gets one bit flipped in one of the bytes that
            // remain, so truncation is tried both alone and together with corruption.
            if (cut % 3 == 0)
                damaged[random() % cut] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            const std::string path = folder.Write(model.name, damaged);
            // Set inside the call and still 0 if opening throws, so the check for 64 shows that a
            // reader really came back.
            std::uint32_t width = 0;
            const std::string message =
                testing::MessageOf([&] { width = OpenDepthSource(OpenInputFile(path), View(64, 48))->info().width; });
            // Either read as it is, or refused by name.
            if (message == testing::kNoError)
                EXPECT_EQ(width, 64u);
            else
                EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
        }
    }
}

TEST(Model, AModelSeenEdgeOnHasNothingToShow)
{
    TempDir folder;
    TestMesh square;
    square.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    square.triangles = {{0, 1, 2}, {0, 2, 3}};
    // The control: face-on, the same square is drawn. Its edges run from 2.5 to 47.5, through
    // pixel centres, and the fill rule makes that 45 pixels a side, not 46.
    EXPECT_EQ(Render(folder, "square.obj", ToBytes(square.Obj()), View(50, 50)).Count(kNear), 45u * 45u);
    // Turned a quarter about Y, both triangles shrink to a line. This must be an error, since a
    // picture of nothing but background would look like a success.
    const std::string edgeOn =
        testing::MessageOf([&] { Render(folder, "square.obj", ToBytes(square.Obj()), View(50, 50, {0, 90, 0})); });
    EXPECT_NE(edgeOn.find("square.obj: nothing of the model shows"), std::string::npos) << edgeOn;
}

TEST(Model, AModelThinnerThanAPixelIsToldFromOneSeenEdgeOn)
{
    TempDir folder;
    TestMesh square;
    square.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    square.triangles = {{0, 1, 2}, {0, 2, 3}};
    TestMesh rod, cube;
    rod.AddBox({0, 0, 0}, {2000, 1, 1});
    cube.AddBox({0, 0, 0}, {1, 1, 1});
    // Both reasons end in an empty picture, but the user can mend one by turning the model and the
    // other by asking for a larger picture. In the last case the cube spans 0.55 to 1.45 down, and
    // the centres are at 0.5 and 1.5.
    const struct {
        const char* name;
        std::string model;
        ModelView view;
        const char* reason;
    } cases[] = {
        {"edge-on.obj", square.Obj(), View(50, 50, {0, 90, 0}), "every triangle is seen edge-on"},
        // Half a pixel high at the default size.
        {"rod.obj", rod.Obj(), ModelView{}, "it is thinner than a pixel at this size"},
        // 0.9 pixels square, between the two pixel centres.
        {"cube.obj", cube.Obj(), View(1, 2), "it is thinner than a pixel at this size"},
    };
    for (const auto& c : cases) {
        const std::string message = testing::MessageOf([&] { Render(folder, c.name, ToBytes(c.model), c.view); });
        EXPECT_EQ(message, folder.File(c.name) + ": nothing of the model shows: " + c.reason);
    }
    // Large enough, both show.
    EXPECT_GT(Render(folder, "rod.obj", ToBytes(rod.Obj()), View(4000, 10)).Drawn(), 0u);
    // 1.8 pixels square, from 0.1 to 1.9, which takes in all four pixel centres.
    EXPECT_GT(Render(folder, "cube.obj", ToBytes(cube.Obj()), View(2, 2)).Drawn(), 0u);
}

// Files that crash Assimp's readers (an assertion, a bus error) are refused
// with the model named, and the program goes on.
TEST(Model, ModelsThatCrashTheirReaderAreRefusedByName)
{
    // Four vertices and two faces, announced truthfully. The case built on it gives the second
    // face a count of zero, so the file is complete and well formed as text but holds a face
    // without corners.
    const std::string header = "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                               "property float z\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n";
    // Vertices of one coordinate, given three, with faces torn in places.
    std::string onlyZ = "ply\nformat ascii 1.0\nelement vertex 24\nproperty float z\nelement face 36\n"
                        "property list uchar int vertex_indices\nend_header\n";
    for (const char* line :
         {"2 -1 -0.5", "2 -1 0.5", "2 1 -0.5", "2 1 0.5", "1 1 -0.25", "1 1 0.25", "1 1.6 -0.25", "1 1.6 0.25",
          "2 1 -0.25", "2 1 0.25", "2 1.6 -0.25", "2 1.6 0.25", "-2 -0.5 0.5", "-2 -0.5 1.5", "-2 0.5 0.5",
          "-2 0.5 1.5", "-1.4 -0.5 0.59999999", "-1.4 -0.5 1.5", "-1.4 0.5 0.5", "5", "3 1 5 7", "3 1 7 3",
          "3 0 2 6", "3 0 6 4", "3 4 6 7", "3 4 7 5", "3 0 1 3", "3 0 3 2", "3 2 3 7", "3 2 7 6", "3 0 4 5",
          "3 0 5 1", "3 9 13 15", "3 9 15 11", "3 8 10 14", "3 8 14 12", "3 12 14 15", "3 12 15 13", "3 8 9 11",
          "3 8 11 10", "3 10 11 15", "3 10 15 14", "3 8 12 13", "3 8 13 9", "323", "3 17 23 19", "3 16 18 22",
          "3 16 22 20", "3 20 22 23", "3 20 23 21", "3 1 -0.25", "2 1.6 0.25", "-2 -0.5 0.5", "-2 -0.5 1.5",
          "-2 0.5 06 17 19", "3 16 19 18", "3 18 19 23", "3 18 23 22", "3 16 20 21"})
        onlyZ += std::string(line) + "\n";
    // The last line has no line end, so the text stops in the middle of the face list.
    onlyZ += "3 16 21 17";
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty-face.ply", header + "0 0 0\n1 0 0\n0 1 0\n1 1 1\n3 0 1 2\n0\n"},
        {"only-z.ply", onlyZ},
    };
    for (const auto& c : cases) {
        TempDir folder;
        const std::string message = Refusal(folder, c.name, ToBytes(c.bytes));
        // The comparison stops at the opening bracket, because the text inside it tells how the
        // reader ended and an assertion and a bus error end it differently.
        EXPECT_EQ(message.rfind(folder.File(c.name) + ": the model cannot be read: its reader failed on it (", 0), 0u)
            << message;
    }
}

// Nodes nested deeper than Assimp's recursion has stack for: read or
// refused by name, the program unharmed.
TEST(Model, DeeplyNestedModelsAreReadOrRefusedNeverACrash)
{
    const auto repeat = [](const std::string& text, int times) {
        std::string repeated;
        for (int i = 0; i < times; ++i)
            repeated += text;
        return repeated;
    };
    // Node i has node i + 1 as its one child, so 20000 of them form a single chain, closed by the
    // empty node that the case below adds at the end.
    std::string nodes;
    for (int i = 0; i < 20000; ++i)
        nodes += "{\"children\": [" + std::to_string(i + 1) + "]}, ";
    // The depth lies in a different place each time: the node chain strains the walk over the
    // scene, the brackets the JSON parser, and the nested elements the XML side of COLLADA.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"nodes.gltf", "{\"asset\": {\"version\": \"2.0\"}, \"scene\": 0, \"scenes\": [{\"nodes\": [0]}], \"nodes\": [" +
                           nodes + "{}]}"},
        {"extras.gltf", "{\"asset\": {\"version\": \"2.0\", \"extras\": " + repeat("[", 200000) + repeat("]", 200000) +
                            "}}"},
        {"nodes.dae", "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
                      "version=\"1.4.1\"><library_visual_scenes><visual_scene id=\"s\">" +
                          repeat("<node>", 30000) + repeat("</node>", 30000) +
                          "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/></scene>"
                          "</COLLADA>"},
    };
    for (const auto& c : cases) {
        TempDir folder;
        const std::string message = Refusal(folder, c.name, ToBytes(c.bytes));
        // Which of the two happens may depend on how much stack there is, so both are accepted;
        // what counts is that the call returns and that an error starts with the path.
        if (message != testing::kNoError) {
            EXPECT_EQ(message.rfind(folder.File(c.name) + ": ", 0), 0u) << message;
        }
    }
}

// ---- The model reader, a process apart ----

std::vector<std::array<float, 3>> Corners(const TestMesh& mesh)
{
    // Lists three corners for each triangle without merging equal ones, as a binary STL does. The
    // coordinates are narrowed to float, the type the file stores, so that they can be compared
    // exactly.
    std::vector<std::array<float, 3>> corners;
    for (const auto& triangle : mesh.triangles)
        for (const std::uint32_t index : triangle) {
            const auto& v = mesh.vertices[index];
            corners.push_back({static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
        }
    return corners;
}

TEST(ModelReader, TheTrianglesArriveExactlyAndDrawTheSamePicture)
{
    TempDir folder;
    TestMesh sphere;
    sphere.AddSphere({0.5, -1, 2}, 3, 12, 24);
    // A binary STL gives each triangle its own three corners, in order.
    const ModelBytes stl = sphere.BinaryStl();
    const std::vector<std::array<float, 3>> corners = Corners(sphere);
    Mesh given;
    given.vertices = corners;
    // Each triangle takes the next three corners: 0, 1, 2, then 3, 4, 5. A reader that joined
    // equal corners would give other indices and fail the comparison.
    for (std::uint32_t i = 0; i < corners.size(); i += 3)
        given.triangles.push_back({i, i + 1, i + 2});
    const ModelKind kind{"stl", "a binary STL model"};

    // From its file, and from memory as standard input from a pipe is.
    const std::string path = folder.Write("sphere.stl", stl);
    const auto file = OpenInputFile(path);
    MemorySource memory(kStandardInputName, stl);
    // The pointers are borrowed: file and memory live until the end of the test, longer than this
    // list.
    for (ByteSource* source : {static_cast<ByteSource*>(file.get()), static_cast<ByteSource*>(&memory)}) {
        SCOPED_TRACE(source->name());
        const Mesh read = ReadModelApart(*source, kind);
        // Exact equality of floats is meant: the coordinates must cross from the reader's process
        // as bits, without being printed and parsed or moved by a transform.
        EXPECT_EQ(read.vertices, given.vertices);
        EXPECT_EQ(read.triangles, given.triangles);
    }
    const ModelView view = View(320, 240, {20, -30, 10});
    // One picture goes through the file and the separate reader, the other is drawn here from the
    // known mesh. Three different angles make a swapped axis or order show up.
    EXPECT_EQ(Render(folder, "sphere.stl", stl, view).levels, RenderDepth(given, view, "sphere.stl"));
}

// A shell script that answers as `body` does, in place of the reader.
std::string FakeReader(const TempDir& folder, const std::string& name, const std::string& body)
{
    // The first line lets the system start the file as a program, so it can stand in wherever a
    // reader's path is expected.
    const std::string path = folder.Write(name, ToBytes("#!/bin/sh\n" + body));
    // A written file cannot normally be run; without the owner's execute right, each case would
    // fail at starting the script and not at the answer under test.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// A shell command that writes `bytes`.
std::string Printf(const ModelBytes& bytes)
{
    // Every byte is written as a backslash and three octal digits, for instance Q as \121 and zero
    // as \000. Nothing raw reaches the shell, so quotes, percent signs and zero bytes in the data
    // cannot end or alter the command, and the fixed width keeps a following digit from being
    // taken in.
    std::string command = "printf '";
    for (const std::uint8_t byte : bytes) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
        command += escaped;
    }
    return command + "'\n";
}

// Builds the bytes a reader sends back. After the four-character mark comes T with two 64-bit
// counts, vertices then triangles, the coordinates as floats and the indices as 32-bit numbers; or
// E with a 32-bit length and that many characters of message.
struct Answer {
    Answer() { Add(std::string("QVM1")); }
    ModelBytes bytes;
    // Appends the value's own bytes, so the argument's type decides the width sent, which is why
    // callers spell out std::uint64_t{3}. A bare string literal would match this template and
    // append a pointer; text has to be passed as a std::string to reach the overload below.
    template <typename T>
    Answer& Add(T value)
    {
        const auto* start = reinterpret_cast<const std::uint8_t*>(&value);
        bytes.insert(bytes.end(), start, start + sizeof value);
        return *this;
    }
    Answer& Add(const std::string& text)
    {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
};

TEST(ModelReader, AFailedReaderOrADamagedAnswerIsRefusedByName)
{
    TempDir folder;
    // One triangle of three vertices, at (0,0,0), (1,0,0), (0,1,0).
    Answer triangle;
    // Announces three vertices and one triangle, while the indices are left off for now so that
    // the variants below can add good ones, bad ones or none.
    triangle.Add('T').Add(std::uint64_t{3}).Add(std::uint64_t{1});
    for (const float coordinate : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
        triangle.Add(coordinate);
    Answer good = triangle, past = triangle, longer = triangle;
    good.Add(std::uint32_t{0}).Add(std::uint32_t{1}).Add(std::uint32_t{2});
    // Index 5 with three vertices: the length is right, so the fault can be found just by checking
    // the indices against the count.
    past.Add(std::uint32_t{0}).Add(std::uint32_t{1}).Add(std::uint32_t{5});
    longer = good;
    longer.Add(std::string("x"));
    Answer huge;
    // 2^39 triangles at 12 bytes each are 6 TiB. Nothing follows the counts, so a reader of this
    // answer has to judge the size before it waits for data.
    huge.Add('T').Add(std::uint64_t{3}).Add(std::uint64_t{1} << 39);
    Answer refusal;
    // The length, 7, matches the text, so this is a proper answer, and its words go to the user
    // without the phrase about a failed reader.
    refusal.Add('E').Add(std::uint32_t{7}).Add(std::string("no good"));

    // The scripts do not look at their input, so the content is of no matter here; the file must
    // exist to be opened and to give the messages their name.
    const std::string model = folder.Write("model.stl", ModelBytes(84, 0));
    const std::string failed = model + ": the model cannot be read: its reader failed on it (";
    // How the process ended outranks what it sent: crash-midway leaves a partial answer, yet the
    // signal is what is reported. With a clean exit, the answer itself is judged: its mark, its
    // length both ways, then its indices.
    const struct {
        const char* name;
        std::string script;
        std::string message;
    } cases[] = {
        {"signal", "kill -SEGV $$\n", failed + "Segmentation fault)"},
        {"exit", "exit 5\n", failed + "exit status 5)"},
        {"silent", "exit 0\n", failed + "its answer was cut short)"},
        {"stranger", "echo hello\n", failed + "its answer was damaged)"},
        {"short", Printf(ModelBytes(triangle.bytes.begin(), triangle.bytes.end() - 4)), failed + "its answer was cut short)"},
        {"crash-midway", Printf(triangle.bytes) + "kill -SEGV $$\n", failed + "Segmentation fault)"},
        {"past", Printf(past.bytes), failed + "its answer was damaged: a triangle refers to vertex 5 of 3)"},
        {"longer", Printf(longer.bytes), failed + "its answer was longer than it said)"},
        {"refusal", Printf(refusal.bytes), model + ": no good"},
        // A loop inside the reader meets its processor time, a second here.
        {"spins", "while :; do :; done\n", failed + "more than 1 s of processor time)"},
        {"good", Printf(good.bytes), testing::kNoError},
    };
    const ModelKind kind{"stl", "a binary STL model"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reader = FakeReader(folder, c.name, c.script);
        const auto source = OpenInputFile(model);
        Mesh mesh;
        // The last argument is the limit of processor time in seconds. It is kept at one so that
        // the spinning script ends soon, and the other scripts need far less.
        EXPECT_EQ(testing::MessageOf([&] { mesh = ReadModelApart(*source, kind, reader, 1); }), c.message);
        // The good answer shows that the scripts and the Answer format are themselves right;
        // without it, all the refusals could come from a mistake in the test.
        if (c.message == testing::kNoError) {
            EXPECT_EQ(mesh.vertices, (std::vector<std::array<float, 3>>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
            EXPECT_EQ(mesh.triangles, (std::vector<std::array<std::uint32_t, 3>>{{0, 1, 2}}));
        }
    }

    // More triangles than memory holds is refused before any arrive.
    const auto source = OpenInputFile(model);
    const std::string tooMany = testing::MessageOf(
        [&] { ReadModelApart(*source, kind, FakeReader(folder, "huge", Printf(huge.bytes))); });
    // The sizes that follow are left out of the comparison, as the memory available differs
    // between machines.
    EXPECT_EQ(tooMany.rfind(model + ": the model needs ", 0), 0u) << tooMany;

    // A path in the test's folder at which no file was written, so starting it fails. The message
    // must give the system's reason, so that it is not mistaken for a damaged model.
    const std::string nowhere = folder.File("nowhere");
    EXPECT_EQ(testing::MessageOf([&] { ReadModelApart(*source, kind, nowhere); }),
              model + ": the model cannot be read: its reader " + nowhere + " cannot be started (No such file or directory)");
}

}  // namespace
}  // namespace quovist
