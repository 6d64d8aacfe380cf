#include "CSpinEdit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QStyleOptionFrame>
#include <QTimer>
#include <qdrawutil.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

constexpr int kButtonWidth = 15;

// A whole number: an optional sign and decimal digits that fit in 32 bits.
// Surrounding blanks (from pasting) are tolerated.
std::optional<int> ParseWholeNumber(const QString& text)
{
    const QString s = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    if (i == s.size())
        return std::nullopt;
    // Accumulated as a magnitude so that the most negative value fits too.
    const long long limit = negative ? -static_cast<long long>(std::numeric_limits<int>::min())
                                     : std::numeric_limits<int>::max();
    long long magnitude = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - u'0');
        if (magnitude > limit)
            return std::nullopt;
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

// Focus that comes and goes with a popup menu or with another window being
// activated never left the field as far as the dialog is concerned.
bool IsTransientFocusChange(Qt::FocusReason reason)
{
    return reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason;
}

}  // namespace

// ---------------------------------------------------------------------------

TQtRepeatTimer::TQtRepeatTimer(QObject* parent) : TRepeatTimer(parent), Timer(new QTimer(this))
{
    Timer->setSingleShot(true);
    Timer->setTimerType(Qt::PreciseTimer);
    connect(Timer, &QTimer::timeout, this, &TRepeatTimer::timeout);
}

void TQtRepeatTimer::start(int milliseconds) { Timer->start(milliseconds); }

void TQtRepeatTimer::stop() { Timer->stop(); }

// ---------------------------------------------------------------------------

TSpinButtons::TSpinButtons(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setRepeatTimer(new TQtRepeatTimer);
}

void TSpinButtons::setRepeatTimer(TRepeatTimer* timer)
{
    if (Timer) {
        Timer->stop();
        delete Timer;
    }
    Timer = timer;
    Timer->setParent(this);
    connect(Timer, &TRepeatTimer::timeout, this, &TSpinButtons::onRepeat);
}

QRect TSpinButtons::upRect() const { return QRect(0, 0, width(), height() / 2); }

QRect TSpinButtons::downRect() const
{
    return QRect(0, height() / 2, width(), height() - height() / 2);
}

TSpinButtons::Part TSpinButtons::partAt(const QPoint& pos) const
{
    if (upRect().contains(pos))
        return Part::Up;
    if (downRect().contains(pos))
        return Part::Down;
    return Part::None;
}

void TSpinButtons::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor arrowColour = isEnabled() ? QColor(Qt::black) : palette().color(QPalette::Dark);
    for (const Part part : {Part::Up, Part::Down}) {
        const QRect r = part == Part::Up ? upRect() : downRect();
        const bool sunken = Pressed == part && PointerOnPressed;
        qDrawWinButton(&painter, r, palette(), sunken, &palette().button());

        // A small solid triangle in the middle; it moves with the face when sunken.
        const int tall = std::max(2, std::min((r.width() - 5) / 2, r.height() - 6));
        const int cx = r.left() + (r.width() - 1) / 2 + (sunken ? 1 : 0);
        const int cy = r.top() + (r.height() - tall) / 2 + (sunken ? 1 : 0);
        QPolygon triangle;
        if (part == Part::Up)
            triangle << QPoint(cx, cy) << QPoint(cx - tall + 1, cy + tall - 1)
                     << QPoint(cx + tall - 1, cy + tall - 1);
        else
            triangle << QPoint(cx - tall + 1, cy) << QPoint(cx + tall - 1, cy)
                     << QPoint(cx, cy + tall - 1);
        painter.setPen(arrowColour);
        painter.setBrush(arrowColour);
        painter.drawPolygon(triangle);
    }
}

void TSpinButtons::mousePressEvent(QMouseEvent* event)
{
    const Part part = partAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || part == Part::None || Pressed != Part::None) {
        event->ignore();
        return;
    }
    Pressed = part;
    PointerOnPressed = true;
    update();
    emit pressed();
    Timer->start(kFirstRepeatDelay);
}

void TSpinButtons::mouseMoveEvent(QMouseEvent* event)
{
    if (Pressed == Part::None)
        return;
    const bool on = partAt(event->position().toPoint()) == Pressed;
    if (on != PointerOnPressed) {
        PointerOnPressed = on;
        update();
    }
}

void TSpinButtons::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || Pressed == Part::None)
        return;
    const Part part = Pressed;
    const bool on = partAt(event->position().toPoint()) == part;
    endPress();
    if (on)
        emit step(deltaOf(part));
}

