/*
 * Keeps the engine's picture and its colour table together and converts pixels to a QImage only on
 * demand. Setting a picture refreshes both and resizes the widget to match, so widget coordinates
 * serve directly as picture coordinates when painting.
 */
#include "PictureImage.h"

#include <QPaintEvent>
#include <QPainter>
#include <cstring>

namespace {

// Size of the empty view as laid out, before any picture.
constexpr QSize kEmptySize{105, 105};

QList<QRgb> ColourTable(const quovist::Palette& palette)
{
    QList<QRgb> colours;
    colours.reserve(quovist::kPaletteEntries);
    // Entry 2, for example, takes blue from byte 8 and red from byte 10.
    for (std::size_t i = 0; i < quovist::kPaletteEntries; ++i)  // blue, green, red, unused
        colours.append(qRgb(palette[i * 4 + 2], palette[i * 4 + 1], palette[i * 4]));
    return colours;
}

}  // namespace

PictureImage::PictureImage(QWidget* parent) : QWidget(parent)
{
    resize(kEmptySize);
}

void PictureImage::setPicture(quovist::Picture picture)
{
    picture_ = std::move(picture);
    // Reads the member, since the parameter has just been moved from.
    colours_ = ColourTable(picture_.palette());
    // Qt skips erasing the background only while a picture covers the widget.
    setAttribute(Qt::WA_OpaquePaintEvent, !picture_.empty());
    resize(static_cast<int>(picture_.width()), static_cast<int>(picture_.height()));
    update();
}

QImage PictureImage::ToImage(const QRect& area) const
{
    // The row copies below check no bounds, so this clipping keeps them inside the picture.
    const QRect part = area & QRect(0, 0, static_cast<int>(picture_.width()),
                                    static_cast<int>(picture_.height()));
    if (part.isEmpty())
        return {};
    const bool trueColour = picture_.format() == quovist::PixelFormat::Rgb24;
    QImage image(part.size(), trueColour ? QImage::Format_RGB888 : QImage::Format_Indexed8);
    if (!trueColour)
        image.setColorTable(colours_);
    const std::size_t pixelBytes = quovist::BytesPerPixel(picture_.format());
    // Copied row by row because QImage pads scan lines to four bytes: 5 true-colour pixels fill 15
    // of 16.
    for (int y = 0; y < part.height(); ++y)
        std::memcpy(image.scanLine(y),
                    picture_.Row(static_cast<std::uint32_t>(part.top() + y)) + pixelBytes * static_cast<std::size_t>(part.left()),
                    pixelBytes * static_cast<std::size_t>(part.width()));
    return image;
}

void PictureImage::paintEvent(QPaintEvent* event)
{
    const QRect area = event->rect() & QRect(0, 0, static_cast<int>(picture_.width()),
                                             static_cast<int>(picture_.height()));
    if (area.isEmpty())
        return;
    QPainter painter(this);
    painter.drawImage(area.topLeft(), ToImage(area));
}
