// Reading input files safely, whatever is behind a name: a regular file,
// standard input, a pseudo-file of /proc or /sys, a device, a named pipe, a
// socket or a symbolic link.
//
// Failures throw Error: what() keeps the short text the window shows
// ("Cannot open file X", "Stream read error"); detailed() names the file and
// the system's reason for the command-line tool.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "byte_buffer.h"
#include "io/byte_io.h"

namespace quovist {

// The name standard input goes by in messages, given as "-".
inline constexpr const char* kStandardInputName = "standard input";

// Opens `path` for reading; "-" is standard input. A regular file is read in
// place, only the bytes asked for, so memory follows what a reader needs and
// not the file's length. Standard input that is not a regular file is read
// as a stream, only as far as the reader asks, and kept (in memory up to
// kKeptInMemory, past it in an unnamed temporary file where the temporary
// folder can hold one): endless input that is no picture is refused from its
// first bytes; its size() reads it to the end. Every opening of such a
// stream shares it, so "-" opened again reads the same bytes from the start. Files whose reported size
// cannot be trusted (/proc, /sys, a size of 0) are read to their end into
// memory at once.
// Anything else (a folder, a device, a named pipe, a socket) is refused
// without waiting for it. Throws Error("Cannot open file <path>") with the
// reason in detailed(); a failed read throws Error("Stream read error")
// naming the file in detailed(). A file that shrinks after opening gives
// short reads, which the readers report as a file cut short.
std::unique_ptr<ByteSource> OpenInputFile(const std::string& path);

// The `size` bytes from `start` on of the regular file open as `fd`, read in
// place under `name`; the source owns `fd` and closes it.
std::unique_ptr<ByteSource> OpenDescriptor(std::string name, int fd, std::uint64_t start, std::uint64_t size);

// All the bytes of OpenInputFile(path). Throws as OpenInputFile does, and
// Error("Stream read error") when the file ends before its reported size.
ByteBuffer LoadFile(const std::string& path);

}  // namespace quovist
