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
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    // `detailed` tells the same failure with its cause, for the command-line
    // tool ("out.bmp: cannot create file: No space left on device"), where
    // the window keeps its shorter message.
    Error(const std::string& message, std::string detailed)
        : std::runtime_error(message), detailed_(std::move(detailed))
    {
    }
    const char* detailed() const noexcept { return detailed_.empty() ? what() : detailed_.c_str(); }

private:
    std::string detailed_;
};

namespace messages {

std::string CannotOpenFile(std::string_view path);
std::string CannotCreateFile(std::string_view path);
inline constexpr const char* kStreamReadError = "Stream read error";
inline constexpr const char* kStreamWriteError = "Stream write error";
inline constexpr const char* kDivisionByZero = "Division by zero";
inline constexpr const char* kOutOfMemoryExpandingStream =
    "Out of memory while expanding memory stream";
std::string OutOfMemoryLoading(std::string_view path);
inline constexpr const char* kOutOfMemoryBuffers =
    "Out of memory: the picture is too large for the working buffers";

}  // namespace messages
}  // namespace quovist
