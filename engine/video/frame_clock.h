// When each frame of a video output shows: depth videos' frames at their own
// times, pictures one frame at the output's rate.
#pragma once

#include <cstdint>
#include <optional>

#include "video/video_reader.h"

namespace quovist {

// A time in `value` units of `base` seconds, rounded to the nearest unit
// (halves away from zero), as FFmpeg's libraries round.
std::int64_t Rescale(std::int64_t value, TimeBase from, TimeBase to);

// Gives each frame of an output its time, in units of the output's time
// base, strictly increasing. The first frame is at 0; a picture shows for
// one frame at the output's rate; a video's frames keep their distances
// from its first frame, which comes where the frame before it ends (the
// previous video's last frame then shows for one frame at the rate). A
// frame whose file gives no time comes one frame at the rate after the one
// before, and a frame at or before the one before comes one unit after it.
class FrameClock {
public:
    // `constant`: every frame one frame at the rate after the one before,
    // whatever the videos say (frame i at i when the base is 1 / rate).
    FrameClock(TimeBase output, FrameRate rate, bool constant = false);

    std::int64_t Picture();
    // A frame of a video, at `time` in the video's `base` (none when the
    // file does not tell).
    std::int64_t VideoFrame(std::optional<std::int64_t> time, TimeBase base);
    // The video ends; the next frame is after its last one.
    void EndVideo();

    // Whether every time so far fell on a unit of the output's time base
    // (to within a unit of the video's own) and none was moved to keep the
    // times increasing.
    bool exact() const { return exact_; }

private:
    std::int64_t Give(std::int64_t time);
    std::int64_t FramesOn(std::int64_t frames);

    TimeBase output_;
    FrameRate rate_;
    bool constant_;
    bool exact_ = true;
    std::optional<std::int64_t> last_;  // the last frame's time
    std::int64_t anchor_ = 0;           // the next frame is `steps_` frames at the rate after this
    std::int64_t steps_ = 0;
    bool inVideo_ = false;
    std::int64_t videoStart_ = 0;       // the video's first frame, in its base
    std::int64_t videoAt_ = 0;          // and in the output's
};

}  // namespace quovist
