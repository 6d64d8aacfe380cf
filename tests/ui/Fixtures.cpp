/*
 * Makes the input pictures for the window's tests, gets the expected results from the engine or
 * the command-line program, and checks what the window shows against them. The 8-bit bitmaps are
 * written by the engine's own SavePicture, the PNG and JPEG files by Qt. The checks return false
 * and put the reason in `why`, which must not be null and is left alone on success. The main form
 * is owned by the test, while the global MainForm only points to it between ShowMainForm and
 * CloseMainForm.
 */
#include "Fixtures.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QProcess>
#include <QTemporaryDir>
#include <vector>

#include "Ishodnik.h"
#include "error.h"
#include "front/window_run.h"
#include "message_of.h"
#include "progress.h"

namespace {

// The engine takes paths as bytes, so the name is put into the encoding that the system uses for
// files.
std::string Native(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

}  // namespace

// `colour` is asked for all 256 entries and gives 0xRRGGBB, while the palette holds blue, green,
// red and a 0: 0x3F1D5B is stored as 5B 1D 3F 00. `pixel` gives the index at (x, y).
void WriteBitmap(const QString& path, std::uint32_t width, std::uint32_t height,
                 const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& pixel,
                 const std::function<std::uint32_t(int)>& colour)
{
    quovist::Palette palette{};
    for (int i = 0; i < 256; ++i) {
        const std::uint32_t rgb = colour(i);
        const auto at = static_cast<std::size_t>(i) * 4;
        palette[at] = static_cast<std::uint8_t>(rgb);
        palette[at + 1] = static_cast<std::uint8_t>(rgb >> 8);
        palette[at + 2] = static_cast<std::uint8_t>(rgb >> 16);
    }
    std::vector<std::uint8_t> pixels(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            pixels[std::size_t{y} * width + x] = pixel(x, y);
    quovist::SavePicture(Native(path), quovist::Picture::FromRows(width, height, palette, pixels));
}

// A near square on a slope: the ground rises from 0 to at most 89 across the width, and the square
// stands at 200. At 300x200 the square covers x 101 to 199 and y 51 to 149. The palette is grey,
// with each index as its own level.
void WriteDepthBitmap(const QString& path, std::uint32_t width, std::uint32_t height)
{
    WriteBitmap(
        path, width, height,
        [=](std::uint32_t x, std::uint32_t y) -> std::uint8_t {
            const bool square = x > width / 3 && x < 2 * width / 3 && y > height / 4 && y < 3 * height / 4;
            return square ? 200 : static_cast<std::uint8_t>(x * 90 / width);
        },
        [](int i) { return static_cast<std::uint32_t>(i * 0x010101); });
}

// The indices run from 1 to 32. As 7 and 32 have no common factor, a row repeats only after 32
// pixels. The colour factor is odd, so the 256 entries all differ within 24 bits.
void WritePatternBitmap(const QString& path, std::uint32_t width, std::uint32_t height)
{
    WriteBitmap(
        path, width, height,
        [](std::uint32_t x, std::uint32_t y) { return static_cast<std::uint8_t>((x * 7 + y * 13) % 32 + 1); },
        [](int i) { return static_cast<std::uint32_t>((i * 0x3F1D5B) & 0xFFFFFF); });
}

bool WriteDeepPng(const QString& path, std::uint32_t width, std::uint32_t height)
{
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_Grayscale16);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Each row is asked for by itself, since Qt pads rows to four bytes, which matters for an
        // odd width.
        auto* row = reinterpret_cast<quint16*>(image.scanLine(static_cast<int>(y)));
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool square = x > width / 3 && x < 2 * width / 3 && y > height / 4 && y < 3 * height / 4;
            // Values that 8 bits cannot hold, so that the reader must scale them.
            row[x] = static_cast<quint16>(square ? 51234 : x * 23000 / width + 77);
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG"))
        return false;
    file.close();
    // Reads the file back to be sure that Qt kept the depth. The signature (8 bytes), the chunk's
    // length and type (4 each), width and height (4 each) put the bit depth at byte 24 and the
    // colour type at 25.
    const QByteArray bytes = FileBytes(path);
    // The header chunk: 16 bits a sample, grey.
    return bytes.startsWith("\x89PNG") && bytes.size() > 26 && bytes[24] == 16 && bytes[25] == 0;
}

// All three channels vary on their own, so the file is truly coloured. JPEG is lossy: the pixels
// read back are only close to these formulas.
bool WriteColourJpeg(const QString& path, std::uint32_t width, std::uint32_t height)
{
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB888);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            image.setPixel(static_cast<int>(x), static_cast<int>(y),
                           qRgb(static_cast<int>(x * 255 / width), static_cast<int>(y * 255 / height),
                                static_cast<int>((x * 7 + y * 13) % 256)));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "JPG", 90))
        return false;
    file.close();
    return FileBytes(path).startsWith("\xFF\xD8\xFF");
}

// Runs the same engine call as the window with a recorder in its place, and takes the picture out
// of it. What the engine throws passes through to the caller, and EngineFailure builds on that.
quovist::Picture EngineResult(const QString& source, const QString& background, int depth)
{
    quovist::testing::RecordingProgress keep;
    quovist::CreateStereogram({Native(source), Native(background), depth}, keep);
    return std::move(keep.picture);
}

