// Between the engine's models (model.h) and the module that loads model
// files with Assimp (see module.h).
#pragma once

#include <string>

#include "model/model.h"

namespace quovist {

struct ModelModule {
    // The triangles of the model in `source`, of `kind`. Throws Error naming
    // the model for one that cannot be read or has no triangles.
    Mesh (*loadMesh)(ByteSource& source, const ModelKind& kind);
    // Whether Assimp reads files whose names end in `extension` (".off").
    bool (*knowsExtension)(const std::string& extension);
};

}  // namespace quovist

// The module's entry: its table of functions.
extern "C" const quovist::ModelModule* quovist_model_module();
