/*
 * Turns the compiled-in XPM arrays and the flask PNGs in the resources into images and icons.
 * GlyphIcon takes the picture from GlyphImage, clears its background colour and cuts it into two
 * faces with Face.
 */
#include "Glyphs.h"

#include <QDirIterator>
#include <QPixmap>

#include "version.h"

namespace {

#include "glyphs/example.xpm"
#include "glyphs/exit.xpm"
#include "glyphs/open.xpm"
#include "glyphs/parameters.xpm"
#include "glyphs/save.xpm"
#include "glyphs/transform.xpm"

constexpr int kFaceSize = 16;

const char* const* GlyphXpm(Glyph glyph)
{
    switch (glyph) {
    case Glyph::Open: return open_xpm;
    case Glyph::Save: return save_xpm;
    case Glyph::Parameters: return parameters_xpm;
    case Glyph::Exit: return exit_xpm;
    case Glyph::Transform: return transform_xpm;
    case Glyph::Example: return example_xpm;
    }
    // Reached only by a value outside the enumerators; the caller still gets a valid image.
    return open_xpm;
}

QPixmap Face(const QImage& glyph, int index)
{
    // Index 0 copies columns 0 to 15, index 1 columns 16 to 31.
    return QPixmap::fromImage(glyph.copy(index * kFaceSize, 0, kFaceSize, kFaceSize));
}

}  // namespace

QImage GlyphImage(Glyph glyph)
{
    return QImage(GlyphXpm(glyph));
}

QIcon GlyphIcon(Glyph glyph)
{
    // With 32 bits per pixel a scan line can be addressed as QRgb values, and there is an alpha
    // channel to clear.
    QImage image = GlyphImage(glyph).convertToFormat(QImage::Format_ARGB32);
    // Read before the loop, which overwrites this very pixel in the last row.
    const QRgb transparent = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] == transparent)
                line[x] = qRgba(0, 0, 0, 0);
    }
    QIcon icon;
    icon.addPixmap(Face(image, 0), QIcon::Normal);
    icon.addPixmap(Face(image, 1), QIcon::Disabled);
    return icon;
}

// Each size of the icon sits in the resources as :/icons/NxN/<id>.png.
QImage FlaskImage()
{
    return QImage(QStringLiteral(":/icons/32x32/%1.png").arg(QLatin1String(quovist::kAppId)));
}

QIcon FlaskIcon()
{
    QIcon icon;
    QDirIterator sizes(QStringLiteral(":/icons"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (sizes.hasNext())
        icon.addFile(sizes.next() + QStringLiteral("/%1.png").arg(QLatin1String(quovist::kAppId)));
    return icon;
}
