// The generation run: two picture files and a depth coefficient become one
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
// The files are read by their content, as the command-line tool reads them
// (every kind of bitmap, PNG, JPEG): an 8-bit palette bitmap gives its
// indices as depths, any other picture its brightness; a palette pattern
// gives a picture in its colours, a true-colour one a true-colour picture.
// Throws Error. Both files are loaded and checked before the observer hears
// anything (the source first; a bad source leaves the background unopened).
// A failure after the rows leaves the picture, the time and Save untouched.
void CreateStereogram(const RunSettings& settings, RunObserver& observer);

// Opens a depth image as the window's run reads it: by its content, and held
// whole in memory unless it is an 8-bit palette bitmap, whose rows cannot
// turn out bad once its headers are checked. Throws Error("<name>: <reason>").
std::unique_ptr<ImageReader> OpenDepthImage(std::unique_ptr<ByteSource> source);

}  // namespace quovist
