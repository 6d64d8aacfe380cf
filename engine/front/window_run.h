// The generation run: two bitmap files and a depth coefficient become one
// stereogram picture.
//
// The window's run: the rows go to the general run, the window hears of them
// through RunObserver, whose effects come in the order declared.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/bitmap_layout.h"
#include "byte_buffer.h"
#include "depth_coefficient.h"
#include "formats/image.h"
#include "front/picture.h"
#include "run/progress.h"

namespace quovist {

// The run's progress, and after it the window's own effects.
class RunObserver : public RunProgress {
public:
    // The finished picture.
    virtual void ShowPicture(Picture picture) = 0;
    virtual void ResetProgress() = 0;
    // How long the row loop took, on a monotonic clock.
    virtual void ShowBuildTime(std::chrono::milliseconds elapsed) = 0;
    virtual void EnableSave() = 0;
};

struct RunSettings {
    std::string sourcePath;      // the depth image
    std::string backgroundPath;  // the colour pattern
    int depthCoefficient = kDefaultDepthCoefficient;
};

// Loads both files, builds the stereogram and hands it to the observer.
// Throws Error. Both files are loaded and checked before the observer hears
// anything (the source first; a bad source leaves the background unopened).
// A failure after the rows leaves the picture, the time and Save untouched.
void CreateStereogram(const RunSettings& settings, RunObserver& observer);

// Opens a file the window can take: an 8-bit palette bitmap. Throws Error
// naming the file and the reason otherwise.
std::unique_ptr<ImageReader> OpenEightBitBitmap(const std::string& path);
std::unique_ptr<ImageReader> OpenEightBitBitmap(std::unique_ptr<ByteSource> source);

}  // namespace quovist
