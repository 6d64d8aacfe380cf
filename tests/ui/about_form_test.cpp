// The About dialog: texts, layout and look, and, opened by the main window's
// "?" command, its focus and the ways it closes.
#include <QAction>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <memory>

#include "About.h"
#include "Fixtures.h"
#include "Ishodnik.h"
#include "ModalDriver.h"
#include "TestMain.h"

namespace {

// A QString among the string literals, so that joining them with + makes a QString; two bare
// literals cannot be added.
const QString kQuote = QStringLiteral("\"");

}  // namespace

// Each test function, and each row of its data, runs between init() and cleanup() and so gets a
// fresh main window and a fresh dialog in Form. The tests that open and close the dialog by
// command work on another one, which the main window puts into the global AboutForm.
class AboutFormTest : public QObject {
    Q_OBJECT

private:
    // Declared before Form, so that destruction takes the dialog first, the order cleanup() keeps
    // as well.
    std::unique_ptr<TMainForm> Window;
    std::unique_ptr<TAboutForm> Form;

    // Finds a direct child by its object name, so a widget nested inside a component is not taken
    // for the component. The result is null for an unknown name; tests check it before use.
    QWidget* component(const QString& name) const
    {
        return Form->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
    }
    // Null also when the component exists but is no QLabel.
    QLabel* label(const QString& name) const { return qobject_cast<QLabel*>(component(name)); }

private slots:
    // When the window is not exposed in time, QVERIFY returns before Form is made, and QtTest
    // skips the test function that would have used it.
    void init()
    {
        Window = ShowMainForm();
        QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
        Form = std::make_unique<TAboutForm>();
    }
    // Runs after a failed test too, since a failed check only returns from the test function.
    void cleanup()
    {
        Form.reset();
        CloseMainForm(Window);
    }

    // Equal minimum and maximum sizes keep the user from resizing the dialog, and of the four
    // title bar hints checked only the close button may be set.
    void window()
    {
        QCOMPARE(Form->windowTitle(), "О программе...");
        QCOMPARE(Form->size(), QSize(425, 267));
        QCOMPARE(Form->minimumSize(), QSize(425, 267));
        QCOMPARE(Form->maximumSize(), QSize(425, 267));
        const Qt::WindowFlags flags = Form->windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(!(flags & Qt::WindowContextHelpButtonHint));
    }