void TSpinButtons::hideEvent(QHideEvent*) { endPress(); }

void TSpinButtons::onRepeat()
{
    if (Pressed == Part::None)
        return;
    // Keeps ticking while the pointer is off the button, so that the repeat
    // resumes in step when it comes back.
    Timer->start(kRepeatInterval);
    if (PointerOnPressed)
        emit step(deltaOf(Pressed));
}

void TSpinButtons::endPress()
{
    Timer->stop();
    Pressed = Part::None;
    PointerOnPressed = false;
    update();
}

// ---------------------------------------------------------------------------

TCSpinEdit::TCSpinEdit(QWidget* parent) : QLineEdit(parent), Buttons(new TSpinButtons(this))
{
    setTextMargins(0, 0, kButtonWidth, 0);
    setValue(MinValue);
    connect(Buttons, &TSpinButtons::step, this, &TCSpinEdit::stepBy);
    connect(Buttons, &TSpinButtons::pressed, this, [this] {
        // A press on a button is meant for the field: focus moves into it and,
        // as for any focus that does not come from a click in the text, the
        // whole text is selected. Qt may already have focused the field for
        // the press, as the button's nearest focusable ancestor.
        if (!hasFocus())
            setFocus(Qt::OtherFocusReason);
        else if (MouseFocusPending)
            selectAll();
        MouseFocusPending = false;
    });
}

bool TCSpinEdit::isTypable(QChar ch)
{
    return (ch >= u'0' && ch <= u'9') || ch == u'+' || ch == u'-';
}

void TCSpinEdit::setRange(int minimum, int maximum)
{
    Q_ASSERT(minimum <= maximum);
    MinValue = minimum;
    MaxValue = maximum;
}

int TCSpinEdit::clamp(long long value) const
{
    return static_cast<int>(std::clamp<long long>(value, MinValue, MaxValue));
}

int TCSpinEdit::value()
{
    if (const std::optional<int> number = ParseWholeNumber(text()))
        return *number;
    setValue(MinValue);
    return MinValue;
}

void TCSpinEdit::setValue(int value) { setText(QString::number(clamp(value))); }

void TCSpinEdit::stepBy(int delta)
{
    // Widened so that a step from the largest 32-bit number cannot overflow.
    setValue(clamp(static_cast<long long>(value()) + delta));
    if (hasFocus())
        selectAll();
}

void TCSpinEdit::refuseKey()
{
    QApplication::beep();
    emit keyRefused();
}

void TCSpinEdit::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        stepBy(1);
        return;
    case Qt::Key_Down:
        stepBy(-1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Never typed: the dialog presses its default button.
        event->ignore();
        return;
    default:
        break;
    }

    const bool shortcut =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!shortcut) {
        const QString typed = event->text();
        const bool refused = std::any_of(typed.begin(), typed.end(), [](QChar ch) {
            return ch.isPrint() && !isTypable(ch);
        });
        if (refused) {
            refuseKey();
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void TCSpinEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // Text composed by an input method passes the same filter as keystrokes.
    const QString committed = event->commitString();
    QString kept;
    for (const QChar ch : committed) {
        if (!ch.isPrint() || isTypable(ch))
            kept += ch;
    }
    if (kept.size() == committed.size()) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    refuseKey();
    QInputMethodEvent filtered(event->preeditString(), event->attributes());
    filtered.setCommitString(kept, event->replacementStart(), event->replacementLength());
    QLineEdit::inputMethodEvent(&filtered);
}

void TCSpinEdit::mousePressEvent(QMouseEvent* event)
{
    MouseFocusPending = false;
    QLineEdit::mousePressEvent(event);
}

void TCSpinEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::MouseFocusReason) {
        // Decided by whichever gets the press: the text area or a button.
        MouseFocusPending = true;
        return;
    }
    if (!IsTransientFocusChange(reason))
        selectAll();
}

void TCSpinEdit::focusOutEvent(QFocusEvent* event)
{
    MouseFocusPending = false;
    if (!IsTransientFocusChange(event->reason())) {
        const int current = value();  // text that is no number is reset here
        if (current != clamp(current))
            setValue(current);
    }
    QLineEdit::focusOutEvent(event);
}

void TCSpinEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    placeButtons();
}

void TCSpinEdit::placeButtons()
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    const int frame = option.lineWidth;
    Buttons->setGeometry(width() - frame - kButtonWidth, frame, kButtonWidth, height() - 2 * frame);
}
