// The depth parameter dialog: its layout, its focus and keys, and what each
// way of closing it leaves in the main window's depth coefficient.
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <memory>

#include "CSpinEdit.h"
#include "Ishodnik.h"
#include "DialogDriver.h"
#include "ParametrForm.h"

// Runs the dialog on a small window that holds just the coefficient. openParameters plays the part
// of the command: it fills the field, runs the dialog and deletes it, while the test's lambda
// works the open form and must close it. Afterwards the tests read the result from MainForm.
class ParameterFormTest : public QObject {
    Q_OBJECT

private:
    // Owns the window; MainForm is a plain pointer to the same object, set in init and cleared in
    // cleanup.
    std::unique_ptr<TMainForm> Window;

    // Opens the dialog the way the Parameters command does and drives it.
    bool openParameters(const std::function<void(TParameterForm*)>& drive)
    {
        return DriveModal(
            [&] {
                // The global is set before exec, so it already points to the form while the dialog
                // is open.
                ParameterForm = new TParameterForm(MainForm);
                // The field gets its value before the dialog shows; setValue would clamp a
                // coefficient outside 6..16.
                ParameterForm->InputDepth->setValue(MainForm->DepthCoefficient);
                ParameterForm->exec();
                // exec has returned by now, so the lambda is done with the form. Clearing the
                // pointer next keeps it from dangling until the following call.
                delete ParameterForm;
                ParameterForm = nullptr;
            },
            [&](QDialog* dialog) {
                auto* form = qobject_cast<TParameterForm*>(dialog);
                // Returns from this lambda when the cast fails, so the test's code never gets a
                // null form.
                QVERIFY(form);
                drive(form);
            });
    }

