// A one-line progress bar for a terminal, drawn only once the work has
// lasted long enough for the wait to be noticed.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace quovist::cli {

class ProgressBar {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kQuietTime{500};
    static constexpr int kWidth = 40;

    explicit ProgressBar(std::FILE* out, Clock clock = std::chrono::steady_clock::now)
        : out_(out), clock_(std::move(clock))
    {
    }

    void Start(std::uint32_t steps);
    void Advance();
    // Erases the bar, if it was drawn.
    void Finish();

private:
    std::FILE* out_;
    Clock clock_;
    std::uint32_t steps_ = 0;
    std::uint32_t done_ = 0;
    int percent_ = -1;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace quovist::cli
