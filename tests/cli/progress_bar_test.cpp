// The terminal progress bar: silent for quick builds, then one redraw per
// whole percent, erased at the end.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "progress_bar.h"

namespace quovist::cli {
namespace {

using namespace std::chrono_literals;

class ProgressBarTest : public ::testing::Test {
protected:
    ProgressBarTest() : out_(open_memstream(&text_, &size_)), bar_(out_, [this] { return now_; }) {}
    ~ProgressBarTest() override
    {
        std::fclose(out_);
        std::free(text_);
    }
    std::string Written()
    {
        std::fflush(out_);
        return std::string(text_, size_);
    }

    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* out_;
    std::chrono::steady_clock::time_point now_{};
    ProgressBar bar_;
};

TEST_F(ProgressBarTest, QuickBuildDrawsNothing)
{
    bar_.Start(1000);
    for (int row = 0; row < 1000; ++row) {
        now_ += 400us;  // 0.4 s in all
        bar_.Advance();
    }
    bar_.Finish();
    EXPECT_EQ(Written(), "");
}

TEST_F(ProgressBarTest, SlowBuildShowsEachWholePercentOnceThenErasesTheBar)
{
    bar_.Start(400);
    for (int row = 0; row < 400; ++row) {
        now_ += 10ms;
        bar_.Advance();
        if (row == 49) {
            EXPECT_EQ(Written(), "") << "drawn before half a second";
        }
    }
    const std::string drawn = Written();
    // First drawn at 13% (row 52, after 520 ms), then at every whole percent to 100.
    EXPECT_EQ(drawn.rfind("\r[#####                                   ]  13%", 0), 0u) << drawn;
    EXPECT_NE(drawn.find("\r[########################################] 100%"), std::string::npos);
    std::size_t redraws = 0;
    for (const char c : drawn)
        redraws += c == '\r';
    EXPECT_EQ(redraws, 88u);  // 13% to 100%
    bar_.Finish();
    EXPECT_EQ(Written(), drawn + "\r\033[K");
}

TEST_F(ProgressBarTest, NoStepsDividesByNothing)
{
    bar_.Start(0);
    now_ += 1s;
    bar_.Advance();
    EXPECT_NE(Written().find("100%"), std::string::npos);
}

// A video may hold more frames than its header told: the bar stays full.
TEST_F(ProgressBarTest, StepsBeyondTheAnnouncedKeepTheBarFull)
{
    bar_.Start(2);
    for (int step = 0; step < 5; ++step) {
        now_ += 1s;
        bar_.Advance();
    }
    const std::string drawn = Written();
    EXPECT_NE(drawn.find("\r[########################################] 100%"), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find("%", drawn.find("100%") + 4), std::string::npos) << "redrawn past 100%: " << drawn;
}

}  // namespace
}  // namespace quovist::cli
