// What the video reader and writer share of FFmpeg's libraries.
#pragma once

#include <string>

namespace quovist {

// The libraries' text for an error code.
std::string AvErrorText(int code);

// Keeps the libraries from printing on standard error: their failures reach
// the user as the engine's own messages, naming the file.
void QuietLibraries();

}  // namespace quovist
