// TFixedDialog: the frame shared by the program's modal dialogs. Fixed size,
// a title bar with a close box only, centred on the screen whenever it opens.
// Escape does nothing: the dialogs have no cancel button, and closing one
// must be a deliberate OK or close box.
#pragma once

#include <QDialog>
#include <QFont>

class TFixedDialog : public QDialog {
    Q_OBJECT
public:
    TFixedDialog(QWidget* parent, int clientWidth, int clientHeight);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// The dialogs' fonts. The Windows families come first; DejaVu stands in
// where they are not installed. Sizes are in pixels, as laid out.
QFont SansSerifFont(int pixelSize, bool bold = false);
QFont CourierFont(int pixelSize, bool bold = false);
