/*
 * Builds the failure messages that carry a path, each copying the path into a string that outlives
 * the view.
 */
#include "error.h"

namespace quovist::messages {

std::string CannotOpenFile(std::string_view path)
{
    return "Cannot open file " + std::string(path);
}

std::string CannotCreateFile(std::string_view path)
{
    return "Cannot create file " + std::string(path);
}

std::string OutOfMemoryLoading(std::string_view path)
{
    return "Out of memory while loading file " + std::string(path);
}

}  // namespace quovist::messages
