// The spin edit on its own, in a small window beside a push button that can
// take the focus away from it.
#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <climits>
#include <memory>
#include <vector>

#include "CSpinEdit.h"
#include "FakeRepeatTimer.h"
#include "TestMain.h"

using Part = TSpinButtons::Part;
using Checkpoints = std::vector<std::pair<int, QString>>;  // ms after the press, text
// Lets the test table carry the checkpoints in a QVariant. The alias is needed as well: the comma
// inside the pair type would split the macro's argument in two.
Q_DECLARE_METATYPE(Checkpoints)

class SpinEditTest : public QObject {
    Q_OBJECT

private:
    // Owns the two widgets below as its children, so Edit and Other are valid only from init to
    // cleanup.
    std::unique_ptr<QWidget> Window;
    TCSpinEdit* Edit = nullptr;
    QPushButton* Other = nullptr;
    // Stands in for real time: a held button repeats only when a test advances it. Once
    // builtInTimerRepeats has put another timer in its place, it no longer drives the control.
    FakeRepeatTimer* Timer = nullptr;
    // Fake milliseconds since init. The tests press at 0, so their times also count from the
    // press.
    int Now = 0;

    // Turns a point in time into the step the timer needs: from 399, advanceTo(400) moves it by 1
    // ms. Times must not go backwards within a test.
    void advanceTo(int milliseconds)
    {
        Timer->advance(milliseconds - Now);
        Now = milliseconds;
    }
    // In the coordinates of the button strip, not of the field, as the mouse helpers below send
    // their events to the strip.
    QPoint centreOf(Part part) const
    {
        TSpinButtons* buttons = Edit->spinButtons();
        return (part == Part::Up ? buttons->upRect() : buttons->downRect()).center();
    }
    // Press and release are separate helpers so that time can pass, or the pointer move, while the
    // button is down.
    void press(Part part) { QTest::mousePress(Edit->spinButtons(), Qt::LeftButton, {}, centreOf(part)); }
    void release(Part part)
    {
        QTest::mouseRelease(Edit->spinButtons(), Qt::LeftButton, {}, centreOf(part));
    }
    // The position may lie outside the strip, as (-20, -20) does, to take the pointer off the
    // control.
    void moveTo(QPoint pos) { QTest::mouseMove(Edit->spinButtons(), pos); }
    void focusOther()
    {
        Other->setFocus(Qt::TabFocusReason);
        // A failure here returns from this helper only; the calling test goes on, though it is
        // marked as failed.
        QVERIFY(Other->hasFocus());
    }

private slots:
    void init()
    {
        Window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(Window.get());
        Other = new QPushButton(QStringLiteral("other"), Window.get());
        Edit = new TCSpinEdit(Window.get());
        // The same size as the field has in the parameter dialog, so the buttons are hit at the
        // size users see.
        Edit->setFixedSize(41, 22);
        // The range comes before the value, because setValue clamps into the range in force.
        Edit->setRange(6, 16);
        Edit->setValue(6);
        layout->addWidget(Other);
        layout->addWidget(Edit);
        Timer = new FakeRepeatTimer;
        Edit->spinButtons()->setRepeatTimer(Timer);
        Now = 0;
        Window->show();
        // Keyboard focus needs an active window; without the wait the focus checks would depend on
        // the window system's speed.
        QVERIFY(QTest::qWaitForWindowActive(Window.get()));
        // Starts each test with the focus outside the field, so that gaining it is a real change.
        focusOther();
    }
    void cleanup() { Window.reset(); }

