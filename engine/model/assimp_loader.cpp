// Assimp loads a model file into the triangles the engine draws (model.cpp).
// Only the model reader's process runs it (model_reader.h).
#include "model/assimp_loader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <string_view>

#include <assimp/DefaultLogger.hpp>
#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/LogStream.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "error.h"
#include "io/input_file.h"

namespace quovist {

namespace {

[[noreturn]] void Refuse(const std::string& name, const std::string& reason)
{
    throw Error(name + ": " + reason);
}

// A stream over a byte source, read where Assimp asks: the model is not
// copied into memory first, only Assimp's loaders hold what they need.
class SourceStream final : public Assimp::IOStream {
public:
    explicit SourceStream(ByteSource& source) : source_(source) {}
    explicit SourceStream(std::unique_ptr<ByteSource> owned) : owned_(std::move(owned)), source_(*owned_) {}
    size_t Read(void* buffer, size_t size, size_t count) override
    {
        if (size == 0 || position_ >= source_.size())
            return 0;
        const std::size_t items = static_cast<std::size_t>(std::min<std::uint64_t>(count, (source_.size() - position_) / size));
        const std::size_t got = source_.ReadAt(position_, {static_cast<std::uint8_t*>(buffer), items * size});
        position_ += got;
        return got / size;
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    aiReturn Seek(size_t offset, aiOrigin origin) override
    {
        std::uint64_t target = 0;
        switch (origin) {
        case aiOrigin_SET:
            target = offset;
            break;
        case aiOrigin_CUR:
            target = position_ + offset;
            break;
        case aiOrigin_END:
            if (offset > source_.size())
                return aiReturn_FAILURE;
            target = source_.size() - offset;
            break;
        default:
            return aiReturn_FAILURE;
        }
        if (target > source_.size())
            return aiReturn_FAILURE;
        position_ = target;
        return aiReturn_SUCCESS;
    }
    size_t Tell() const override { return static_cast<size_t>(position_); }
    size_t FileSize() const override { return static_cast<size_t>(source_.size()); }
    void Flush() override {}

private:
    std::unique_ptr<ByteSource> owned_;
    ByteSource& source_;
    std::uint64_t position_ = 0;
};

// The files Assimp opens: the model itself, and files it names read through
// the program's own input files (which refuse pipes and devices, so no
// model can make the program wait on one). Nothing is written.
// Only files in the model's folder or below it, once links and ".." are
// resolved: a model from someone else cannot have another file of the
// user's (../../.ssh/id_ed25519) read and drawn into a picture.
class ModelFiles final : public Assimp::IOSystem {
public:
    ModelFiles(std::string mainName, ByteSource& model) : mainName_(std::move(mainName)), model_(model)
    {
        std::error_code error;
        folder_ = std::filesystem::weakly_canonical(std::filesystem::absolute(mainName_, error).parent_path(), error);
        if (error)
            folder_.clear();
    }
    bool Exists(const char* file) const override { return file == mainName_ || Inside(file); }
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream* Open(const char* file, const char* mode) override
    {
        if (std::strpbrk(mode, "wa+") != nullptr)
            return nullptr;
        if (file == mainName_)
            return new SourceStream(model_);
        if (!Inside(file))
            return nullptr;
        try {
            return new SourceStream(OpenInputFile(file));
        } catch (const Error&) {
            return nullptr;
        }
    }
    void Close(Assimp::IOStream* stream) override { delete stream; }

private:
    bool Inside(const char* file) const
    {
        namespace fs = std::filesystem;
        std::error_code error;
        if (folder_.empty() || !fs::is_regular_file(file, error))
            return false;
        const fs::path path = fs::canonical(file, error);
        if (error)
            return false;
        const auto [end, unused] = std::mismatch(folder_.begin(), folder_.end(), path.begin(), path.end());
        return end == folder_.end();
    }

