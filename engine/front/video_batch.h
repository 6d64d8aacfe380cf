// Batches with videos in them: frames read one after another from the
// sources, built on several threads, and taken out in order, into one video,
// an animated GIF or a folder of pictures.
#pragma once

#include <string>

#include "front/batch.h"

namespace quovist {

// Whether `path` holds a video: no picture or 3-D model, and a file the
// libraries open as a video.
bool IsVideoFile(const std::string& path);

// RunBatch for a batch that IsVideoBatch.
BatchResult RunVideoBatch(const BatchSettings& settings, BatchObserver& observer);

}  // namespace quovist
