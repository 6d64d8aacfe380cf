// The tool-button glyphs, kept as XPM text images, and the program's icon,
// the flask of the desktop entry at every size it is installed in.
//
// A glyph is 32 x 16 pixels in the standard 16-colour palette: the normal
// face on the left, the disabled face on the right, and the colour of its
// bottom-left pixel standing for "transparent".
#pragma once

#include <QIcon>
#include <QImage>

enum class Glyph { Open, Save, Parameters, Exit, Transform, Example };

// The glyph as drawn, both faces, transparent colour included.
QImage GlyphImage(Glyph glyph);
// The icon of a tool button: the normal face, and the disabled face for the
// disabled state, with the transparent colour cleared.
QIcon GlyphIcon(Glyph glyph);

// The 32 x 32 flask, and the icon with all its sizes.
QImage FlaskImage();
QIcon FlaskIcon();
