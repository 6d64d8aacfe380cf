// The times a video output gives its frames: pictures one frame at the rate,
// depth videos' frames at their own times, always increasing.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "video/frame_clock.h"

namespace quovist {
namespace {

// One frame (a picture, or a video frame at a time or at none), or the end
// of a video.
struct Step {
    enum Kind { Picture, Frame, Untimed, End } kind;
    std::int64_t time = 0;  // of a Frame, in the case's video base
};

Step P() { return {Step::Picture}; }
Step F(std::int64_t time) { return {Step::Frame, time}; }
Step U() { return {Step::Untimed}; }
Step E() { return {Step::End}; }

TEST(FrameClock, GivesEachFrameItsTime)
{
    constexpr TimeBase kMs{1, 1000};
    const struct {
        const char* name;
        TimeBase output;
        FrameRate rate;
        TimeBase video;
        bool constant;
        std::vector<Step> steps;
        std::vector<std::int64_t> times;  // one a frame
        bool exact;
    } cases[] = {
        {"pictures, a frame each", {1, 24}, {24, 1}, kMs, false, {P(), P(), P()}, {0, 1, 2}, true},
        // Milliseconds as Matroska keeps a constant 24 a second.
        {"a constant rate in milliseconds", {1, 24}, {24, 1}, kMs, false, {F(0), F(42), F(83), F(125)}, {0, 1, 2, 3},
         true},
        {"a variable rate on the output's frames", {1, 10}, {10, 1}, kMs, false,
         {F(0), F(100), F(200), F(700), F(1200)}, {0, 1, 2, 7, 12}, true},
        {"times between the output's frames", {1, 10}, {10, 1}, kMs, false, {F(0), F(100), F(250)}, {0, 1, 3}, false},
        {"the same, in milliseconds", kMs, {10, 1}, kMs, false, {F(0), F(100), F(250)}, {0, 100, 250}, true},
        {"a video starting late starts the output", kMs, {10, 1}, kMs, false, {F(5000), F(5100), F(5350)},
         {0, 100, 350}, true},
        {"two frames at one time", kMs, {10, 1}, kMs, false, {F(0), F(100), F(100), F(200)}, {0, 100, 101, 200}, false},
        {"a frame before the one before", kMs, {10, 1}, kMs, false, {F(0), F(100), F(50)}, {0, 100, 101}, false},
        {"pictures around videos", kMs, {10, 1}, kMs, false,
         {P(), F(5000), F(5300), E(), P(), F(40), F(90), E(), P()}, {0, 100, 400, 500, 600, 650, 750}, true},
        {"videos one after another", {1, 10}, {10, 1}, kMs, false, {F(0), F(500), E(), F(2000), F(2100), E()},
         {0, 5, 6, 7}, true},
        {"frames without times", {1, 10}, {10, 1}, kMs, false, {F(0), F(300), U(), U(), F(600)}, {0, 3, 4, 5, 6}, true},
        // Pictures keep to the rate, not to a rounded frame added up.
        {"pictures in milliseconds at 24", kMs, {24, 1}, kMs, false, {P(), P(), P(), P(), P(), P(), P()},
         {0, 42, 83, 125, 167, 208, 250}, false},
        {"a rate asked for: every frame one on", {1, 5}, {5, 1}, kMs, true, {F(0), F(700), F(800), E(), P(), F(3)},
         {0, 1, 2, 3, 4}, true},
        {"a source base of ninety thousand", {1, 90000}, {30000, 1001}, {1, 90000}, false,
         {F(900), F(3903), F(9000)}, {0, 3003, 8100}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameClock clock(c.output, c.rate, c.constant);
        std::vector<std::int64_t> times;
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Step::Picture:
                times.push_back(clock.Picture());
                break;
            case Step::Frame:
                times.push_back(clock.VideoFrame(step.time, c.video));
                break;
            case Step::Untimed:
                times.push_back(clock.VideoFrame(std::nullopt, c.video));
                break;
            case Step::End:
                clock.EndVideo();
                break;
            }
        }
        EXPECT_EQ(times, c.times);
        EXPECT_EQ(clock.exact(), c.exact);
    }
}

TEST(FrameClock, RescaleRoundsToTheNearestUnit)
{
    EXPECT_EQ(Rescale(1, {1, 24}, {1, 1000}), 42);
    EXPECT_EQ(Rescale(2, {1, 24}, {1, 1000}), 83);
    EXPECT_EQ(Rescale(15, {1001, 30000}, {1, 1000}), 501);  // 500.5
    EXPECT_EQ(Rescale(-15, {1001, 30000}, {1, 1000}), -501);
    EXPECT_EQ(Rescale(3003, {1, 90000}, {1001, 30000}), 1);
}

}  // namespace
}  // namespace quovist