// A null string means that the run succeeded.
QString EngineFailure(const QString& source, const QString& background, int depth)
{
    const std::string message = quovist::testing::MessageOf([&] { EngineResult(source, background, depth); });
    return message == quovist::testing::kNoError ? QString() : QString::fromLocal8Bit(message.c_str());
}

QByteArray CliOutput(const QString& source, const QString& background, int depth,
                     const QString& output)
{
    QProcess cli;
    cli.start(QStringLiteral(QUOVIST_CLI),
              {QStringLiteral("--depth"), QString::number(depth), source, background, output});
    // An empty result stands for any failure: not started, not done within 60 seconds, crashed, or
    // a non-zero exit code. The exit status is asked first because the code means nothing after a
    // crash.
    if (!cli.waitForFinished(60000) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0)
        return {};
    return FileBytes(output);
}

QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Compares pixel by pixel and reports the first that differs. The shown image is first brought to
// one 32-bit format, so its own format does not matter.
bool ShowsPicture(const QImage& shown, const quovist::Picture& picture, QString* why)
{
    const QImage image = shown.convertToFormat(QImage::Format_RGB32);
    if (image.width() != static_cast<int>(picture.width()) ||
        image.height() != static_cast<int>(picture.height())) {
        *why = QStringLiteral("shown %1x%2, built %3x%4")
                   .arg(image.width()).arg(image.height()).arg(picture.width()).arg(picture.height());
        return false;
    }
    const auto& palette = picture.palette();
    const bool trueColour = picture.format() == quovist::PixelFormat::Rgb24;
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        const std::uint8_t* row = picture.Row(y);
        for (std::uint32_t x = 0; x < picture.width(); ++x) {
            const std::uint8_t* rgb = row + std::size_t{x} * 3;
            const std::size_t i = std::size_t{row[x]} * 4;
            // The picture holds either red, green, blue or an index into a palette of blue, green,
            // red. Both become an opaque QRgb, and the shown pixel is made opaque in the same way.
            const QRgb expected = trueColour ? qRgb(rgb[0], rgb[1], rgb[2])
                                             : qRgb(palette[i + 2], palette[i + 1], palette[i]);
            const QRgb actual = image.pixel(static_cast<int>(x), static_cast<int>(y)) | 0xFF000000u;
            if (actual != expected) {
                *why = QStringLiteral("pixel (%1, %2) is #%3, the engine made #%4")
                           .arg(x).arg(y)
                           .arg(actual & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                           .arg(expected & 0xFFFFFF, 6, 16, QLatin1Char('0'));
                return false;
            }
        }
    }
    return true;
}

// Tells whether the lines are the text with nothing lost or added but the breaks. One space or
// newline may vanish at each break, and a break inside a word is fine too. For "no such file" in
// the lines "no such" and "file", `at` goes 7, 8, 12, which is the text's length.
bool LinesMakeText(const QStringList& lines, const QString& text)
{
    qsizetype at = 0;
    for (const QString& line : lines) {
        if (text.mid(at, line.size()) != line)
            return false;
        at += line.size();
        if (at < text.size() && (text[at] == QLatin1Char(' ') || text[at] == QLatin1Char('\n')))
            ++at;
    }
    return at == text.size();
}

bool ShowsTextWhole(QMessageBox* box, QString* why)
{
    auto* label = box->findChild<QLabel*>(QStringLiteral("ErrorText"));
    if (!label || !label->isVisible()) {
        *why = QStringLiteral("no text shown");
        return false;
    }
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    if (!LinesMakeText(lines, box->text())) {
        *why = QStringLiteral("the lines '%1' are not the text '%2'").arg(lines.join(" | "), box->text());
        return false;
    }
    // The room inside the label's frame and margins, which is what the text really gets.
    const QRect room = label->contentsRect();
    for (const QString& line : lines) {
        if (label->fontMetrics().horizontalAdvance(line) > room.width()) {
            *why = QStringLiteral("'%1' is wider than the label's %2 pixels").arg(line).arg(room.width());
            return false;
        }
    }
    if (lines.size() * label->fontMetrics().lineSpacing() > room.height() + label->fontMetrics().leading()) {
        *why = QStringLiteral("%1 lines in %2 pixels").arg(lines.size()).arg(room.height());
        return false;
    }
    // The label may sit in a nested widget, so its corner is mapped to the box before the two are
    // compared.
    if (!box->rect().contains(QRect(label->mapTo(box, QPoint(0, 0)), label->size()))) {
        *why = QStringLiteral("the label reaches out of the box");
        return false;
    }
    const QRect screen = box->screen()->availableGeometry();
    if (box->width() > screen.width() || box->height() > screen.height()) {
        *why = QStringLiteral("the box, %1x%2, is larger than the screen").arg(box->width()).arg(box->height());
        return false;
    }
    return true;
}

// MainForm is set before the form is shown, so code that runs on showing can already reach it. The
// constructor runs earlier and does not see it.
std::unique_ptr<TMainForm> ShowMainForm()
{
    auto form = std::make_unique<TMainForm>();
    MainForm = form.get();
    form->show();
    return form;
}

// The global is cleared first, so nothing that runs during destruction finds a half-destroyed form
// through it.
void CloseMainForm(std::unique_ptr<TMainForm>& form)
{
    MainForm = nullptr;
    form.reset();
}
