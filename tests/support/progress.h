// The one stand-in for whoever follows a run: it records, in order, what the
// general run reports ("maximum N", "advance") and what the window's run adds
// ("picture", "reset", "time", "save"), and keeps the picture. Being a
// RunObserver it is a RunProgress too, so it serves either door.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "front/window_run.h"

namespace quovist::testing {

class RecordingProgress final : public RunObserver {
public:
    void SetProgressMaximum(std::uint32_t rows) override
    {
        events.push_back("maximum " + std::to_string(rows));
        maximum = rows;
        ++maximumCalls;
    }
    void AdvanceProgress() override
    {
        events.push_back("advance");
        ++advances;
    }
    void ShowPicture(Picture shown) override
    {
        events.push_back("picture");
        picture = std::move(shown);
    }
    void ResetProgress() override { events.push_back("reset"); }
    void ShowBuildTime(std::chrono::milliseconds) override { events.push_back("time"); }
    void EnableSave() override { events.push_back("save"); }

    std::vector<std::string> events;
    std::uint32_t maximum = 0;
    int maximumCalls = 0;
    std::uint64_t advances = 0;
    Picture picture;
};

}  // namespace quovist::testing
