// Bytes set aside while a picture is built, kept in an unnamed temporary
// file instead of memory, so that memory follows the width of a picture and
// not its size. The file has no name from the start: nothing is left behind
// however the program ends.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "io/system.h"

namespace quovist {

// Bytes set aside stay in memory up to this many; past it, they go to a
// scratch file.
inline constexpr std::uint64_t kKeptInMemory = std::uint64_t{4} << 20;

class ScratchFile {
public:
    // In the temporary folder: $TMPDIR, else /tmp. Throws Error naming the
    // folder when it cannot hold an unnamed file (a missing folder, or a
    // file system without them).
    ScratchFile();

    // Both throw Error naming the folder and the cause (a full disk, say).
    void Write(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    void Read(std::uint64_t offset, std::span<std::uint8_t> bytes) const;

    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    FileDescriptor fd_;
};

}  // namespace quovist
