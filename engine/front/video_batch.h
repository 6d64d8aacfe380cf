// Batches with videos in them: frames read one after another from the
// sources, built on several threads, and taken out in order, into one video,
// an animated GIF or a folder of pictures.
#pragma once

#include "front/batch.h"

namespace quovist {

// RunBatch for a batch that IsVideoBatch.
BatchResult RunVideoBatch(const BatchSettings& settings, BatchObserver& observer);

}  // namespace quovist