    std::string mainName_;
    ByteSource& model_;
    std::filesystem::path folder_;
};

// What went wrong, from Assimp's message. The usual failures are told in
// the program's words; others pass Assimp's message on, with the model
// named as the user gave it rather than as Assimp was given it.
std::string Explain(std::string message, const std::string& assimpName, const std::string& name,
                    const ModelKind& kind)
{
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    for (std::size_t at = message.find(assimpName); at != std::string::npos;
         at = message.find(assimpName, at + name.size()))
        message.replace(at, assimpName.size(), name);
    const auto has = [&](const char* text) { return message.find(text) != std::string::npos; };
    if (has("no faces") || has("no facets") || has("No meshes") || has("no meshes"))
        return "the model has no triangles";
    if (has("out of range"))
        return "the model cannot be read: a triangle refers to a vertex that does not exist (an index out of "
               "range, or a file cut short)";
    if (has("No suitable reader"))
        return "the model cannot be read: it starts as " + kind.description + " but is not a valid one";
    return message.empty() ? "the model cannot be read" : "the model cannot be read (" + message + ")";
}

// Each mesh of `scene` where its nodes place it, with the transforms of the
// nodes above them applied: a mesh used by two nodes is there twice.
struct Placement {
    const aiMesh* mesh;
    aiMatrix4x4 transform;
};

std::vector<Placement> PlaceMeshes(const aiScene& scene)
{
    std::vector<Placement> placed;
    // A stack rather than recursion: a file may nest its nodes deeply.
    std::vector<std::pair<const aiNode*, aiMatrix4x4>> pending;
    if (scene.mRootNode != nullptr)
        pending.emplace_back(scene.mRootNode, aiMatrix4x4());
    while (!pending.empty()) {
        const auto [node, above] = pending.back();
        pending.pop_back();
        const aiMatrix4x4 transform = above * node->mTransformation;
        for (unsigned i = 0; i < node->mNumMeshes; ++i)
            if (node->mMeshes[i] < scene.mNumMeshes)
                placed.push_back({scene.mMeshes[node->mMeshes[i]], transform});
        for (unsigned i = 0; i < node->mNumChildren; ++i)
            pending.emplace_back(node->mChildren[i], transform);
    }
    return placed;
}

// The triangles of every mesh of `scene`, with the vertices they use.
Mesh CollectTriangles(const aiScene& scene, const std::string& name)
{
    Mesh mesh;
    const std::vector<Placement> placed = PlaceMeshes(scene);
    std::size_t vertices = 0, triangles = 0;
    for (const Placement& p : placed) {
        if ((p.mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) == 0)
            continue;
        vertices += p.mesh->mNumVertices;
        triangles += p.mesh->mNumFaces;
    }
    mesh.vertices.reserve(vertices);
    mesh.triangles.reserve(triangles);
    for (const Placement& p : placed) {
        const aiMesh& part = *p.mesh;
        if ((part.mPrimitiveTypes & aiPrimitiveType_TRIANGLE) == 0)
            continue;
        const bool moved = !p.transform.IsIdentity();
        const auto first = static_cast<std::uint32_t>(mesh.vertices.size());
        for (unsigned v = 0; v < part.mNumVertices; ++v) {
            const aiVector3D& given = part.mVertices[v];
            if (!std::isfinite(given.x) || !std::isfinite(given.y) || !std::isfinite(given.z))
                Refuse(name, "a vertex has a coordinate that is not a finite number (NaN or infinite)");
            const aiVector3D placedAt = moved ? p.transform * given : given;
            if (!std::isfinite(placedAt.x) || !std::isfinite(placedAt.y) || !std::isfinite(placedAt.z))
                Refuse(name, "a node's transform takes a vertex beyond the finite numbers");
            mesh.vertices.push_back({placedAt.x, placedAt.y, placedAt.z});
        }
        for (unsigned f = 0; f < part.mNumFaces; ++f) {
            const aiFace& face = part.mFaces[f];
            if (face.mNumIndices != 3)
                continue;
            std::array<std::uint32_t, 3> triangle{};
            for (unsigned k = 0; k < 3; ++k) {
                if (face.mIndices[k] >= part.mNumVertices)
                    Refuse(name, "a triangle refers to vertex " + std::to_string(face.mIndices[k]) +
                                     ", past the " + std::to_string(part.mNumVertices) + " vertices there are");
                triangle[k] = first + face.mIndices[k];
            }
            mesh.triangles.push_back(triangle);
        }
    }
    if (mesh.triangles.empty())
        Refuse(name, "the model has no triangles");
    return mesh;
}

// Some of Assimp's loaders (OFF, OBJ, ...) log an index past the vertices as
// an error and go on with another vertex in its place: heard here, so that
// such a model is refused as those whose loaders stop are.
class IndexErrors final : public Assimp::LogStream {
public:
    IndexErrors()
    {
        Assimp::DefaultLogger::create(nullptr, Assimp::Logger::NORMAL, 0);
        Assimp::DefaultLogger::get()->attachStream(this, Assimp::Logger::Err);
    }
    IndexErrors(const IndexErrors&) = delete;
    IndexErrors& operator=(const IndexErrors&) = delete;
    ~IndexErrors() override
    {
        // Detached first: the logger would delete what it still holds.
        Assimp::DefaultLogger::get()->detachStream(this, Assimp::Logger::Err);
        Assimp::DefaultLogger::kill();
    }
    void write(const char* message) override
    {
        const std::string text = Lower(message);
        const bool index = text.find("vertex index") != std::string::npos || text.find("face index") != std::string::npos;
        heard_ = heard_ || (index && (text.find("out of range") != std::string::npos ||
                                      text.find("outside the allowed range") != std::string::npos));
    }
    bool heard() const { return heard_; }

private:
    static std::string Lower(std::string text)
    {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    bool heard_ = false;
};

// The name Assimp is given for the model: where it lies, so that files it
// names are found beside it, and ending in the extension of its kind.
std::string AssimpName(const std::string& name, const ModelKind& kind)
{
    namespace fs = std::filesystem;
    const fs::path path = name == kStandardInputName ? fs::path("standard-input") : fs::path(name);
    fs::path virtualName = path;
    virtualName.replace_extension("." + kind.hint);
    return virtualName.string();
}

}  // namespace

Mesh LoadMesh(ByteSource& source, const ModelKind& kind)
{
    const std::string& name = source.name();
    // Assimp's scene goes once the triangles are taken.
    const std::string assimpName = AssimpName(name, kind);
    IndexErrors indexErrors;
    Assimp::Importer importer;
    importer.SetIOHandler(new ModelFiles(assimpName, source));
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    // Vertices are not joined: a depth picture does not need shared
    // vertices, and joining those of millions of triangles would take
    // several times the load's time and memory.
    const aiScene* scene = importer.ReadFile(
        assimpName, aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_ValidateDataStructure);
    // Assimp catches a failed allocation and keeps only its name.
    if (scene == nullptr && std::string_view(importer.GetErrorString()).find("bad_alloc") != std::string_view::npos)
        throw std::bad_alloc();
    if (scene == nullptr)
        Refuse(name, Explain(importer.GetErrorString(), assimpName, name, kind));
    if (indexErrors.heard())
        Refuse(name, Explain("index out of range", assimpName, name, kind));
    return CollectTriangles(*scene, name);
}

bool KnowsExtension(const std::string& extension) { return Assimp::Importer().IsExtensionSupported(extension); }

}  // namespace quovist
