// Assimp's side of the model reader (model_reader.h): it runs in the reader's
// own process, never in the program's.
#pragma once

#include <string>

#include "io/byte_io.h"
#include "model/model.h"

namespace quovist {

// The triangles of the model in `source`, of `kind`. Throws Error naming
// the model for one that cannot be read or has no triangles.
Mesh LoadMesh(ByteSource& source, const ModelKind& kind);

// Whether Assimp reads files whose names end in `extension` (".off").
bool KnowsExtension(const std::string& extension);

}  // namespace quovist
