#include "FixedDialog.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QFontInfo>
#include <QScreen>

namespace {

constexpr int kStandInStretch = 82;  // percent

}  // namespace

TFixedDialog::TFixedDialog(QWidget* parent, int clientWidth, int clientHeight)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
{
    setFixedSize(clientWidth, clientHeight);
    setSizeGripEnabled(false);
    setFont(SansSerifFont(11));
}

void TFixedDialog::showEvent(QShowEvent* event)
{
    // Sent before the window is mapped, so it appears in its place at once.
    if (const QScreen* target = screen()) {
        const QRect available = target->availableGeometry();
        const QSize outer = frameGeometry().size();
        move(available.left() + (available.width() - outer.width()) / 2,
             available.top() + (available.height() - outer.height()) / 2);
    }
    QDialog::showEvent(event);
}

void TFixedDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QFont SansSerifFont(int pixelSize, bool bold)
{
    const QString windowsFamily = QStringLiteral("MS Sans Serif");
    QFont font;
    font.setFamilies({windowsFamily, QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    // DejaVu Sans runs a good sixth wider than MS Sans Serif, and the forms'
    // fixed sizes and places were laid out for the latter: narrowed, the texts
    // keep within their group box and do not run into each other.
    if (QFontInfo(font).family() != windowsFamily)
        font.setStretch(kStandInStretch);
    return font;
}

QFont CourierFont(int pixelSize, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Courier New"), QStringLiteral("DejaVu Sans Mono")});
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}
