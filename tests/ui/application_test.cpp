// The application object: the error box for failures that escape a command,
// and Qt's own translations.

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <stdexcept>

#include "Application.h"
#include "Fixtures.h"
#include "ModalDriver.h"
#include "TestMain.h"
#include "error.h"

namespace {

// What a step copies out of the error box, so that the test can compare it after the box has gone;
// a QCOMPARE inside the step would return from the step only.
struct BoxSeen {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// The step keeps a reference to `seen`, which must therefore outlive the driver's use of it; the
// tests declare it before the driver. Clicking OK ends the box and lets the code that showed it go
// on.
ModalDriver::Step ReadAndClose(BoxSeen& seen)
{
    return [&seen](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        STEP_VERIFY(box != nullptr);
        // STEP_VERIFY only records the failure, so the null pointer has to be caught here. The
        // window then stays open until the driver's watchdog closes it.
        if (!box)
            return;
        seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
        box->button(QMessageBox::Ok)->click();
    };
}

}  // namespace

// The error box is reached in two ways: some tests throw from a timer callback, so that the
// failure leaves an event handler, and others call ShowException directly to examine the box
// itself.
class ApplicationTest : public QObject {
    Q_OBJECT

private slots:
    void fullStopRule_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // Degenerate.
        QTest::newRow("empty") << "" << "";
        // Characters up to '.' end a message as they stand.
        QTest::newRow("full stop") << "Stream read error." << "Stream read error.";
        QTest::newRow("exclamation") << "Done!" << "Done!";
        QTest::newRow("closing bracket") << "Bad file (empty)" << "Bad file (empty)";
        QTest::newRow("space") << "Trailing " << "Trailing ";
        QTest::newRow("comma") << "a," << "a,";
        QTest::newRow("hyphen") << "a-" << "a-";
        // Anything after '.' gets one.
        QTest::newRow("letter") << "Division by zero" << "Division by zero.";
        QTest::newRow("digit") << "Code 7" << "Code 7.";
        // The nearest case above the limit: '/' is 0x2F, right after '.' at 0x2E, while the hyphen
        // at 0x2D is the nearest below.
        QTest::newRow("slash") << "Cannot open file /tmp/" << "Cannot open file /tmp/.";
        QTest::newRow("colon") << "x:" << "x:.";
        QTest::newRow("cyrillic") << "Ошибка чтения" << "Ошибка чтения.";
    }
    void fullStopRule()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(WithFullStop(message), shown);
    }

    void escapedFailureIsShownAndTheLoopGoesOn_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("engine error") << 0 << "Cannot open file missing.bmp.";
        QTest::newRow("message ending in full stop") << 1 << "Stream read error.";
        // The exception carries its text as bytes, so this row also checks that Cyrillic survives
        // the way into the box, with the full stop added.
        QTest::newRow("other standard exception") << 2 << "Неверный путь.";
    }
    void escapedFailureIsShownAndTheLoopGoesOn()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        BoxSeen seen;
        ModalDriver driver;
        driver.Then(ReadAndClose(seen));

        bool laterEventRan = false;
        // `kind` selects the exception: 0 and 1 throw the engine's own error type, anything else a
        // standard one. It is captured by value, as the callback runs later.
        QTimer::singleShot(0, qApp, [kind] {
            if (kind == 0)
                throw quovist::Error(quovist::messages::CannotOpenFile("missing.bmp"));
            if (kind == 1)
                throw quovist::Error(quovist::messages::kStreamReadError);
            throw std::invalid_argument("Неверный путь");
        });
        // Due after the throwing callback, so the flag shows that events are still delivered once
        // a failure has escaped.
        QTimer::singleShot(1, qApp, [&laterEventRan] { laterEventRan = true; });
        QTRY_VERIFY_WITH_TIMEOUT(laterEventRan, 5000);

        VERIFY_DRIVER(driver);
        QCOMPARE(seen.caption, QStringLiteral("Quovist 1.02"));
        QCOMPARE(seen.text, text);
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    void failureOfUnknownKindIsShownToo()
    {
        BoxSeen seen;
        ModalDriver driver;
        driver.Then(ReadAndClose(seen));
        // An int derives from no exception class, so no handler for std::exception matches it.
        QTimer::singleShot(0, qApp, [] { throw 42; });
        // allStepsRan() turns true when the step leaves the queue, which is before it runs. The
        // second condition therefore waits until the box has closed as well, and only then is
        // `seen` complete.
        QTRY_VERIFY_WITH_TIMEOUT(driver.allStepsRan() && !QApplication::activeModalWidget(), 5000);
        VERIFY_DRIVER(driver);
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QVERIFY(!seen.text.isEmpty());
    }

    // Short messages are the hard case, since the text alone would not make the box wide enough
    // for its caption.
    void errorBoxShowsItsCaptionWhole_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("one letter") << "x";
        QTest::newRow("short message") << "Division by zero";
    }
    void errorBoxShowsItsCaptionWhole()
    {
        QFETCH(QString, message);
        int width = 0;
        QString caption;
        ModalDriver driver;
        driver.Then([&](QWidget* modal) {
            width = modal->width();
            caption = modal->windowTitle();
            auto* box = qobject_cast<QMessageBox*>(modal);
            STEP_VERIFY(box != nullptr);
            if (box)
                box->button(QMessageBox::Ok)->click();
        });
        // The cast holds because QUOVIST_TEST_MAIN creates a QuovistApplication as the application
        // object.
        static_cast<QuovistApplication*>(qApp)->ShowException(message);
        VERIFY_DRIVER(driver);
        QCOMPARE(caption, QStringLiteral("Quovist 1.02"));
        // The least of title bars: the caption in bold beside the window
        // menu, minimise, maximise and close buttons, each a square as high
        // as the bar.
        QFont font = QApplication::font("QMdiSubWindowTitleBar");
        font.setBold(true);
        const int bar = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
        // With a title bar 24 pixels high, for instance, the four buttons add 96 pixels to the
        // width of the caption.
        const int needed = QFontMetrics(font).horizontalAdvance(caption) + 4 * bar;
        QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(needed)));
    }

    void wrapErrorText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("soft");  // in characters of the font's average width
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("lines");  // -1: as many as it takes
        // 72 characters long. With "depth.bmp." the name makes a word of 82, more than the soft
        // width of 20 but less than the maximum of 200, so it gets the second line to itself.
        const QString folder = QStringLiteral("/home/user/") + QString(60, 'f') + "/";
        QTest::newRow("short") << "Division by zero." << 40 << 100 << 1;
        QTest::newRow("words wrap at the soft width")
            << "one two three four five six seven eight nine ten eleven twelve" << 20 << 100 << -1;
        QTest::newRow("a name wider than the soft width stays whole")
            << "Cannot open file " + folder + "depth.bmp." << 20 << 200 << 2;
        // The name is 180 characters long, twice the maximum of 90, yet none of its parts between
        // separators is longer than 60, so each break can fall at a '/'.
        QTest::newRow("a name wider than a line breaks at separators")
            << "Cannot open file " + folder + QString(50, 'g') + "/" + QString(50, 'h') + "/x.bmp." << 20 << 90 << -1;
        QTest::newRow("a part wider than a line breaks anywhere")
            << "Cannot open file /tmp/" + QString(300, 'z') + ".bmp." << 20 << 90 << -1;
        QTest::newRow("lines of their own") << "first line\nsecond line" << 40 << 100 << 2;
    }
    void wrapErrorText()
    {
        QFETCH(QString, text);
        QFETCH(int, soft);
        QFETCH(int, max);
        QFETCH(int, lines);
        const QFontMetrics metrics(QApplication::font());
        // Averaged over ten letters and rounded down: if they take 65 pixels, the unit is 6 and a
        // soft width of 20 means 120 pixels.
        const int unit = metrics.horizontalAdvance(QString(10, 'x')) / 10;
        const QStringList wrapped = WrapErrorText(text, metrics, soft * unit, max * unit);
        QVERIFY2(LinesMakeText(wrapped, text), qPrintable(wrapped.join(" | ")));
        int widestWord = 0;
        // Line breaks count as spaces here, so that words on either side of one are measured
        // separately.
        for (const QString& word : QString(text).replace('\n', ' ').split(' '))
            widestWord = std::max(widestWord, metrics.horizontalAdvance(word));
        // A line may be as wide as the soft width, or as the widest word if that is wider, but not
        // wider than the maximum. With 120 and 540 pixels, a widest word of 300 gives 300 and one
        // of 900 gives 540. std::clamp needs soft <= max, which each row keeps.
        const int limit = std::clamp(widestWord, soft * unit, max * unit);
        for (const QString& line : wrapped)
            QVERIFY2(metrics.horizontalAdvance(line) <= limit, qPrintable(line));
        // Where the count depends on the fonts, at least three lines are required, which also
        // gives the separator check below a middle line to look at.
        if (lines >= 0)
            QCOMPARE(wrapped.size(), lines);
        else
            QVERIFY(wrapped.size() > 2);
        // A name broken at its separators: the pieces between the first
        // line and the last end with one.
        if (QTest::currentDataTag() == QByteArray("a name wider than a line breaks at separators")) {
            // Skips the first line, which begins with the words before the name, and the last,
            // which ends with the file name.
            for (int i = 1; i + 1 < wrapped.size(); ++i)
                QVERIFY2(wrapped[i].endsWith('/'), qPrintable(wrapped[i]));
        }
    }

    // However long the names in it, the box shows the whole message.
    void errorBoxShowsLongNamesWhole_data()
    {
        QTest::addColumn<QString>("message");
        const QString base = QStringLiteral("/home/user/stereograms/");
        QString path300 = base;
        // Each folder name carries the length reached so far, so no two are alike. The path grows
        // from 23 characters to 48, 73 and so on up to 253, where the loop stops; 43 letters and
        // ".bmp" then make 300.
        while (path300.size() < 250)
            path300 += QStringLiteral("very-long-folder-name-%1/").arg(path300.size());
        path300 += QString(300 - path300.size() - 4, 'd') + ".bmp";
        QString path217 = base + QString(217 - base.size() - 4, 'p') + ".bmp";
        QCOMPARE(path300.size(), 300);
        QCOMPARE(path217.size(), 217);
        QTest::newRow("300-character path") << "Cannot open file " + path300;
        QTest::newRow("217-character name without separators") << "Cannot open file " + path217;
        QTest::newRow("long path inside words")
            << path300 + ": not a picture this program can read: it does not start with \"BM\" and is no PNG or JPEG file either";
    }
    void errorBoxShowsLongNamesWhole()
    {
        QFETCH(QString, message);
        // Stays in place if the step never gets as far as the check, so the test cannot pass
        // without having examined the box.
        QString why = QStringLiteral("not shown");
        QString text;
        ModalDriver driver;
        driver.Then([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            STEP_VERIFY(box != nullptr);
            if (!box)
                return;
            text = box->text();
            if (ShowsTextWhole(box, &why))
                why.clear();
            box->button(QMessageBox::Ok)->click();
        });
        static_cast<QuovistApplication*>(qApp)->ShowException(message);
        VERIFY_DRIVER(driver);
        // The text property must hold the message in one piece, with only the full stop added and
        // no line breaks put in.
        QCOMPARE(text, message + '.');
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    void qtTranslationsFollowTheLocale()
    {
        // Taken before the translator is installed, as the reference for both comparisons below.
        const QString english = QFileDialog::tr("Look in:");
        QTranslator* russian = InstallQtTranslations(*qApp, QLocale(QLocale::Russian, QLocale::Russia));
        QVERIFY2(russian, "qtbase_ru missing: is qt6-translations-l10n installed?");
        const QString translated = QFileDialog::tr("Look in:");
        // The test removes and deletes the translator it was given; left installed, it would go on
        // translating Qt's texts for whatever runs next.
        QCoreApplication::removeTranslator(russian);
        delete russian;
        QVERIFY2(translated != english, qPrintable(translated));
        QCOMPARE(QFileDialog::tr("Look in:"), english);

        // A language without a Qt translation must give null, which callers have to expect.
        QCOMPARE(InstallQtTranslations(*qApp, QLocale(QLocale::Zulu, QLocale::SouthAfrica)), nullptr);
    }
};

QUOVIST_TEST_MAIN(ApplicationTest)
#include "application_test.moc"
