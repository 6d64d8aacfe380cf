// 3-D models as depth images: a model file (STL, OBJ, PLY, glTF and the
// other kinds Assimp reads) is loaded, turned, scaled to the picture and
// drawn into a 16-bit depth picture, which the run then reads like any depth
// image. Nothing after this layer knows that a model was there.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/byte_io.h"
#include "formats/image.h"

namespace quovist {

// How a model is looked at and drawn.
struct ModelView {
    // Degrees about the X, Y and Z axes through the model's bounding-box
    // centre, right-handed, turned about X first, then Y, then Z.
    std::array<double, 3> rotate{};
    std::uint32_t width = 1024;
    std::uint32_t height = 768;
    // The farthest and nearest drawn points, in percent of the largest depth.
    std::uint32_t farPercent = 25;
    std::uint32_t nearPercent = 100;
};

inline constexpr std::uint32_t kMaxModelSide = 16384;

// What kind of model a file holds, found from its content, or for a binary
// STL (which has no signature) from a name ending in ".stl". Empty for
// anything else. `hint` is the file-name extension Assimp knows the kind by.
struct ModelKind {
    std::string hint;
    std::string description;  // "an OBJ model", as messages name it
};
std::optional<ModelKind> RecogniseModel(ByteSource& source);

// A model's triangles, its vertices as given (the scene's node transforms
// applied).
struct Mesh {
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::array<std::uint32_t, 3>> triangles;
};

// Draws `mesh` as `view` asks: 16-bit depth levels, row by row from the top,
// background 0. Throws Error("<name>: <reason>") when nothing of it shows.
std::vector<std::uint16_t> RenderDepth(const Mesh& mesh, const ModelView& view, const std::string& name);

// Loads the model in `source` (of `kind`) and draws it. The picture is a
// Grey16 image. Files a model names (an OBJ's materials, a glTF's buffers)
// are looked for beside it. Throws Error("<name>: <reason>") for a model that
// cannot be read or has nothing to draw: empty, no triangles, coordinates
// that are not finite numbers, indices past the vertices, cut short, all its
// points on one line.
std::unique_ptr<ImageReader> OpenModel(std::unique_ptr<ByteSource> source, const ModelKind& kind,
                                       const ModelView& view);

// A depth SOURCE of any kind: a model, drawn as `view` asks, or a picture
// (OpenImage).
std::unique_ptr<ImageReader> OpenDepthSource(std::unique_ptr<ByteSource> source, const ModelView& view);

}  // namespace quovist
