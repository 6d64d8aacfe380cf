#include "Fixtures.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <vector>

#include "Ishodnik.h"
#include "error.h"
#include "front/window_run.h"
#include "progress.h"

namespace {

std::string Native(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

}  // namespace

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

void WritePatternBitmap(const QString& path, std::uint32_t width, std::uint32_t height)
{
    WriteBitmap(
        path, width, height,
        [](std::uint32_t x, std::uint32_t y) { return static_cast<std::uint8_t>((x * 7 + y * 13) % 32 + 1); },
        [](int i) { return static_cast<std::uint32_t>((i * 0x3F1D5B) & 0xFFFFFF); });
}

quovist::Picture EngineResult(const QString& source, const QString& background, int depth)
{
    quovist::testing::RecordingProgress keep;
    quovist::CreateStereogram({Native(source), Native(background), depth}, keep);
    return std::move(keep.picture);
}

QString EngineFailure(const QString& source, const QString& background, int depth)
{
    try {
        EngineResult(source, background, depth);
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    }
    return {};
}

QByteArray CliOutput(const QString& source, const QString& background, int depth,
                     const QString& output)
{
    QProcess cli;
    cli.start(QStringLiteral(QUOVIST_CLI),
              {QStringLiteral("--depth"), QString::number(depth), source, background, output});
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
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        const std::uint8_t* row = picture.Row(y);
        for (std::uint32_t x = 0; x < picture.width(); ++x) {
            const std::size_t i = std::size_t{row[x]} * 4;
            const QRgb expected = qRgb(palette[i + 2], palette[i + 1], palette[i]);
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

std::unique_ptr<TMainForm> ShowMainForm()
{
    auto form = std::make_unique<TMainForm>();
    MainForm = form.get();
    form->show();
    return form;
}

void CloseMainForm(std::unique_ptr<TMainForm>& form)
{
    MainForm = nullptr;
    form.reset();
}
