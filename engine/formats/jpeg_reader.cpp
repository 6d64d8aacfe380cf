// Placeholder until the JPEG reader lands.
#include "error.h"
#include "readers.h"

namespace quovist {

std::unique_ptr<ImageReader> OpenJpeg(std::unique_ptr<ByteSource> source)
{
    throw Error(source->name() + ": JPEG files cannot be read yet");
}

}  // namespace quovist
