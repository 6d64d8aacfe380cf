// Placeholder until the PNG reader lands.
#include "error.h"
#include "readers.h"

namespace quovist {

std::unique_ptr<ImageReader> OpenPng(std::unique_ptr<ByteSource> source)
{
    throw Error(source->name() + ": PNG files cannot be read yet");
}

}  // namespace quovist
