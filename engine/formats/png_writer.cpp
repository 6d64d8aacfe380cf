// Placeholder until the PNG writer lands.
#include "error.h"
#include "readers.h"

namespace quovist {

std::unique_ptr<ImageWriter> MakePngWriter(ByteSink&, const ResultInfo&)
{
    throw Error("PNG files cannot be written yet");
}

}  // namespace quovist
