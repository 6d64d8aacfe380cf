// Models are read by a program of their own, the model reader
// (quovist-model-reader, in the folder of modules), never in the program's
// process: Assimp's loaders abort, crash or overflow their stack on some
// damaged files, and a process apart turns each of those into a refusal
// naming the model. The reader is started for each model (posix_spawn; a fork
// of a process with threads is not safe) and reads it through a descriptor
// on its standard input: the model's own file when it is one, else a copy in
// memory. It answers on its standard output (below); its standard error goes
// nowhere, so nothing Assimp prints reaches the user's terminal; and it ends
// when the program does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "io/byte_io.h"
#include "model/model.h"

namespace quovist {

// quovist-model-reader in the folder of modules (module.h).
std::filesystem::path ModelReaderPath();

// The processor time the reader may take on a model of `bytes`: half a
// minute and a second a megabyte, many times what Assimp needs (2 s for a
// 100 MB STL), so that only a loop inside it reaches the limit.
unsigned ReaderCpuSeconds(std::uint64_t bytes);

// The triangles of the model in `source`, of `kind`, read by the model
// reader at `reader` within `cpuSeconds` of processor time (by default
// ReaderCpuSeconds of its size). Throws Error naming the model for one that
// cannot be read or has no triangles, for a reader that fails on it (a
// signal, an odd exit, a damaged answer, the time run out) and for one that
// cannot be started.
Mesh ReadModelApart(ByteSource& source, const ModelKind& kind,
                    const std::filesystem::path& reader = ModelReaderPath(),
                    std::optional<unsigned> cpuSeconds = std::nullopt);

// Whether Assimp reads files whose names end in `extension` (".off"), asked
// of the reader once for each extension. Throws Error naming `name`, the
// file the question is for, when the reader cannot answer.
bool ReaderKnowsExtension(const std::string& extension, const std::string& name,
                          const std::filesystem::path& reader = ModelReaderPath());

// The reader's command lines and answers, for both sides.
namespace reader_io {

// quovist-model-reader model PARENT HINT DESCRIPTION START SIZE NAME: the
// SIZE bytes from START on of its standard input are the model NAME, of the
// ModelKind {HINT, DESCRIPTION}. quovist-model-reader extension PARENT EXT.
// PARENT is the process id of the program that started it: the reader does
// not outlive it.
inline constexpr const char* kModel = "model";
inline constexpr const char* kExtension = "extension";

// An answer is kMagic, then a tag and what the tag says:
// kTriangles: the vertex and triangle counts (64-bit), then each vertex's
// x, y and z (32-bit floats), then each triangle's three vertex indices
// (32-bit), in the machine's byte order;
// kRefusal: the message's length (32-bit), then the message;
// kKnown, kUnknown: whether the extension asked about is read.
inline constexpr char kMagic[4] = {'Q', 'V', 'M', '1'};
inline constexpr char kTriangles = 'T';
inline constexpr char kRefusal = 'E';
inline constexpr char kKnown = 'Y';
inline constexpr char kUnknown = 'N';
inline constexpr std::uint32_t kLongestRefusal = 1u << 16;

}  // namespace reader_io

}  // namespace quovist
