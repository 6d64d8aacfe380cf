// Small bitmap files for the window tests, and what the engine and the
// command-line tool make of them.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "front/picture.h"

class TMainForm;

// Writes an 8-bit bitmap of `width` x `height` whose pixel (x, y), counted
// from the top, is `pixel(x, y)`; colour i of its palette is `colour(i)`
// as 0xRRGGBB.
void WriteBitmap(const QString& path, std::uint32_t width, std::uint32_t height,
                 const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& pixel,
                 const std::function<std::uint32_t(int)>& colour);

// A depth image: a raised square on a flat ground, with a slope.
void WriteDepthBitmap(const QString& path, std::uint32_t width, std::uint32_t height);
// A colour pattern with a distinct colour for each palette index it uses.
void WritePatternBitmap(const QString& path, std::uint32_t width, std::uint32_t height);

// A 16-bit grey PNG depth image (the same raised square and slope) and a
// true-colour JPEG pattern, written by Qt's own image writers whatever the
// names' extensions; false when Qt cannot write them as such.
bool WriteDeepPng(const QString& path, std::uint32_t width, std::uint32_t height);
bool WriteColourJpeg(const QString& path, std::uint32_t width, std::uint32_t height);

// The picture the engine builds from the two files.
quovist::Picture EngineResult(const QString& source, const QString& background, int depth);
// The message of the engine's failure on the two files, empty when it builds.
QString EngineFailure(const QString& source, const QString& background, int depth);

// Runs build/quovist-cli and returns the bytes it wrote, empty on failure.
QByteArray CliOutput(const QString& source, const QString& background, int depth,
                     const QString& output);

QByteArray FileBytes(const QString& path);

// True when `shown` (a grab of the picture view) shows `picture` pixel for
// pixel; `why` tells the first difference.
bool ShowsPicture(const QImage& shown, const quovist::Picture& picture, QString* why);

// True when the error box shows its whole text: on its lines, each within
// the label that shows them, the label within the box and the box within
// the screen, with nothing but the spaces at the breaks left out. `why`
// tells what is cut off.
class QMessageBox;
bool ShowsTextWhole(QMessageBox* box, QString* why);
// The text lines, as `text` put together again: each break is where a space
// was left out or where a word was broken.
bool LinesMakeText(const QStringList& lines, const QString& text);

// A new main window, made the one MainForm points to, and shown; the caller
// waits for it to be exposed or active as its test needs.
std::unique_ptr<TMainForm> ShowMainForm();
// Destroys it and leaves MainForm pointing at nothing.
void CloseMainForm(std::unique_ptr<TMainForm>& form);

// Restores the process's current directory when it goes out of scope.
class CurrentDirectoryGuard {
public:
    CurrentDirectoryGuard() : saved_(QDir::currentPath()) {}
    ~CurrentDirectoryGuard() { QDir::setCurrent(saved_); }
    CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
    CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

private:
    QString saved_;
};

inline QString ExamplesDir()
{
    return QStringLiteral(QUOVIST_EXAMPLES);
}