    void readsTextAsWholeNumber_data()
    {
        // The last column is the field's text after value() has been read, which can differ from
        // the text put in.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("textAfter");
        // Not numbers: the minimum, and the field shows it.
        QTest::newRow("empty") << "" << 6 << "6";
        QTest::newRow("lone minus") << "-" << 6 << "6";
        QTest::newRow("lone plus") << "+" << 6 << "6";
        QTest::newRow("letters") << "abc" << 6 << "6";
        QTest::newRow("digits then letter") << "1a" << 6 << "6";
        QTest::newRow("two signs") << "+-5" << 6 << "6";
        QTest::newRow("inner blank") << "1 2" << 6 << "6";
        // One more than an int can hold makes the text no number at all, so the result is the
        // minimum and not the nearest limit. The row below does the same at the other end.
        QTest::newRow("one past int max") << "2147483648" << 6 << "6";
        QTest::newRow("one past int min") << "-2147483649" << 6 << "6";
        QTest::newRow("eleven digits") << "99999999999" << 6 << "6";
        // Numbers: read as they stand, not clamped.
        QTest::newRow("in range") << "10" << 10 << "10";
        // Reading does not clamp: 20 comes back as 20, above the maximum of 16. Bringing it into
        // range is left to setValue, to stepping and to leaving the field.
        QTest::newRow("above range") << "20" << 20 << "20";
        QTest::newRow("below range") << "3" << 3 << "3";
        QTest::newRow("zero") << "0" << 0 << "0";
        QTest::newRow("negative") << "-5" << -5 << "-5";
        QTest::newRow("plus sign") << "+7" << 7 << "+7";
        QTest::newRow("leading zeros") << "007" << 7 << "007";
        // Blanks around the number are accepted and stay in the text, unlike the blank between
        // digits above.
        QTest::newRow("pasted with blanks") << " 12 " << 12 << " 12 ";
        QTest::newRow("int max") << "2147483647" << INT_MAX << "2147483647";
        QTest::newRow("int min") << "-2147483648" << INT_MIN << "-2147483648";
    }
    void readsTextAsWholeNumber()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QFETCH(QString, textAfter);
        // Set directly and not typed, since the key filter would keep letters and blanks out.
        Edit->setText(text);
        // The value is read before the text is compared, as the text expected is the one that a
        // read leaves behind.
        QCOMPARE(Edit->value(), value);
        QCOMPARE(Edit->text(), textAfter);
    }

    void setValueClampsIntoRange_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        // The rows sit at both int limits, just outside the range (5 and 17), on its ends and
        // inside it.
        QTest::newRow("int min") << INT_MIN << "6";
        QTest::newRow("below") << 5 << "6";
        QTest::newRow("minimum") << 6 << "6";
        QTest::newRow("inside") << 10 << "10";
        QTest::newRow("maximum") << 16 << "16";
        QTest::newRow("above") << 17 << "16";
        QTest::newRow("int max") << INT_MAX << "16";
    }
    void setValueClampsIntoRange()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        Edit->setValue(value);
        QCOMPARE(Edit->text(), text);
    }

    void arrowKeysStep_data()
    {
        QTest::addColumn<QString>("text");
        // Keys go through the table as plain ints and are cast back to Qt::Key in the test.
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("textAfter");
        QTest::newRow("up from 6") << "6" << int(Qt::Key_Up) << "7";
        QTest::newRow("down from 10") << "10" << int(Qt::Key_Down) << "9";
        QTest::newRow("up at 16 stays") << "16" << int(Qt::Key_Up) << "16";
        QTest::newRow("down at 6 stays") << "6" << int(Qt::Key_Down) << "6";
        // Text that is no number counts as the minimum before the step: "abc" is taken as 6 and
        // goes up to 7, while the empty text below goes from 6 down to 5 and is clamped back to 6.
        QTest::newRow("up from letters starts at 6") << "abc" << int(Qt::Key_Up) << "7";
        QTest::newRow("down from empty starts at 6") << "" << int(Qt::Key_Down) << "6";
        // The step comes first and the clamp second: 20 goes to 19 and ends at 16. In the next row
        // 3 goes to 4 and ends at 6.
        QTest::newRow("down from 20 clamps") << "20" << int(Qt::Key_Down) << "16";
        QTest::newRow("up from 3 clamps") << "3" << int(Qt::Key_Up) << "6";
        // INT_MAX + 1 does not fit an int, so this row and the next hold the step to a clamped
        // result at both ends of the type.
        QTest::newRow("up from int max") << "2147483647" << int(Qt::Key_Up) << "16";
        QTest::newRow("down from int min") << "-2147483648" << int(Qt::Key_Down) << "6";
    }
    void arrowKeysStep()
    {
        QFETCH(QString, text);
        QFETCH(int, key);
        QFETCH(QString, textAfter);
        Edit->setFocus(Qt::TabFocusReason);
        Edit->setText(text);
        QTest::keyClick(Edit, Qt::Key(key));
        QCOMPARE(Edit->text(), textAfter);
    }

    // Holding a button: first repeat 400 ms after the press, then every
    // 100 ms; the release over the button adds one more step.
    void holdingRepeats_data()
    {
        QTest::addColumn<int>("part");
        QTest::addColumn<int>("start");
        // Times within a row must rise, because advanceTo only moves forward; the last one is also
        // the moment of release.
        QTest::addColumn<Checkpoints>("checkpoints");
        QTest::addColumn<QString>("afterRelease");
        // The press alone changes nothing, even 399 ms later; the one step of a click comes from
        // the release.
        QTest::newRow("click up steps at release")
            << int(Part::Up) << 6 << Checkpoints{{0, "6"}, {399, "6"}} << "7";
        QTest::newRow("click down at 6 stays")
            << int(Part::Down) << 6 << Checkpoints{{0, "6"}} << "6";
        // Repeat n falls at 400 + 100 * (n - 1) ms. At 1299 nine repeats have made 15 out of 6,
        // the tenth at 1300 reaches 16, and later repeats and the release stay there.
        QTest::newRow("hold up from 6 to 16")
            << int(Part::Up) << 6
            << Checkpoints{{399, "6"}, {400, "7"}, {499, "7"}, {500, "8"}, {1299, "15"},
                           {1300, "16"}, {2500, "16"}}
            << "16";
        QTest::newRow("hold down from 16 to 6")
            << int(Part::Down) << 16
            << Checkpoints{{400, "15"}, {500, "14"}, {1300, "6"}, {1800, "6"}} << "6";
        // One repeat at 400 makes 11, and the release at 450, before the next repeat is due, makes
        // 12.
        QTest::newRow("hold up briefly")
            << int(Part::Up) << 10 << Checkpoints{{400, "11"}, {450, "11"}} << "12";
    }
    void holdingRepeats()
    {
        QFETCH(int, part);
        QFETCH(int, start);
        QFETCH(Checkpoints, checkpoints);
        QFETCH(QString, afterRelease);
        Edit->setValue(start);
        press(Part(part));
        for (const auto& [time, text] : checkpoints) {
            advanceTo(time);
            QVERIFY2(Edit->text() == text,
                     qPrintable(QStringLiteral("at %1 ms: %2, expected %3").arg(time).arg(Edit->text(), text)));
        }
        release(Part(part));
        QCOMPARE(Edit->text(), afterRelease);
        QVERIFY(!Timer->isActive());
        // Another second of fake time would hold ten repeats, so a timer left running would show
        // in the text.
        advanceTo(Now + 1000);
        QCOMPARE(Edit->text(), afterRelease);
    }

    // The timer the control comes with: holding does repeat. Nothing here
    // depends on how long the repeats take.
    void builtInTimerRepeats()
    {
        // Has to replace the fake before the press, since the fake never moves on by itself.
        Edit->spinButtons()->setRepeatTimer(new TQtRepeatTimer);
        press(Part::Up);
        // From 6, reaching 8 takes two repeats, as the press makes no step; a timer that fired
        // only once would not get there. The 10 seconds are just an upper limit.
        QTRY_VERIFY_WITH_TIMEOUT(Edit->value() >= 8, 10000);
        release(Part::Up);
        // Taken from the field instead of a fixed number, because how many repeats fit in before
        // the release depends on the machine.
        const QString released = Edit->text();
        QTest::qWait(300);
        QCOMPARE(Edit->text(), released);
    }

    void repeatsOnlyWhileThePointerStaysOnTheButton()
    {
        press(Part::Up);
        advanceTo(400);
        QCOMPARE(Edit->text(), "7");
        moveTo(centreOf(Part::Down));  // onto the other button
        // The repeats due at 500, 600, 700 and 800 ms pass without a step, and the other button
        // does not take over the press.
        advanceTo(800);
        QCOMPARE(Edit->text(), "7");
        moveTo(QPoint(-20, -20));  // off the control
        advanceTo(1000);
        QCOMPARE(Edit->text(), "7");
        // Coming back neither steps by itself nor starts a new 400 ms wait: back at 1000, the next
        // step is at 1100.
        moveTo(centreOf(Part::Up));  // back: repeats resume on the 100 ms beat
        advanceTo(1099);
        QCOMPARE(Edit->text(), "7");
        advanceTo(1100);
        QCOMPARE(Edit->text(), "8");
        moveTo(QPoint(-20, -20));
        QTest::mouseRelease(Edit->spinButtons(), Qt::LeftButton, {}, QPoint(-20, -20));
        QCOMPARE(Edit->text(), "8");  // a release off the button adds nothing
        QVERIFY(!Timer->isActive());
    }

    void rightButtonDoesNotStep()
    {
        QTest::mouseClick(Edit->spinButtons(), Qt::RightButton, {}, centreOf(Part::Up));
        QCOMPARE(Edit->text(), "6");
    }

    void buttonPressFocusesFieldAndSelectsAll()
    {
        Edit->setValue(9);
        // The field takes the focus and selects its text on the press, before any step, so the
        // selection is still 9. The step on release then selects the new text.
        press(Part::Up);
        QVERIFY(Edit->hasFocus());
        QCOMPARE(Edit->selectedText(), "9");
        release(Part::Up);
        QCOMPARE(Edit->text(), "10");
        QCOMPARE(Edit->selectedText(), "10");
    }

    void focusByTabSelectsAll()
    {
        Edit->setValue(12);
        // Tab reaches the field next because init creates it right after the other button.
        QTest::keyClick(Other, Qt::Key_Tab);
        QVERIFY(Edit->hasFocus());
        QCOMPARE(Edit->selectedText(), "12");
    }

    void focusByClickInTextSelectsNothing()
    {
        Edit->setValue(12);
        // A point near the left edge falls on the text and not on the step buttons.
        QTest::mouseClick(Edit, Qt::LeftButton, {}, QPoint(4, Edit->height() / 2));
        QVERIFY(Edit->hasFocus());
        QVERIFY(!Edit->hasSelectedText());
    }

    void leavingTheFieldCorrectsIt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("textAfter");
        QTest::newRow("above") << "20" << "16";
        QTest::newRow("below") << "3" << "6";
        QTest::newRow("zero") << "0" << "6";
        QTest::newRow("negative") << "-4" << "6";
        QTest::newRow("empty") << "" << "6";
        QTest::newRow("lone sign") << "+" << "6";
        // Falls to the minimum and not to 16 like the 20 above, because it cannot be read as an
        // int.
        QTest::newRow("too large for 32 bits") << "99999999999" << "6";
        // Reads as 7, which is in range, so the text is not rewritten as "7".
        QTest::newRow("in range stays as typed") << "07" << "07";
        QTest::newRow("in range") << "12" << "12";
    }
    void leavingTheFieldCorrectsIt()
    {
        QFETCH(QString, text);
        QFETCH(QString, textAfter);
        Edit->setFocus(Qt::TabFocusReason);
        Edit->setText(text);
        // Leaves by a real Tab, so the correction comes from the loss of focus and not from a call
        // made by the test.
        QTest::keyClick(Edit, Qt::Key_Tab);
        QVERIFY(!Edit->hasFocus());
        QCOMPARE(Edit->text(), textAfter);
    }

    void typingIsFiltered_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("textAfter");
        QTest::addColumn<int>("refused");
        QTest::newRow("digits") << "1234567890" << "1234567890" << 0;
        // The filter judges each character alone, so signs pass in any place, even where the whole
        // is no number; that is settled when the text is read.
        QTest::newRow("signs") << "-+5" << "-+5" << 0;
        QTest::newRow("letter") << "1a2" << "12" << 1;
        QTest::newRow("blank") << " " << "" << 1;
        QTest::newRow("decimal point") << "1.5" << "15" << 1;
        QTest::newRow("cyrillic") << "жЯ7" << "7" << 2;
    }
    void typingIsFiltered()
    {
        QFETCH(QString, typed);
        QFETCH(QString, textAfter);
        QFETCH(int, refused);
        Edit->setFocus(Qt::TabFocusReason);
        Edit->clear();
        // One signal is expected for each character refused, so the count catches both a silent
        // refusal and a double one.
        QSignalSpy refusals(Edit, &TCSpinEdit::keyRefused);
        for (const QChar ch : typed)
            QTest::sendKeyEvent(QTest::Click, Edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QCOMPARE(Edit->text(), textAfter);
        QCOMPARE(refusals.count(), refused);
    }

    void editingKeysPassTheFilter()
    {
        Edit->setFocus(Qt::TabFocusReason);
        Edit->setText(QStringLiteral("123"));
        QSignalSpy refusals(Edit, &TCSpinEdit::keyRefused);
        // Backspace at the end makes "12" of "123", and Delete at the start then makes "2".
        QTest::keyClick(Edit, Qt::Key_End);
        QTest::keyClick(Edit, Qt::Key_Backspace);
        QTest::keyClick(Edit, Qt::Key_Home);
        QTest::keyClick(Edit, Qt::Key_Delete);
        QCOMPARE(Edit->text(), "2");
        QTest::keyClick(Edit, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(Edit->selectedText(), "2");
        QCOMPARE(refusals.count(), 0);
    }

    // Enter is not typed into the field; it reaches the dialog, which presses
    // its default button.
    void enterPressesTheDefaultButton()
    {
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* edit = new TCSpinEdit(&dialog);
        auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
        // The dialog passes Enter on to its default button, so without this the clicks counted
        // below would not be certain.
        ok->setDefault(true);
        layout->addWidget(edit);
        layout->addWidget(ok);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        edit->setFocus(Qt::TabFocusReason);
        edit->setText(QStringLiteral("20"));
        QSignalSpy clicks(ok, &QPushButton::clicked);
        // Covers the main Enter key and the keypad's. The button is not connected to anything, so
        // the dialog stays open for the second key.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(edit, key);
            // Enter does not move the focus, so 20 is not corrected to 16.
            QCOMPARE(edit->text(), "20");
        }
        QCOMPARE(clicks.count(), 2);
    }
};

QUOVIST_TEST_MAIN(SpinEditTest)
#include "spin_edit_test.moc"
