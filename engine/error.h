// Failures of the engine. Every failure the user can meet is an Error whose
// message is shown to the user as it stands, so messages name the file and
// the problem.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quovist {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace messages {

std::string CannotOpenFile(std::string_view path);
std::string CannotCreateFile(std::string_view path);
inline constexpr const char* kStreamReadError = "Stream read error";
inline constexpr const char* kStreamWriteError = "Stream write error";
inline constexpr const char* kDivisionByZero = "Division by zero";
inline constexpr const char* kOutOfMemoryExpandingStream =
    "Out of memory while expanding memory stream";
inline constexpr const char* kBitmapNotValid = "Bitmap image is not valid";
std::string OutOfMemoryLoading(std::string_view path);
inline constexpr const char* kOutOfMemoryBuffers =
    "Out of memory: the picture is too large for the working buffers";

}  // namespace messages
}  // namespace quovist
