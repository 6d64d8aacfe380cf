// Hostile files: small files that claim huge pictures or hide huge data,
// each with the time and memory the tool may spend on it and what it must
// do (build, or refuse naming the file). They are made when needed, in a
// few seconds, and never stored: some are megabytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image_fixture.h"

namespace quovist::testing {

struct HostileFile {
    std::string name;
    std::string role;             // "source", "background" or "both": the other file is a small good one
    double seconds = 0;           // what the budget allows, CPU time
    std::uint64_t megabytes = 0;  // peak memory allowed
    std::string refusal;          // empty: it builds; otherwise the message names the file and says this
};

// Every hostile file, without its bytes.
std::vector<HostileFile> HostileFiles();
// The bytes of the hostile file called `name`.
ImageBytes MakeHostileFile(const std::string& name);
// Writes every hostile file into `folder`.
void WriteHostileFiles(const std::filesystem::path& folder);

// `size` zero bytes as zlib data at the best compression, made a block at a
// time so that even gigabytes cost little memory.
ImageBytes DeflateZeros(std::uint64_t size);

}  // namespace quovist::testing