    // Replaces the field's text by typing, as the user would.
    static void typeInto(TCSpinEdit* edit, const QString& text)
    {
        // Sets the focus directly, so it works wherever the focus was. Selecting everything lets
        // one Backspace empty the field, and the characters then go through the key filter as
        // typed ones do.
        edit->setFocus(Qt::TabFocusReason);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        for (const QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        // A mismatch returns from this helper only; the caller's remaining steps still run, which
        // lets the dialog be closed.
        QCOMPARE(edit->text(), text);
    }

private slots:
    void init()
    {
        Window = std::make_unique<TMainForm>();
        Window->setGeometry(10, 10, 300, 200);  // off the screen's centre
        Window->show();
        // openParameters takes both the parent and the starting value from this pointer, so it has
        // to be set before a test runs.
        MainForm = Window.get();
    }
    void cleanup()
    {
        // Cleared before the window is destroyed, so the global never points to a dead object.
        MainForm = nullptr;
        Window.reset();
    }

    void layout()
    {
        // Built without exec, a parent or a value, so the checks see the form just as its
        // constructor leaves it; the "6" in the field is therefore its own starting text.
        TParameterForm form;
        QCOMPARE(form.windowTitle(), "Параметры...");
        QCOMPARE(form.size(), QSize(289, 73));
        QCOMPARE(form.minimumSize(), form.maximumSize());
        const Qt::WindowFlags flags = form.windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

        QCOMPARE(form.OKBtn->text(), "OK");
        QCOMPARE(form.OKBtn->geometry(), QRect(207, 12, 75, 25));
        QVERIFY(form.OKBtn->isDefault());
        QCOMPARE(form.GroupBox1->title(), " Параметры Стереограммы ");
        QCOMPARE(form.GroupBox1->geometry(), QRect(8, 8, 193, 57));
        QCOMPARE(form.InputDepth->parentWidget(), form.GroupBox1);
        QCOMPARE(form.InputDepth->geometry(), QRect(8, 24, 41, 22));
        QCOMPARE(form.InputDepth->minValue(), 6);
        QCOMPARE(form.InputDepth->maxValue(), 16);
        QCOMPARE(form.InputDepth->text(), "6");
        QCOMPARE(form.Label1->parentWidget(), form.GroupBox1);
        QCOMPARE(form.Label1->text(), " - коэфицент глубины (6-16)");
        // The field ends at x 48 (8 + 41 - 1), so the label begins right at its edge.
        QCOMPARE(form.Label1->pos(), QPoint(48, 27));
        // The label reads on from the number and stays inside the box's frame.
        QVERIFY(form.Label1->geometry().right() < form.GroupBox1->width() - 2);
        // Characters that the label's font lacks are named in the failure message, one at a time.
        const QFontMetrics metrics(form.Label1->font());
        for (const QChar ch : form.Label1->text() + form.GroupBox1->title())
            QVERIFY2(metrics.inFont(ch), qPrintable(QString(ch)));
    }

    void opensCentredWithFocusOnOkThenTabToField()
    {
        // Neither the form's own starting 6 nor a limit of the range, so seeing 11 proves that the
        // value was handed over.
        MainForm->DepthCoefficient = 11;
        QVERIFY(openParameters([](TParameterForm* form) {
            const QRect screen = form->screen()->availableGeometry();
            // Centres are whole pixels, so an odd remainder can shift them by one.
            QVERIFY(qAbs(form->frameGeometry().center().x() - screen.center().x()) <= 1);
            QVERIFY(qAbs(form->frameGeometry().center().y() - screen.center().y()) <= 1);
            QCOMPARE(QApplication::focusWidget(), form->OKBtn);
            QCOMPARE(form->InputDepth->text(), "11");
            QTest::keyClick(form->OKBtn, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), form->InputDepth);
            QCOMPARE(form->InputDepth->selectedText(), "11");
            // Back on OK after a second Tab: the dialog has just these two stops.
            QTest::keyClick(form->InputDepth, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), form->OKBtn);
            form->close();
        }));
        QCOMPARE(ParameterForm, nullptr);
    }

    // What OK stores: the text read as a number (else 6), brought into 6..16.
    void okAppliesTheValue_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<int>("applied");
        // What the field shows once the dialog has closed, which need not be the value applied.
        QTest::addColumn<QString>("fieldAfter");
        QTest::newRow("10, click") << "10" << "click" << 10 << "10";
        // The click takes the focus from the field, which corrects 20 to 16 before the dialog
        // closes. With Enter, in the next row, the focus stays and so does the text, yet 16 is
        // stored.
        QTest::newRow("20, click") << "20" << "click" << 16 << "16";
        QTest::newRow("20, Enter") << "20" << "Enter" << 16 << "20";
        QTest::newRow("20, keypad Enter") << "20" << "keypad Enter" << 16 << "20";
        QTest::newRow("16, Enter") << "16" << "Enter" << 16 << "16";
        QTest::newRow("3, Enter") << "3" << "Enter" << 6 << "3";
        QTest::newRow("0, Enter") << "0" << "Enter" << 6 << "0";
        QTest::newRow("-5, Enter") << "-5" << "Enter" << 6 << "-5";
        // Here and in the next two rows the text cannot be read as an int; reading it puts the
        // minimum, 6, into the field as well.
        QTest::newRow("empty, Enter") << "" << "Enter" << 6 << "6";
        QTest::newRow("lone sign, Enter") << "-" << "Enter" << 6 << "6";
        QTest::newRow("beyond 32 bits, Enter") << "99999999999" << "Enter" << 6 << "6";
        QTest::newRow("12, Space on OK") << "12" << "Space" << 12 << "12";
    }
    void okAppliesTheValue()
    {
        QFETCH(QString, typed);
        QFETCH(QString, confirm);
        QFETCH(int, applied);
        QFETCH(QString, fieldAfter);
        // 9 is not expected by any row, so a value that was never stored is noticed.
        MainForm->DepthCoefficient = 9;
        QString fieldAtClose;
        QVERIFY(openParameters([&](TParameterForm* form) {
            typeInto(form->InputDepth, typed);
            if (confirm == "click") {
                QTest::mouseClick(form->OKBtn, Qt::LeftButton);
            } else if (confirm == "Space") {
                // Space must act on OK, so the focus leaves the field first; 12 is in range and
                // passes the correction unchanged.
                QTest::keyClick(form->InputDepth, Qt::Key_Tab);
                QTest::keyClick(form->OKBtn, Qt::Key_Space);
            } else {
                QTest::keyClick(form->InputDepth,
                                confirm == "Enter" ? Qt::Key_Return : Qt::Key_Enter,
                                confirm == "Enter" ? Qt::NoModifier : Qt::KeypadModifier);
            }
            // Read now, because the form is deleted before openParameters returns.
            fieldAtClose = form->InputDepth->text();
            QVERIFY(!form->isVisible());
        }));
        QCOMPARE(MainForm->DepthCoefficient, applied);
        QCOMPARE(fieldAtClose, fieldAfter);
    }

    void closeBoxStoresNothing()
    {
        MainForm->DepthCoefficient = 9;
        QVERIFY(openParameters([](TParameterForm* form) {
            typeInto(form->InputDepth, QStringLiteral("12"));
            form->close();
        }));
        QCOMPARE(MainForm->DepthCoefficient, 9);
        // A second opening shows that the abandoned 12 is not kept in the dialog either; the field
        // is filled from the coefficient again.
        QVERIFY(openParameters([](TParameterForm* form) {
            QCOMPARE(form->InputDepth->text(), "9");
            form->close();
        }));
    }

    void escapeDoesNothing()
    {
        MainForm->DepthCoefficient = 9;
        QVERIFY(openParameters([](TParameterForm* form) {
            // Tried on OK first and then on the field, since each could handle the key in its own
            // way.
            QTest::keyClick(form->OKBtn, Qt::Key_Escape);
            QVERIFY(form->isVisible());
            typeInto(form->InputDepth, QStringLiteral("12"));
            QTest::keyClick(form->InputDepth, Qt::Key_Escape);
            QVERIFY(form->isVisible());
            QCOMPARE(form->InputDepth->text(), "12");
            // Ends the dialog, without which exec would not return, and shows that OK still works
            // after the two Escapes.
            QTest::keyClick(form->InputDepth, Qt::Key_Return);
        }));
        QCOMPARE(MainForm->DepthCoefficient, 12);
    }
};

// Supplies main with an application object and runs the private slots as tests. The moc file
// follows because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(ParameterFormTest)
#include "tst_ParameterForm.moc"
