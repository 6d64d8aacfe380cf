#include "progress_bar.h"

#include <algorithm>
#include <string>

namespace quovist::cli {

void ProgressBar::Start(std::uint32_t steps)
{
    steps_ = steps;
    done_ = 0;
    percent_ = -1;
    start_ = clock_();
}

void ProgressBar::Advance()
{
    ++done_;
    // More steps than announced (a video that held more frames than its
    // header said) keep the bar full.
    const auto percent = static_cast<int>(std::min<std::uint64_t>(std::uint64_t{done_} * 100 / (steps_ ? steps_ : 1), 100));
    // The clock is asked only when the bar could change: at most 100 times.
    if (percent == percent_)
        return;
    percent_ = percent;
    if (!shown_ && clock_() - start_ < kQuietTime)
        return;
    shown_ = true;
    const auto filled = static_cast<std::size_t>(percent * kWidth / 100);
    std::fprintf(out_, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, ' ').c_str(), percent);
    std::fflush(out_);
}

void ProgressBar::Finish()
{
    if (shown_)
        std::fputs("\r\033[K", out_);
    shown_ = false;
}

}  // namespace quovist::cli
