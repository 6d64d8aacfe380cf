// Whole-file reads and all-or-nothing writes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "byte_buffer.h"

namespace quovist {

// Reads the whole regular file at `path`. Throws Error("Cannot open file
// <path>") when it cannot be opened or is not a regular file, Error("Stream
// read error") when it ends before its size said, and an out-of-memory Error
// when it does not fit in memory.
ByteBuffer LoadFile(const std::string& path);

// Writes `parts` one after another into a new file beside `path` and renames
// it over `path`, so that `path` holds either its old content or the whole new
// one. Throws Error("Cannot create file <path>") or Error("Stream write error");
// the temporary file is removed on failure.
void WriteFileReplacing(const std::string& path,
                        std::span<const std::span<const std::uint8_t>> parts);

}  // namespace quovist
