// The depth parameter dialog, opened by the main window's Parameters command:
// its layout, focus and keys, and what each way of closing it leaves in the
// window's depth coefficient.
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <functional>
#include <memory>

#include "CSpinEdit.h"
#include "Fixtures.h"
#include "Ishodnik.h"
#include "ModalDriver.h"
#include "ParametrForm.h"
#include "StatusPanelBar.h"
#include "TestMain.h"

namespace {

// The panel test compares whole strings, so these must match the window's own texts to the
// character, dots and exclamation mark included.
const QString kWaiting = QStringLiteral("Режим: ожидание...");
const QString kReady = QStringLiteral("Режим: готово!");

// Replaces the field's text by typing, as the user would: Tab into the field
// (which selects it all), erase, type.
void TypeInto(TParameterForm* form, const QString& text)
{
    // Relies on OK holding the focus, as it does when the dialog opens. The Tab then selects the
    // whole text of the field, so the single Backspace below empties it whatever its length.
    QTest::keyClick(form->OKBtn, Qt::Key_Tab);
    STEP_VERIFY(form->InputDepth->hasFocus());
    QTest::keyClick(form->InputDepth, Qt::Key_Backspace);
    // Each character travels as the event's text, with no real key code, so a sign needs no key of
    // its own. An empty text sends nothing and leaves the field erased.
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, form->InputDepth, Qt::Key_unknown, QString(ch),
                            Qt::NoModifier);
    // Shows up a character that the field refused, which would leave the test working on other
    // input than it names.
    STEP_VERIFY(form->InputDepth->text() == text);
}

}  // namespace

// The tests run the Parameters command through openParameters and look at the window again once
// the command has returned. The lambda they pass runs in between, while the dialog is open, and
// has to end by closing it, since the command does not return before that.
class ParameterFormTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TMainForm> Window;

    // Runs the Parameters command; `drive` gets the dialog once it is open
    // and active. True when the dialog opened, closed and was destroyed.
    bool openParameters(const std::function<void(TParameterForm*)>& drive)
    {
        ModalDriver driver;
        // Queued before the click below, because that call comes back only after the dialog has
        // closed.
        driver.Then([&drive](QWidget* modal) {
            auto* form = qobject_cast<TParameterForm*>(modal);
            STEP_VERIFY(form != nullptr && form == ParameterForm);
            STEP_VERIFY(WaitUntilActive(modal));
            // The cast gives null when some other modal widget came up, and the callers' lambdas
            // use the form without a check of their own.
            if (form)
                drive(form);
        });
        Window->NParameterClick(Window->NParameter);
        // ParameterForm is looked at last, after the command has returned: a pointer still set
        // here would mean that the form was not cleaned up.
        return driver.allStepsRan() && !driver.timedOut() && driver.unexpected().isEmpty() &&
               ParameterForm == nullptr;
    }

    // The text the field shows when the dialog opens.
    QString shownOnOpening()
    {
        // Closes the dialog without OK, which leaves the coefficient as it was, so a test can call
        // this between its own steps.
        QString shown;
        const bool ran = openParameters([&](TParameterForm* form) {
            shown = form->InputDepth->text();
            form->close();
        });
        // The fallback text can never equal a number, so the caller's comparison fails and prints
        // the reason.
        return ran ? shown : QStringLiteral("(not opened)");
    }

