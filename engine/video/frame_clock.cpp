#include "video/frame_clock.h"

#include <cstdlib>

namespace quovist {

namespace {

__extension__ typedef __int128 Wide;

// n / d to the nearest integer, halves away from zero; d > 0.
Wide RoundedQuotient(Wide n, Wide d)
{
    return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}

Wide Magnitude(Wide value) { return value < 0 ? -value : value; }

}  // namespace

std::int64_t Rescale(std::int64_t value, TimeBase from, TimeBase to)
{
    return static_cast<std::int64_t>(
        RoundedQuotient(Wide{value} * from.numerator * to.denominator, Wide{from.denominator} * to.numerator));
}

FrameClock::FrameClock(TimeBase output, FrameRate rate, bool constant)
    : output_(output), rate_(rate.known() ? rate : FrameRate{12, 1}), constant_(constant)
{
}

std::int64_t FrameClock::FramesOn(std::int64_t frames)
{
    const TimeBase frame{rate_.denominator, rate_.numerator};
    const Wide n = Wide{frames} * frame.numerator * output_.denominator;
    if (n % (Wide{frame.denominator} * output_.numerator) != 0)
        exact_ = false;
    return Rescale(frames, frame, output_);
}

std::int64_t FrameClock::Give(std::int64_t time)
{
    if (last_ && time <= *last_) {
        time = *last_ + 1;
        exact_ = false;
    }
    last_ = time;
    return time;
}

std::int64_t FrameClock::Picture()
{
    const std::int64_t time = anchor_ + FramesOn(steps_);
    ++steps_;
    return Give(time);
}

std::int64_t FrameClock::VideoFrame(std::optional<std::int64_t> time, TimeBase base)
{
    if (constant_ || !time)
        return Picture();
    if (!inVideo_) {
        inVideo_ = true;
        videoStart_ = *time;
        videoAt_ = anchor_ + FramesOn(steps_);
    }
    // Where the frame falls in output units, and how far that is from the
    // unit it is given, counted in the video's own units: a file keeps its
    // times rounded to those, so less than one of them is no difference.
    const Wide n = Wide{*time - videoStart_} * base.numerator * output_.denominator;
    const Wide d = Wide{base.denominator} * output_.numerator;
    const Wide units = RoundedQuotient(n, d);
    if (Magnitude(n - units * d) >= Wide{output_.denominator} * base.numerator)
        exact_ = false;
    const std::int64_t given = Give(videoAt_ + static_cast<std::int64_t>(units));
    anchor_ = given;
    steps_ = 1;
    return given;
}

void FrameClock::EndVideo()
{
    inVideo_ = false;
    if (constant_ || !last_)
        return;
    anchor_ = *last_;
    steps_ = 1;
}

}  // namespace quovist
