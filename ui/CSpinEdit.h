// TCSpinEdit: a numeric text field with two small stacked spin buttons at its
// right edge. Unlike QSpinBox it lets the user type any number (20 with a
// maximum of 16) and brings the value into range only when it is read back,
// stepped or when the focus leaves the field.
#pragma once

#include <QLineEdit>
#include <QWidget>

class QTimer;

// The one-shot timer behind the spin buttons' auto-repeat. The spin edit owns
// one that runs on QTimer; tests hand in their own to step time by hand.
class TRepeatTimer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Starts (or restarts) a single shot after the given time.
    virtual void start(int milliseconds) = 0;
    virtual void stop() = 0;

signals:
    void timeout();
};

class TQtRepeatTimer final : public TRepeatTimer {
    Q_OBJECT
public:
    explicit TQtRepeatTimer(QObject* parent = nullptr);
    void start(int milliseconds) override;
    void stop() override;

private:
    QTimer* Timer;
};

// The pair of spin buttons: the upper half steps up, the lower half down.
// A click steps once at the release; holding repeats while the pointer stays
// on the pressed half.
class TSpinButtons : public QWidget {
    Q_OBJECT
public:
    enum class Part { None, Up, Down };

    static constexpr int kFirstRepeatDelay = 400;  // ms from the press
    static constexpr int kRepeatInterval = 100;    // ms between repeats

    explicit TSpinButtons(QWidget* parent = nullptr);

    QRect upRect() const;
    QRect downRect() const;
    Part pressedPart() const { return Pressed; }

    // Takes ownership of the timer.
    void setRepeatTimer(TRepeatTimer* timer);

signals:
    void pressed();
    void step(int delta);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Part partAt(const QPoint& pos) const;
    int deltaOf(Part part) const { return part == Part::Up ? 1 : -1; }
    void onRepeat();
    void endPress();

    TRepeatTimer* Timer = nullptr;
    Part Pressed = Part::None;
    bool PointerOnPressed = false;
};

class TCSpinEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TCSpinEdit(QWidget* parent = nullptr);

    int minValue() const { return MinValue; }
    int maxValue() const { return MaxValue; }
    void setRange(int minimum, int maximum);

    // The text read as a whole number. Text that is not one (empty, a lone
    // sign, letters, beyond 32 bits) reads as the minimum, and the field is
    // set to show it; hence not const. The result is not clamped.
    int value();
    // Writes the value, brought into minValue()..maxValue(), as decimal text.
    void setValue(int value);
    // Steps from the current value; the result is clamped like setValue().
    void stepBy(int delta);

    TSpinButtons* spinButtons() const { return Buttons; }

    // Accepted keystrokes: digits and the two signs.
    static bool isTypable(QChar ch);

signals:
    // A typed character was dropped by the filter (the field also beeps).
    void keyRefused();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refuseKey();
    void placeButtons();
    int clamp(long long value) const;

    TSpinButtons* Buttons;
    // The field took the focus from a mouse press that has yet to reach
    // either the text area or a spin button.
    bool MouseFocusPending = false;
    int MinValue = 0;
    int MaxValue = 100;
};
