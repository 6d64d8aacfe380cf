// Answers the modal windows that a command opens: each one shown runs the
// next step, in order. A window that no step expects is recorded and closed.
// A watchdog closes whatever is still open after the timeout, so a failing
// test can never hang.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>

class QWidget;

class ModalDriver : public QObject {
    Q_OBJECT

public:
    using Step = std::function<void(QWidget* modal)>;

    explicit ModalDriver(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~ModalDriver() override;

    ModalDriver& Then(Step step);

    bool allStepsRan() const { return steps_.empty(); }
    bool timedOut() const { return timedOut_; }
    // Titles of the modal windows shown, in order.
    const QStringList& titles() const { return titles_; }
    // Windows that no step expected: their titles and, for message boxes, texts.
    const QStringList& unexpected() const { return unexpected_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CloseOpenModals();

    std::deque<Step> steps_;
    QStringList titles_;
    QStringList unexpected_;
    QTimer watchdog_;
    QTimer closer_;
    bool timedOut_ = false;
};

// Steps for the file dialogs (the open dialog with its preview pane, or the
// save dialog): type a path into the name field and confirm it; confirm the
// name field as it stands; cancel.
void ChooseFile(QWidget* modal, const QString& path);
void ConfirmName(QWidget* modal);
void CancelDialog(QWidget* modal);
// The name field of a file dialog, or of the file dialog inside `modal`.
class QLineEdit;
QLineEdit* FileNameEdit(QWidget* modal);

// Waits until `modal` is the active window, where the keyboard goes.
// QTest::qWaitForWindowActive does not do for a dialog: Qt counts a window as
// active while its transient parent is.
bool WaitUntilActive(QWidget* modal);

// A failed check inside a step: QVERIFY cannot return from the test there.
#define STEP_VERIFY(condition)                                                      \
    do {                                                                            \
        if (!(condition))                                                           \
            QTest::qFail("step: " #condition, __FILE__, __LINE__);                  \
    } while (false)

// Checks what a test that drove modal windows must end with.
#define VERIFY_DRIVER(driver)                                                       \
    do {                                                                            \
        QVERIFY2(!(driver).timedOut(), "a modal window was left open");             \
        QVERIFY2((driver).unexpected().isEmpty(),                                   \
                 qPrintable("unexpected windows: " + (driver).unexpected().join(" | "))); \
        QVERIFY2((driver).allStepsRan(), "an expected modal window never opened");  \
    } while (false)