    void texts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("title") << "Label1" << "Quovist 1.02";
        QTest::newRow("description")
            << "Label3"
            << "Программа предназначена для создания стерео-картинок (стереограмм) с "
               "использованием двух исходных файлов (чёрно-белого 256-ти цветного и цветного "
               "256-ти цветного файла BitMap " + kQuote + "*.bmp" + kQuote +
                   "). Создание стереограмм максимально упрощено и видно из примера...";
        QTest::newRow("feedback")
            << "Label9"
            << "Если Вы заметили " + kQuote + "глюки" + kQuote +
                   " или у Вас есть предложения, пишите... За активное участие Вам будут "
                   "презентованы бесплатные обновлённые версии!!!";
        QTest::newRow("web page")
            << "Label7"
            << "Более полную информацию о программе (её использовании, алгоритмах, методах и "
               "т.п.) Вы можете получить по адресу: https://quovist.example.org/";
        QTest::newRow("contact") << "Label4" << "По всем вопросам обращайтесь:";
        QTest::newRow("e-mail") << "Label5" << "quovist@example.org";
        QTest::newRow("warning") << "Label8" << "Внимание!!! Исходные тексты программы продаются!";
    }
    void texts()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QLabel* shown = label(name);
        QVERIFY2(shown, qPrintable(name));
        QCOMPARE(shown->text(), text);
        // Under the default AutoText a label guesses from its content whether to read it as rich
        // text; plain text shows each character as it stands.
        QCOMPARE(shown->textFormat(), Qt::PlainText);
    }

    void okButton()
    {
        QCOMPARE(Form->BitBtn1->text(), "OK");
        QVERIFY(Form->BitBtn1->isDefault());
        QVERIFY(!Form->BitBtn1->icon().isNull());
        // The tick is green: the glyph's strongest pixel has green well above red and blue.
        const QImage glyph = Form->BitBtn1->icon().pixmap(16, 16).toImage();
        // Starts at alpha 0, and only a more opaque pixel replaces it, so the first of several
        // equally opaque pixels, row by row, is the one judged. An empty image leaves alpha at 0
        // and fails the check after the loop.
        QColor strongest(Qt::transparent);
        for (int y = 0; y < glyph.height(); ++y)
            for (int x = 0; x < glyph.width(); ++x)
                if (glyph.pixelColor(x, y).alpha() > strongest.alpha())
                    strongest = glyph.pixelColor(x, y);
        // Demands a fully opaque pixel, because the half-transparent ones at a smoothed edge say
        // little about the colour.
        QVERIFY(strongest.alpha() == 255);
        QVERIFY(strongest.green() > 100 && strongest.red() < 50 && strongest.blue() < 50);
    }

    // Fixed-size components sit exactly where they are laid out; the labels
    // that size themselves to their text keep their top-left corner.
    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<bool>("sizedToText");
        // In the rows sized to text the width and height of 0 are placeholders: layout() reads
        // only the corner of such a rectangle.
        QTest::newRow("Label1") << "Label1" << QRect(168, 8, 0, 0) << true;
        QTest::newRow("Label3") << "Label3" << QRect(23, 32, 379, 65) << false;
        QTest::newRow("Label9") << "Label9" << QRect(24, 88, 377, 49) << false;
        QTest::newRow("Bevel1") << "Bevel1" << QRect(8, 144, 409, 9) << false;
        QTest::newRow("Label7") << "Label7" << QRect(16, 152, 393, 33) << false;
        QTest::newRow("Label4") << "Label4" << QRect(24, 192, 0, 0) << true;
        QTest::newRow("Label5") << "Label5" << QRect(208, 192, 0, 0) << true;
        QTest::newRow("BitBtn1") << "BitBtn1" << QRect(24, 216, 75, 25) << false;
        QTest::newRow("Label8") << "Label8" << QRect(50, 248, 0, 0) << true;
    }
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, place);
        QFETCH(bool, sizedToText);
        QWidget* shown = component(name);
        QVERIFY2(shown, qPrintable(name));
        if (!sizedToText) {
            QCOMPARE(shown->geometry(), place);
            return;
        }
        QCOMPARE(shown->pos(), place.topLeft());
        // The size is compared with the label's own hint and not with fixed numbers, as it changes
        // with the fonts of the machine.
        QCOMPARE(shown->size(), shown->sizeHint());
    }

    // With the fonts of this machine every text must still be readable:
    // wrapped texts end above the next component, and none runs off the
    // dialog or into its neighbour.
    void textsFit()
    {
        // Without word wrap the heights measured below would be those of unwrapped lines and would
        // prove nothing.
        for (QLabel* wrapped : {Form->Label3, Form->Label9, Form->Label7})
            QVERIFY(wrapped->wordWrap());
        // Measures the height the text needs at the label's width, not the height of the label.
        // The boxes themselves may overlap: Label3 covers y 32 to 96 while Label9 starts at 88, so
        // the text of Label3 has 88 - 32 = 56 pixels to fit in.
        const auto wrappedBottom = [](QLabel* label) {
            return label->y() + label->heightForWidth(label->width());
        };
        QVERIFY(wrappedBottom(Form->Label3) <= Form->Label9->y());
        QVERIFY(wrappedBottom(Form->Label9) <= Form->Bevel1->y());
        QVERIFY(wrappedBottom(Form->Label7) <= Form->Label4->y());
        // right() is the last column inside the label. Label4 starts at 24 and Label5 at 208, so
        // Label4 may be up to 184 pixels wide: 24 + 184 - 1 = 207.
        QVERIFY(Form->Label4->geometry().right() < Form->Label5->x());
        for (QLabel* sized : {Form->Label1, Form->Label5, Form->Label8})
            QVERIFY2(sized->geometry().right() < Form->width(), qPrintable(sized->objectName()));
        // From y 248 in a dialog 267 high, the last label has room for 19 pixels.
        QVERIFY(Form->Label8->geometry().bottom() < Form->height());
    }

    void fontsAndColours_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("fixedPitch");
        QTest::addColumn<QColor>("colour");
        // Taken from the application's palette, so these rows hold under any desktop theme, unlike
        // the two fixed colours.
        const QColor windowText = QPalette().color(QPalette::WindowText);
        QTest::newRow("title") << "Label1" << 13 << true << true << QColor(0, 128, 128);
        QTest::newRow("description") << "Label3" << 11 << false << false << windowText;
        QTest::newRow("contact") << "Label4" << 11 << false << false << windowText;
        QTest::newRow("e-mail") << "Label5" << 11 << true << true << windowText;
        QTest::newRow("warning") << "Label8" << 11 << true << false << QColor(255, 0, 0);
    }
    void fontsAndColours()
    {
        QFETCH(QString, name);
        QFETCH(int, pixelSize);
        QFETCH(bool, bold);
        QFETCH(bool, fixedPitch);
        QFETCH(QColor, colour);
        QLabel* shown = label(name);
        QVERIFY2(shown, qPrintable(name));
        // QFontInfo describes the font really in use, where QFont would only repeat the request; a
        // substitute of another size, weight or pitch fails here.
        const QFontInfo used(shown->font());
        QCOMPARE(used.pixelSize(), pixelSize);
        QCOMPARE(used.bold(), bold);
        QCOMPARE(used.fixedPitch(), fixedPitch);
        QCOMPARE(shown->palette().color(QPalette::WindowText), colour);
    }

    void cyrillicRenders()
    {
        // Every character of the Russian texts has a glyph in the font used.
        const QFontMetrics metrics(Form->Label3->font());
        // Checks one UTF-16 unit at a time, which is enough for these texts as none of their
        // characters needs a surrogate pair.
        for (const QChar ch : Form->Label3->text() + Form->Label9->text() + Form->Label7->text())
            QVERIFY2(metrics.inFont(ch), qPrintable(QString(ch)));
    }

    void onlyTheButtonTakesFocus()
    {
        // findChildren searches the whole tree, so widgets nested inside the components are
        // checked too.
        for (QWidget* child : Form->findChildren<QWidget*>()) {
            if (child != Form->BitBtn1)
                QVERIFY2(child->focusPolicy() == Qt::NoFocus, qPrintable(child->objectName()));
        }
        QVERIFY(Form->BitBtn1->focusPolicy() & Qt::TabFocus);
    }

    // Opened by "?": created into AboutForm, centred on the screen (not over
    // the main window), focus on OK; destroyed when it closes.
    void openedByTheQuestionMark()
    {
        // Turns null by itself when the dialog is destroyed, which the last check of this test
        // relies on.
        QPointer<QWidget> opened;
        ModalDriver driver;
        // A failed STEP_VERIFY is recorded but does not leave the step, so the key press at its
        // end still comes and closes the dialog.
        driver.Then([&](QWidget* modal) {
            opened = modal;
            STEP_VERIFY(WaitUntilActive(modal));
            STEP_VERIFY(AboutForm != nullptr && modal == AboutForm);
            STEP_VERIFY(modal->windowTitle() == "О программе...");
            STEP_VERIFY(modal->parentWidget() == Window.get());
            const QRect screen = modal->screen()->availableGeometry();
            // One pixel of tolerance for halves lost in whole numbers: on a screen 1920 wide,
            // whose centre is 959, a frame 425 wide can start at 747 or 748 and has its centre at
            // 959 or 960.
            STEP_VERIFY(qAbs(modal->frameGeometry().center().x() - screen.center().x()) <= 1);
            STEP_VERIFY(qAbs(modal->frameGeometry().center().y() - screen.center().y()) <= 1);
            STEP_VERIFY(QApplication::focusWidget() == AboutForm->BitBtn1);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        Window->N3->trigger();
        // Delivers the calls still queued after the trigger, so that whatever was posted has run
        // before the driver is checked. closing() calls the handler directly and does without
        // this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        VERIFY_DRIVER(driver);
        QCOMPARE(driver.titles(), QStringList{"О программе..."});
        QCOMPARE(AboutForm, nullptr);
        QVERIFY(opened.isNull());  // destroyed, not just hidden
    }

    // How the dialog reacts to each way of closing it.
    void closing_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Enter") << "Enter" << true;
        QTest::newRow("keypad Enter") << "keypad Enter" << true;
        QTest::newRow("Space") << "Space" << true;
        QTest::newRow("click OK") << "click" << true;
        QTest::newRow("close box") << "close" << true;
        QTest::newRow("Escape does nothing") << "Escape" << false;
    }
    // Performs one action on the open dialog and notes whether that alone closed it; the verdict
    // is compared only after the command has returned.
    void closing()
    {
        QFETCH(QString, action);
        QFETCH(bool, closes);
        bool closedByAction = false;
        ModalDriver driver;
        driver.Then([&](QWidget* modal) {
            STEP_VERIFY(WaitUntilActive(modal));
            QWidget* focus = QApplication::focusWidget();
            if (action == "Enter")
                QTest::keyClick(focus, Qt::Key_Return);
            else if (action == "keypad Enter")
                QTest::keyClick(focus, Qt::Key_Enter, Qt::KeypadModifier);
            else if (action == "Space")
                QTest::keyClick(focus, Qt::Key_Space);
            else if (action == "click")
                QTest::mouseClick(AboutForm->BitBtn1, Qt::LeftButton);
            else if (action == "close")
                modal->close();
            else if (action == "Escape")
                QTest::keyClick(focus, Qt::Key_Escape);
            // Lets events posted by the action take effect before visibility is read.
            QCoreApplication::processEvents();
            closedByAction = !modal->isVisible();
            // In the Escape row the dialog is still open here. Clicking OK ends it, so that
            // N3Click can return; otherwise the watchdog would have to close it and VERIFY_DRIVER
            // would fail.
            if (!closedByAction)
                AboutForm->BitBtn1->click();
        });
        Window->N3Click(Window->N3);
        VERIFY_DRIVER(driver);
        QCOMPARE(closedByAction, closes);
    }
};

// The .moc file included after this holds the meta-object code that a Q_OBJECT class defined in a
// .cpp file needs.
QUOVIST_TEST_MAIN(AboutFormTest)
#include "about_form_test.moc"
