// The picture view: holds the finished stereogram, 8-bit in its colours or
// true colour, and shows it at its natural size, taking the picture's size
// itself so that the scroll area around it shows scroll bars when the
// picture is larger than the view.
//
// The picture is kept as the engine built it, so that saving writes the
// very picture on the screen, and only the part being painted is turned into
// screen colours: a large picture is not held a second time in 32 bits.
#pragma once

#include <QList>
#include <QRgb>
#include <QWidget>

#include "front/picture.h"

class PictureImage : public QWidget {
    Q_OBJECT

public:
    explicit PictureImage(QWidget* parent = nullptr);

    const quovist::Picture& picture() const { return picture_; }
    // Replaces the picture and takes its size.
    void setPicture(quovist::Picture picture);

    // The part `area` of the picture in screen colours.
    QImage ToImage(const QRect& area) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    quovist::Picture picture_;
    QList<QRgb> colours_;
};