private slots:
    void init()
    {
        // Runs before each test and each data row, so no coefficient carries over from one to the
        // next.
        Window = ShowMainForm();
        QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
    }
    void cleanup()
    {
        CloseMainForm(Window);
    }

    void layout()
    {
        QVERIFY(openParameters([](TParameterForm* form) {
            STEP_VERIFY(form->windowTitle() == "Параметры...");
            STEP_VERIFY(form->size() == QSize(289, 73));
            // Equal limits are what keeps the user from resizing the dialog.
            STEP_VERIFY(form->minimumSize() == form->maximumSize());
            const Qt::WindowFlags flags = form->windowFlags();
            STEP_VERIFY(flags & Qt::WindowCloseButtonHint);
            STEP_VERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

            STEP_VERIFY(form->OKBtn->text() == "OK");
            STEP_VERIFY(form->OKBtn->geometry() == QRect(207, 12, 75, 25));
            STEP_VERIFY(form->OKBtn->isDefault());
            STEP_VERIFY(form->GroupBox1->title() == " Параметры Стереограммы ");
            STEP_VERIFY(form->GroupBox1->geometry() == QRect(8, 8, 193, 57));
            STEP_VERIFY(form->InputDepth->parentWidget() == form->GroupBox1);
            STEP_VERIFY(form->InputDepth->geometry() == QRect(8, 24, 41, 22));
            STEP_VERIFY(form->InputDepth->minValue() == 6);
            STEP_VERIFY(form->InputDepth->maxValue() == 16);
            STEP_VERIFY(form->Label1->parentWidget() == form->GroupBox1);
            STEP_VERIFY(form->Label1->text() == " - коэфицент глубины (6-16)");
            // The field covers x 8 to 48 in the box (8 + 41 - 1), so the label starts on its last
            // column; the blank that opens the label's text keeps the two apart.
            STEP_VERIFY(form->Label1->pos() == QPoint(48, 27));
            // The label reads on from the number and stays inside the box's frame.
            STEP_VERIFY(form->Label1->geometry().right() < form->GroupBox1->width() - 2);
            // Looks up each character of both texts, Cyrillic letters included. The title is
            // tested against the label's font too.
            const QFontMetrics metrics(form->Label1->font());
            for (const QChar ch : form->Label1->text() + form->GroupBox1->title())
                STEP_VERIFY(metrics.inFont(ch));
            form->close();
        }));
    }

    // Centred on the screen (the main window is not), focus on OK, Tab to
    // the field, which selects its text, and back.
    void opensCentredWithFocusOnOk()
    {
        // Differs from the 6 a new window starts with, so the text selected below must have come
        // from the window.
        Window->DepthCoefficient = 11;
        QVERIFY(openParameters([](TParameterForm* form) {
            const QRect screen = form->screen()->availableGeometry();
            // One pixel of slack, because the spare width may be odd: a frame 289 wide on a screen
            // 1920 wide leaves 1631, which has no whole half.
            STEP_VERIFY(qAbs(form->frameGeometry().center().x() - screen.center().x()) <= 1);
            STEP_VERIFY(qAbs(form->frameGeometry().center().y() - screen.center().y()) <= 1);
            STEP_VERIFY(QApplication::focusWidget() == form->OKBtn);
            QTest::keyClick(form->OKBtn, Qt::Key_Tab);
            STEP_VERIFY(QApplication::focusWidget() == form->InputDepth);
            STEP_VERIFY(form->InputDepth->selectedText() == "11");
            QTest::keyClick(form->InputDepth, Qt::Key_Tab);
            STEP_VERIFY(QApplication::focusWidget() == form->OKBtn);
            form->close();
        }));
    }

    void firstOpeningShowsSixAndOkIsRemembered()
    {
        // Needs the fresh window from init, where nothing has been stored yet.
        QCOMPARE(shownOnOpening(), "6");
        QVERIFY(openParameters([](TParameterForm* form) {
            TypeInto(form, QStringLiteral("10"));
            QTest::mouseClick(form->OKBtn, Qt::LeftButton);
        }));
        QCOMPARE(Window->DepthCoefficient, 10);
        QCOMPARE(shownOnOpening(), "10");
    }

    // What OK stores: the text read as a number (else 6), brought into 6..16.
    void okAppliesTheValue_data()
    {
        // The last two columns can differ: "applied" is what reaches the window, "fieldAtClose"
        // what the field still shows after the confirming key or click.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<int>("applied");
        QTest::addColumn<QString>("fieldAtClose");
        QTest::newRow("10, click") << "10" << "click" << 10 << "10";
        QTest::newRow("20, click") << "20" << "click" << 16 << "16";  // corrected on leaving
        // Enter leaves the focus in the field, so nothing corrects the text: it still shows 20
        // while 16 is stored.
        QTest::newRow("20, Enter") << "20" << "Enter" << 16 << "20";
        QTest::newRow("20, keypad Enter") << "20" << "keypad Enter" << 16 << "20";
        QTest::newRow("16, Enter") << "16" << "Enter" << 16 << "16";
        QTest::newRow("3, Enter") << "3" << "Enter" << 6 << "3";
        QTest::newRow("0, Enter") << "0" << "Enter" << 6 << "0";
        QTest::newRow("-5, Enter") << "-5" << "Enter" << 6 << "-5";
        // The lowest 32-bit int is still a number, so the text stays as typed and only the stored
        // value is raised to 6.
        QTest::newRow("-2147483648, Enter") << "-2147483648" << "Enter" << 6 << "-2147483648";
        QTest::newRow("empty, Enter") << "" << "Enter" << 6 << "6";
        QTest::newRow("lone sign, Enter") << "-" << "Enter" << 6 << "6";
        // Too long for an int, so it counts as no number and gives 6, not the 16 that a merely
        // large number such as 20 gives.
        QTest::newRow("beyond 32 bits, Enter") << "99999999999" << "Enter" << 6 << "6";
        QTest::newRow("12, Space on OK") << "12" << "Space" << 12 << "12";
    }
    void okAppliesTheValue()
    {
        QFETCH(QString, typed);
        QFETCH(QString, confirm);
        QFETCH(int, applied);
        QFETCH(QString, fieldAtClose);
        // No row expects 9, so a confirmation that stored nothing cannot pass.
        Window->DepthCoefficient = 9;
        QString field;
        bool closed = false;
        QVERIFY(openParameters([&](TParameterForm* form) {
            TypeInto(form, typed);
            if (confirm == "click") {
                QTest::mouseClick(form->OKBtn, Qt::LeftButton);
            } else if (confirm == "Space") {
                QTest::keyClick(form->InputDepth, Qt::Key_Tab);
                QTest::keyClick(form->OKBtn, Qt::Key_Space);
            } else {
                const bool keypad = confirm == "keypad Enter";
                QTest::keyClick(form->InputDepth, keypad ? Qt::Key_Enter : Qt::Key_Return,
                                keypad ? Qt::KeypadModifier : Qt::NoModifier);
            }
            // Read inside the lambda, because the form no longer exists once openParameters has
            // returned.
            field = form->InputDepth->text();
            closed = !form->isVisible();
        }));
        QVERIFY(closed);
        QCOMPARE(Window->DepthCoefficient, applied);
        QCOMPARE(field, fieldAtClose);
    }

    void closeBoxKeepsTheOldValue()
    {
        Window->DepthCoefficient = 9;
        QVERIFY(openParameters([](TParameterForm* form) {
            TypeInto(form, QStringLiteral("12"));
            // Changes the value by stepping as well as by typing, to show that neither reaches the
            // window before OK.
            QTest::keyClick(form->InputDepth, Qt::Key_Up);
            STEP_VERIFY(form->InputDepth->text() == "13");
            form->close();
        }));
        QCOMPARE(Window->DepthCoefficient, 9);
        QCOMPARE(shownOnOpening(), "9");
    }

    void escapeDoesNothing()
    {
        Window->DepthCoefficient = 9;
        QVERIFY(openParameters([](TParameterForm* form) {
            // Escape is tried from both places the focus can be, first OK and then the field.
            QTest::keyClick(form->OKBtn, Qt::Key_Escape);
            STEP_VERIFY(form->isVisible());
            TypeInto(form, QStringLiteral("12"));
            QTest::keyClick(form->InputDepth, Qt::Key_Escape);
            STEP_VERIFY(form->isVisible());
            STEP_VERIFY(form->InputDepth->text() == "12");
            // Closes the dialog by its normal way, which also shows that the ignored Escapes left
            // it working.
            QTest::keyClick(form->InputDepth, Qt::Key_Return);
        }));
        QCOMPARE(Window->DepthCoefficient, 12);
    }

    // Panel 0 reads "waiting" from before the dialog shows, whatever it read
    // and however the dialog closes.
    void setsWaitingModeFirst()
    {
        // Starts from the other text, so a panel that reads "waiting" later was set by the
        // command.
        Window->StatusBar->setPanelText(0, kReady);
        QString whileOpen;
        QVERIFY(openParameters([&](TParameterForm* form) {
            whileOpen = MainForm->StatusBar->panelText(0);
            form->close();
        }));
        QCOMPARE(whileOpen, kWaiting);
        QCOMPARE(Window->StatusBar->panelText(0), kWaiting);
    }
};

QUOVIST_TEST_MAIN(ParameterFormTest)
#include "parameter_form_test.moc"
