// The main window's commands, driven as the user drives them: menu items,
// tool buttons and the real dialogs.

#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "Fixtures.h"
#include "Gauge.h"
#include "Ishodnik.h"
#include "ModalDriver.h"
#include "OpenPictureDialog.h"
#include "PictureImage.h"
#include "StatusPanelBar.h"
#include "TestMain.h"

namespace {

// The mode stands in panel 0 of the status bar. A new window shows kWaiting, and Open, a finished
// Save and Parameters return to it. A build shows kCreating, then kReady on success, while a
// failed build leaves kCreating standing.
const QString kWaiting = QStringLiteral("Режим: ожидание...");
const QString kCreating = QStringLiteral("Режим: создание...");
const QString kReady = QStringLiteral("Режим: готово!");
// Panel 1 holds this caption alone until a build succeeds; then the measured number follows it
// directly. The trailing space is therefore part of the compared text.
const QString kTimeCaption = QStringLiteral("Время создания стереограммы: ");
const QString kOpenSourceTitle = QStringLiteral("Открыть \"исходный\" объём...");
const QString kOpenBackgroundTitle = QStringLiteral("Открыть Background...");
const QString kSaveTitle = QStringLiteral("Сохранить стереограмму");

// Runs what the click queued: commands run from the event queue.
void RunQueued()
{
    // Delivers the queued calls of every receiver and leaves other posted events, such as
    // repaints, where they are. A command that opens a dialog runs its nested event loop inside
    // this call, so the steps of a ModalDriver have to be registered before Choose() or Click().
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

void Choose(QAction* item)
{
    // trigger() emits nothing for a disabled action, so a test that chooses one sees no effect
    // rather than an error.
    item->trigger();
    RunQueued();
}

void Click(QToolButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
    RunQueued();
}

// What a message box showed, copied out while it was open, because the test compares the values
// after the box has closed.
struct BoxSeen {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// The step keeps a reference to seen and runs later, from inside the box's event loop. The BoxSeen
// has to outlive the driver's run, which is why the tests declare it before the driver.
ModalDriver::Step ReadBox(BoxSeen& seen)
{
    return [&seen](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        STEP_VERIFY(box != nullptr);
        // An unexpected dialog is closed here, since the command under test would otherwise stay
        // blocked in its modal loop.
        if (!box) {
            modal->close();
            return;
        }
        // Reading comes before the click, because the click ends the box.
        seen = {box->windowTitle(), box->text(), box->icon()};
        box->button(QMessageBox::Ok)->click();
    };
}

// The path is captured by value: the step outlives the expression that built it, and callers pass
// temporaries as well as members.
ModalDriver::Step Pick(const QString& path)
{
    return [path](QWidget* modal) { ChooseFile(modal, path); };
}

ModalDriver::Step Cancel()
{
    return [](QWidget* modal) { CancelDialog(modal); };
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // The counter only listens, it does not own the widget. Qt drops an event filter when the
    // filter object is destroyed, so the counter may go before the widget does.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false passes the event on, so the widget still paints itself while being
        // counted.
        return false;
    }
};

// The window, watched at the moments the build reaches it.
class WatchedForm : public TMainForm {
public:
    // The base class is constructed before the members, so StatusBar and its panel already exist
    // when panelPaints attaches to them.
    WatchedForm() : panelPaints(StatusBar->panel(0)) {}

    // The build calls this once the row count is known, which makes it the moment to look at the
    // screen. Mode and paint count are taken before the base method runs, so nothing it does can
    // influence them.
    void SetProgressMaximum(std::uint32_t rows) override
    {
        modeAtStart = StatusBar->panelText(0);
        modePaintsAtStart = panelPaints.paints;
        TMainForm::SetProgressMaximum(rows);
    }
    void ShowPicture(quovist::Picture picture) override
    {
        // The gauge is read before the base method runs. By the end of the command it is back at
        // 0, so the full value can be seen only here.
        progressAtEnd = Progress->progress();
        TMainForm::ShowPicture(std::move(picture));
    }

    PaintCounter panelPaints;
    QString modeAtStart;
    // The -1 in this field and the next means that the build never reached the hook. It fails both
    // the check for more than 0 paints and the check for 25 steps.
    int modePaintsAtStart = -1;
    int progressAtEnd = -1;
};

}  // namespace

// Drives the main window through its commands and compares the outcome with the engine and the
// command line tool run on the same files. Qt Test calls init() and cleanup() around each test and
// data row, so each starts with a new window, new input bitmaps and work/ as current directory. A
// test registers the dialog steps with a ModalDriver, starts a command through Choose() or
// Click(), then checks the driver and the window. The current directory belongs to the tested
// state, because Open, Save and Example depend on it or move it.
class CommandsTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(dir_.isValid());
        guard_ = std::make_unique<CurrentDirectoryGuard>();
        QDir(dir_.path()).mkpath("work");
        QDir(dir_.path()).mkpath("inputs");
        // The process starts in work/ while the pictures lie in inputs/. A command that moves the
        // current directory to the chosen file's folder can thus be told from one that leaves it
        // alone.
        QDir::setCurrent(dir_.filePath("work"));
        source_ = dir_.filePath("inputs/depth.bmp");
        background_ = dir_.filePath("inputs/pattern.bmp");
        otherSource_ = dir_.filePath("inputs/depth2.bmp");
        // The sizes return in later checks: the stereogram is as wide as source and background
        // together and as high as the source. Here 60 + 16 gives 76 by 25, and with the second
        // source 41 + 16 gives 57 by 30.
        WriteDepthBitmap(source_, 60, 25);
        WritePatternBitmap(background_, 16, 9);
        WriteDepthBitmap(otherSource_, 41, 30);

        form_ = ShowMainForm();
        // Clicks, grabs and paint counts need a window that is really on the screen, and show()
        // alone does not wait for that.
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }
    void cleanup()
    {
        CloseMainForm(form_);
        // The guard goes before the folders do. The process may be standing in work/ or inputs/,
        // and Windows refuses to delete a current directory.
        guard_.reset();
        for (const QString& name : QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            QDir(dir_.filePath(name)).removeRecursively() || QFile::remove(dir_.filePath(name));
    }

    // --- Open ---

    void fileDialogsAreBuiltWhenFirstUsed()
    {
        // Start-up lists no folder: no file dialog exists yet.
        QVERIFY(form_->findChildren<QFileDialog*>().isEmpty());
        QCOMPARE(form_->OpenPicture, nullptr);
        QCOMPARE(form_->SavePicture, nullptr);

        ModalDriver driver;
        // One Cancel for each of the two Open commands: cancelling the source dialog ends the
        // command, so no background dialog follows it.
        driver.Then(Cancel()).Then(Cancel());
        Choose(form_->NOpen);
        OpenPictureDialog* const first = form_->OpenPicture;
        QVERIFY(first != nullptr);
        QCOMPARE(form_->SavePicture, nullptr);
        Choose(form_->NOpen);
        VERIFY_DRIVER(driver);
        QCOMPARE(form_->OpenPicture, first);  // kept: it remembers the last choice
    }

    void openCancelledAtFirstStep()
    {
        ModalDriver driver;
        driver.Then(Cancel());
        Choose(form_->NOpen);
        VERIFY_DRIVER(driver);
        QCOMPARE(driver.titles(), QStringList{kOpenSourceTitle});
        QVERIFY(form_->SourceFileName.isEmpty());
        QVERIFY(form_->BackgroundFileName.isEmpty());
        QVERIFY(!form_->NTransform->isEnabled());
        QVERIFY(!form_->TransformButton->isEnabled());
        // QFileInfo compares the files behind the paths, not their spelling. This matters where
        // the temporary folder is reached through a symbolic link and currentPath() returns the
        // resolved name.
        QCOMPARE(QFileInfo(QDir::currentPath()), QFileInfo(dir_.filePath("work")));
    }

    // The first row shows that a source alone does not enable Transform; the second that a
    // cancelled background step leaves the earlier background and the enabled commands in place.
    void openCancelledAtSecondStep_data()
    {
        QTest::addColumn<bool>("openedBefore");
        QTest::newRow("first Open") << false;
        QTest::newRow("after a complete Open") << true;
    }
    void openCancelledAtSecondStep()
    {
        QFETCH(bool, openedBefore);
        if (openedBefore) {
            ModalDriver first;
            first.Then(Pick(source_)).Then(Pick(background_));
            Click(form_->OpenButton);
            VERIFY_DRIVER(first);
        }
        ModalDriver driver;
        driver.Then(Pick(otherSource_)).Then(Cancel());
        Choose(form_->NOpen);
        VERIFY_DRIVER(driver);
        QCOMPARE(driver.titles(), (QStringList{kOpenSourceTitle, kOpenBackgroundTitle}));
        // The source is taken as soon as its dialog is accepted, and cancelling the second step
        // does not roll it back. The background keeps whatever it was before.
        QCOMPARE(form_->SourceFileName, otherSource_);
        QCOMPARE(form_->BackgroundFileName, openedBefore ? background_ : QString());
        QCOMPARE(form_->NTransform->isEnabled(), openedBefore);
        QCOMPARE(form_->TransformButton->isEnabled(), openedBefore);
        if (!openedBefore)
            return;
        // The next Transform combines the new source with the old background.
        Click(form_->TransformButton);
        QString why;
        QVERIFY2(ShowsPicture(form_->StereoImage->grab().toImage(),
                              EngineResult(otherSource_, background_, 6), &why),
                 qPrintable(why));
    }

    void openTwoFiles()
    {
        // A new window already shows kWaiting, so another mode is set first to make the change by
        // Open visible.
        form_->StatusBar->setPanelText(0, kReady);
        QString secondField;
        ModalDriver driver;
        driver.Then(Pick(source_)).Then([&](QWidget* modal) {
            // The name field is read before ChooseFile() overwrites it. It shows what the second
            // dialog offers by itself, which is the name just chosen as the source.
            secondField = FileNameEdit(modal)->text();
            ChooseFile(modal, background_);
        });
        Choose(form_->NOpen);
        VERIFY_DRIVER(driver);
        QCOMPARE(driver.titles(), (QStringList{kOpenSourceTitle, kOpenBackgroundTitle}));
        QCOMPARE(secondField, QStringLiteral("depth.bmp"));
        QCOMPARE(form_->SourceFileName, source_);
        QCOMPARE(form_->BackgroundFileName, background_);
        QVERIFY(form_->NTransform->isEnabled());
        QVERIFY(form_->TransformButton->isEnabled());
        QCOMPARE(form_->StatusBar->panelText(0), kWaiting);
        // Open touches neither the picture, the gauge, the time nor Save.
        QVERIFY(form_->StereoImage->picture().empty());
        QCOMPARE(form_->StatusBar->panelText(1), kTimeCaption);
        QVERIFY(!form_->NSave->isEnabled());
        // Choosing a file also moves the current directory to its folder; Example later relies on
        // this when it looks for its files.
        QCOMPARE(QFileInfo(QDir::currentPath()), QFileInfo(dir_.filePath("inputs")));
    }

    void openSameFileTwice()
    {
        ModalDriver driver;
        // The second step accepts the name already standing in the field, so depth.bmp becomes the
        // background too. The same file in both roles is valid input.
        driver.Then(Pick(source_)).Then([](QWidget* modal) { ConfirmName(modal); });
        Click(form_->OpenButton);
        VERIFY_DRIVER(driver);
        QCOMPARE(form_->SourceFileName, source_);
        QCOMPARE(form_->BackgroundFileName, source_);
        QVERIFY(form_->NTransform->isEnabled());
        Choose(form_->NTransform);
        QString why;
        QVERIFY2(ShowsPicture(form_->StereoImage->grab().toImage(), EngineResult(source_, source_, 6), &why),
                 qPrintable(why));
    }

    // --- Transform ---

    void transformShowsTheEngineResult_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("byButton");
        QTest::newRow("default coefficient, menu") << 6 << false;
        QTest::newRow("changed coefficient, button") << 11 << true;
        QTest::newRow("largest coefficient, menu") << 16 << false;
    }
    void transformShowsTheEngineResult()
    {
        QFETCH(int, depth);
        QFETCH(bool, byButton);
        OpenBoth();
        // Set after OpenBoth() and before the command: the build takes the coefficient as it
        // stands when Transform runs. The value lives in the window, so the next test starts again
        // from the default 6.
        MainForm->DepthCoefficient = depth;
        if (byButton)
            Click(form_->TransformButton);
        else
            Choose(form_->NTransform);

        const quovist::Picture expected = EngineResult(source_, background_, depth);
        const quovist::Picture& shown = form_->StereoImage->picture();
        // Width 60 + 16 = 76, height that of the source. The coefficient does not change the size,
        // as the same numbers hold for 6, 11 and 16.
        QCOMPARE(shown.width(), 76u);
        QCOMPARE(shown.height(), 25u);
        // The form of std::equal with four iterators also fails when the lengths differ, so
        // missing or surplus rows cannot pass. This compares the stored data; the grab below
        // compares what the widget draws from it.
        QVERIFY(std::equal(shown.StoredRows().begin(), shown.StoredRows().end(),
                           expected.StoredRows().begin(), expected.StoredRows().end()));
        QString why;
        QVERIFY2(ShowsPicture(form_->StereoImage->grab().toImage(), expected, &why), qPrintable(why));
        QCOMPARE(form_->StereoImage->size(), QSize(76, 25));

        // After the build the gauge is back at 0, but its maximum stays at the 25 rows of the
        // source.
        QCOMPARE(form_->Progress->progress(), 0);
        QCOMPARE(form_->Progress->maxValue(), 25);
        QCOMPARE(form_->Progress->text(), QStringLiteral("0%"));
        QCOMPARE(form_->StatusBar->panelText(0), kReady);
        QVERIFY(form_->StatusBar->panelText(1).startsWith(kTimeCaption));
        // What follows the caption has to be a plain number, with a point or a comma for the
        // decimals as the locale may have it: 12, 0.03 and 0,03 match, while "1." or a trailing
        // unit does not.
        QVERIFY(QRegularExpression("^\\d+([.,]\\d+)?$")
                    .match(form_->StatusBar->panelText(1).mid(kTimeCaption.size()))
                    .hasMatch());
        QVERIFY(form_->NSave->isEnabled());
        QVERIFY(form_->SaveButton->isEnabled());
        QVERIFY(form_->NTransform->isEnabled());
    }

    // The build holds the event loop: only what is painted at once shows.
    void transformShowsItsModeBeforeTheBuildAndAdvancesTheGauge()
    {
        // The watched window takes the place of the one made by init(). cleanup() closes it like
        // any other, because form_ owns it from here on.
        auto* form = new WatchedForm;
        form_.reset(form);
        // OpenBoth() works through form_ and other code through the global MainForm, so both have
        // to name the new window once reset() has destroyed the old one.
        MainForm = form;
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        OpenBoth();
        // Paints still pending from showing the window and from Open are worked off first. The
        // counter then starts at 0, and a later paint can come only from the Transform command.
        QCoreApplication::processEvents();
        form->panelPaints.paints = 0;

        Choose(form->NTransform);
        QCOMPARE(form->modeAtStart, kCreating);
        // Setting the panel's text merely schedules a repaint, and the event loop does not run
        // during the build. A count above 0 at this moment means that the command had the panel
        // painted at once.
        QVERIFY2(form->modePaintsAtStart > 0, "the mode was not on the screen when the build began");
        QCOMPARE(form->progressAtEnd, 25);  // one step per row
        QCOMPARE(form->Progress->progress(), 0);
    }

    void transformAgainReplacesThePicture()
    {
        OpenBoth();
        Choose(form_->NTransform);
        ModalDriver driver;
        driver.Then(Pick(otherSource_)).Then(Pick(background_));
        Choose(form_->NOpen);
        VERIFY_DRIVER(driver);
        QCOMPARE(form_->StatusBar->panelText(0), kWaiting);
        // Save still has the earlier picture to write, so choosing new files does not disable it.
        QVERIFY(form_->NSave->isEnabled());  // stays enabled
        Choose(form_->NTransform);
        QString why;
        QVERIFY2(ShowsPicture(form_->StereoImage->grab().toImage(),
                              EngineResult(otherSource_, background_, 6), &why),
                 qPrintable(why));
        QCOMPARE(form_->StereoImage->size(), QSize(57, 30));
    }

    void transformFailureShowsTheErrorBox_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("background");
        QTest::addColumn<QString>("text");
        // The %1 stands for the temporary folder, which is known only when the test runs.
        QTest::newRow("missing source") << "inputs/missing.bmp" << "inputs/pattern.bmp"
                                        << "Cannot open file %1/inputs/missing.bmp.";
        QTest::newRow("missing background") << "inputs/depth.bmp" << "inputs/gone.bmp"
                                            << "Cannot open file %1/inputs/gone.bmp.";
        QTest::newRow("source not a bitmap") << "inputs/notes.txt" << "inputs/pattern.bmp" << "";
    }
    void transformFailureShowsTheErrorBox()
    {
        QFETCH(QString, source);
        QFETCH(QString, background);
        QFETCH(QString, text);
        QFile notes(dir_.filePath("inputs/notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("plain text, not a bitmap");
        notes.close();
        source = dir_.filePath(source);
        background = dir_.filePath(background);
        // A row without a text of its own is compared with the engine's message for the same files
        // and coefficient, closed by WithFullStop(). The other rows get the folder put in for %1.
        if (text.isEmpty())
            text = WithFullStop(EngineFailure(source, background, 6));
        else
            text = text.arg(dir_.path());

        // Open accepts names of files that are missing or are no pictures. It does not read them,
        // so the failure appears only when Transform does.
        ModalDriver opening;
        opening.Then(Pick(source)).Then(Pick(background));
        Choose(form_->NOpen);
        VERIFY_DRIVER(opening);

        BoxSeen seen;
        ModalDriver driver;
        driver.Then(ReadBox(seen));
        Click(form_->TransformButton);
        VERIFY_DRIVER(driver);
        QCOMPARE(seen.caption, QStringLiteral("Quovist 1.02"));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.text, text);
        // The box has to name the file at fault: the background when the text mentions "gone",
        // otherwise the source.
        QVERIFY(seen.text.contains(QFileInfo(seen.text.contains("gone") ? background : source).fileName()));

        // The window holds what the command reached, and goes on working.
        QCOMPARE(form_->StatusBar->panelText(0), kCreating);
        QCOMPARE(form_->StatusBar->panelText(1), kTimeCaption);
        QVERIFY(!form_->NSave->isEnabled());
        QVERIFY(form_->StereoImage->picture().empty());
        QVERIFY(form_->isVisible());

        // The same window is used again without a restart, to show that the failed build left
        // nothing behind that blocks the next one.
        ModalDriver reopening;
        reopening.Then(Pick(source_)).Then(Pick(background_));
        Choose(form_->NOpen);
        VERIFY_DRIVER(reopening);
        Choose(form_->NTransform);
        QCOMPARE(form_->StatusBar->panelText(0), kReady);
        QVERIFY(form_->NSave->isEnabled());
    }

    // --- Save ---

    void saveWritesWhatTheCommandLineToolWrites_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("existing");
        QTest::newRow("new .bmp file") << "out.bmp" << false;
        // The name is taken as typed: the picture goes to "stereo", and the later check makes sure
        // that no "stereo.bmp" appears beside it.
        QTest::newRow("no extension") << "stereo" << false;
        QTest::newRow("replaces without a question") << "old.bmp" << true;
    }
    void saveWritesWhatTheCommandLineToolWrites()
    {
        QFETCH(QString, name);
        QFETCH(bool, existing);
        const QString target = dir_.filePath("inputs/" + name);
        if (existing) {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // The old file is longer than the new one. An 8-bit bitmap of 76 by 25 takes 1900
            // bytes of pixels and at most about 1 KB of headers and palette, so a tail left from
            // the 5000 bytes would break the comparison.
            old.write(QByteArray(5000, 'x'));
        }
        OpenBoth();
        MainForm->DepthCoefficient = 9;
        Choose(form_->NTransform);

        ModalDriver driver;
        driver.Then(Pick(target));
        Click(form_->SaveButton);
        VERIFY_DRIVER(driver);
        // A single title proves that no question about replacing the file came up, also in the row
        // where the file exists.
        QCOMPARE(driver.titles(), QStringList{kSaveTitle});

        const QByteArray cli = CliOutput(source_, background_, 9, dir_.filePath("cli.bmp"));
        // Checked first, since a tool that failed and a file that was never written could
        // otherwise compare equal as two empty arrays.
        QVERIFY(!cli.isEmpty());
        QCOMPARE(FileBytes(target), cli);
        QVERIFY(!QFile::exists(target + ".bmp") || name.endsWith(".bmp"));
        QCOMPARE(form_->StatusBar->panelText(0), kWaiting);
        QCOMPARE(QFileInfo(QDir::currentPath()), QFileInfo(dir_.filePath("inputs")));
    }

    void saveCancelledWritesNothing()
    {
        OpenBoth();
        Choose(form_->NTransform);
        const QStringList before = QDir(dir_.filePath("inputs")).entryList(QDir::Files);
        ModalDriver driver;
        driver.Then(Cancel());
        Choose(form_->NSave);
        VERIFY_DRIVER(driver);
        QCOMPARE(QDir(dir_.filePath("inputs")).entryList(QDir::Files), before);
        // A completed Save sets kWaiting; a cancelled one leaves the mode of the finished build.
        QCOMPARE(form_->StatusBar->panelText(0), kReady);
    }

    void saveFailureNamesThePath()
    {
        OpenBoth();
        Choose(form_->NTransform);
        // A folder inside a plain file cannot hold a file.
        const QString target = background_ + "/out.bmp";
        BoxSeen seen;
        ModalDriver driver;
        // Two modal windows follow from one command: the dialog accepts the impossible name, and
        // writing then fails and raises the error box.
        driver.Then(Pick(target)).Then(ReadBox(seen));
        Choose(form_->NSave);
        VERIFY_DRIVER(driver);
        QCOMPARE(seen.caption, QStringLiteral("Quovist 1.02"));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        // The beginning and the closing full stop are fixed; the wording between them is left
        // open.
        QVERIFY2(seen.text.startsWith("Cannot create file " + target), qPrintable(seen.text));
        QVERIFY(seen.text.endsWith('.'));
        QCOMPARE(form_->StatusBar->panelText(0), kReady);  // not changed
    }

    // --- Example ---

    void exampleInTheCurrentDirectory_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("failure");
        QTest::newRow("both example files") << QStringList{"Ishod.bmp", "Bcgrnd.bmp"} << "";
        QTest::newRow("no example files") << QStringList{} << "Cannot open file Ishod.bmp.";
        QTest::newRow("background missing") << QStringList{"Ishod.bmp"} << "Cannot open file Bcgrnd.bmp.";
    }
    void exampleInTheCurrentDirectory()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, failure);
        // The copies go in under relative names and so land in work/, the current directory, which
        // is where Example looks.
        for (const QString& name : present)
            QVERIFY(QFile::copy(QDir(ExamplesDir()).filePath(name), name));

        BoxSeen seen;
        ModalDriver driver;
        // Only the failing rows register a step. In the successful row the driver stands by
        // without one, as no dialog is expected.
        if (!failure.isEmpty())
            driver.Then(ReadBox(seen));
        Click(form_->ExampleButton);
        VERIFY_DRIVER(driver);

        QCOMPARE(form_->SourceFileName, QStringLiteral("Ishod.bmp"));
        QCOMPARE(form_->BackgroundFileName, QStringLiteral("Bcgrnd.bmp"));
        // Example sets both names but does not enable Transform; in a new window only a complete
        // Open does.
        QVERIFY(!form_->NTransform->isEnabled());
        if (!failure.isEmpty()) {
            QCOMPARE(seen.text, failure);
            QCOMPARE(seen.caption, QStringLiteral("Quovist 1.02"));
            QVERIFY(!QFile::exists("Example.bmp"));
            QCOMPARE(form_->StatusBar->panelText(0), kCreating);
            QVERIFY(!form_->NSave->isEnabled());
            return;
        }
        const QByteArray cli = CliOutput(QDir(ExamplesDir()).filePath("Ishod.bmp"),
                                         QDir(ExamplesDir()).filePath("Bcgrnd.bmp"), 6,
                                         dir_.filePath("cli.bmp"));
        QVERIFY(!cli.isEmpty());
        QCOMPARE(FileBytes("Example.bmp"), cli);
        QCOMPARE(form_->StereoImage->size(), QSize(768, 400));
        QCOMPARE(form_->StatusBar->panelText(0), kReady);
        QVERIFY(form_->NSave->isEnabled());
        QVERIFY(form_->SaveButton->isEnabled());
        QVERIFY(!form_->TransformButton->isEnabled());
    }

    void exampleLooksInTheFolderOfTheLastChosenFile()
    {
        // The example files lie in inputs/, not in the starting folder.
        for (const QString& name : {QStringLiteral("Ishod.bmp"), QStringLiteral("Bcgrnd.bmp")})
            QVERIFY(QFile::copy(QDir(ExamplesDir()).filePath(name), dir_.filePath("inputs/" + name)));
        ModalDriver driver;
        // Accepting the source is enough to move the current directory to inputs/, although the
        // command is cancelled at its second step.
        driver.Then(Pick(source_)).Then(Cancel());
        Choose(form_->NOpen);
        VERIFY_DRIVER(driver);

        Choose(form_->NExample);
        QVERIFY(QFile::exists(dir_.filePath("inputs/Example.bmp")));
        QVERIFY(!QFile::exists(dir_.filePath("work/Example.bmp")));
        QCOMPARE(form_->StereoImage->size(), QSize(768, 400));
    }

    void exampleAfterOpenReplacesThePaths()
    {
        for (const QString& name : {QStringLiteral("Ishod.bmp"), QStringLiteral("Bcgrnd.bmp")})
            QVERIFY(QFile::copy(QDir(ExamplesDir()).filePath(name), dir_.filePath("inputs/" + name)));
        OpenBoth();
        Choose(form_->NExample);
        QCOMPARE(form_->SourceFileName, QStringLiteral("Ishod.bmp"));
        // Transform was enabled by OpenBoth() and stays so. It now works with the relative example
        // names, which resolve because the current directory is still inputs/.
        QVERIFY(form_->NTransform->isEnabled());
        // Removing the file proves that Example wrote it and clears the way for the last check:
        // Transform builds the same picture but writes no file.
        QVERIFY(QFile::remove(dir_.filePath("inputs/Example.bmp")));
        // Transform now builds the example again.
        Choose(form_->NTransform);
        QCOMPARE(form_->StereoImage->size(), QSize(768, 400));
        QVERIFY(!QFile::exists(dir_.filePath("inputs/Example.bmp")));
    }

    // --- Pictures of every kind ---

    // Example reads its files by their content, whatever their names say.
    void exampleOfAPngAndAJpegIsTheToolsPicture()
    {
        QVERIFY(WriteDeepPng("Ishod.bmp", 70, 33));
        QVERIFY(WriteColourJpeg("Bcgrnd.bmp", 24, 10));
        ModalDriver driver;
        Click(form_->ExampleButton);
        VERIFY_DRIVER(driver);

        const QByteArray cli = CliOutput("Ishod.bmp", "Bcgrnd.bmp", 6, dir_.filePath("cli.bmp"));
        QVERIFY(!cli.isEmpty());
        QCOMPARE(FileBytes("Example.bmp"), cli);
        // Offset 28 of a bitmap file holds the bits per pixel as two bytes, low byte first, so 18
        // 00 in hexadecimal reads as 24.
        QCOMPARE(cli.mid(28, 2), QByteArray("\x18\x00", 2));  // 24 bits a pixel
        const quovist::Picture expected = EngineResult("Ishod.bmp", "Bcgrnd.bmp", 6);
        QCOMPARE(expected.format(), quovist::PixelFormat::Rgb24);
        QString why;
        QVERIFY2(ShowsPicture(form_->StereoImage->grab().toImage(), expected, &why), qPrintable(why));
        // Again the widths add up, 70 + 24 = 94, and the height is that of the source.
        QCOMPARE(form_->StereoImage->size(), QSize(94, 33));
        QCOMPARE(form_->StatusBar->panelText(0), kReady);
        QVERIFY(form_->NSave->isEnabled());
    }

    // In these rows the depth of the result follows the background: 24 bits over the colour JPEG,
    // 8 bits over the bitmap and over the 16-bit PNG, whatever the source is.
    void openTransformSaveOfEveryKind_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("background");
        QTest::addColumn<int>("bits");
        QTest::newRow("16-bit PNG over a colour JPEG") << "deep.png" << "texture.jpg" << 24;
        QTest::newRow("colour JPEG over an 8-bit bitmap") << "texture.jpg" << "pattern.bmp" << 8;
        QTest::newRow("8-bit bitmap over a 16-bit PNG") << "depth.bmp" << "deep.png" << 8;
    }
    void openTransformSaveOfEveryKind()
    {
        QFETCH(QString, source);
        QFETCH(QString, background);
        QFETCH(int, bits);
        QVERIFY(WriteDeepPng(dir_.filePath("inputs/deep.png"), 50, 31));
        QVERIFY(WriteColourJpeg(dir_.filePath("inputs/texture.jpg"), 19, 12));
        source = dir_.filePath("inputs/" + source);
        background = dir_.filePath("inputs/" + background);

        ModalDriver driver;
        driver.Then(Pick(source)).Then(Pick(background));
        Choose(form_->NOpen);
        Click(form_->TransformButton);
        const QString target = dir_.filePath("saved.bmp");
        // The driver receives its third step after the first two have been used up by Open. One
        // driver thus covers the whole session, and the final check includes the build in between,
        // which must raise no dialog.
        driver.Then(Pick(target));
        Click(form_->SaveButton);
        VERIFY_DRIVER(driver);

        const QByteArray cli = CliOutput(source, background, 6, dir_.filePath("cli.bmp"));
        QVERIFY(!cli.isEmpty());
        QCOMPARE(FileBytes(target), cli);
        QCOMPARE(int(static_cast<unsigned char>(cli[28])), bits);
        QString why;
        QVERIFY2(ShowsPicture(form_->StereoImage->grab().toImage(), EngineResult(source, background, 6), &why),
                 qPrintable(why));
        QCOMPARE(form_->StatusBar->panelText(0), kWaiting);
    }

    // --- Files named on the command line ---

    void namedFilesAreTakenAsIfChosen_data()
    {
        QTest::addColumn<QStringList>("names");
        // The names are relative to work/, the current directory at this point, as a user would
        // type them in a shell.
        QTest::newRow("source and background") << QStringList{"../inputs/deep.png", "../inputs/texture.jpg"};
        QTest::newRow("source alone") << QStringList{"../inputs/deep.png"};
    }
    void namedFilesAreTakenAsIfChosen()
    {
        QFETCH(QStringList, names);
        QVERIFY(WriteDeepPng(dir_.filePath("inputs/deep.png"), 50, 31));
        QVERIFY(WriteColourJpeg(dir_.filePath("inputs/texture.jpg"), 19, 12));
        const QString source = dir_.filePath("inputs/deep.png");
        const QString background = dir_.filePath("inputs/texture.jpg");
        const bool both = names.size() == 2;
        form_->StatusBar->setPanelText(0, kReady);

        ModalDriver driver;  // nothing to report
        form_->OpenNamedFiles(names);
        // Reports from OpenNamedFiles() may come up through the event loop. Running it for a while
        // gives an unwanted box the time to appear, so that the driver can notice it.
        QTest::qWait(50);
        VERIFY_DRIVER(driver);
        // The relative name has been made absolute. This has to happen before the current
        // directory moves to inputs/, where "../inputs/deep.png" is no longer looked up from the
        // same starting point.
        QCOMPARE(form_->SourceFileName, source);
        QCOMPARE(form_->BackgroundFileName, both ? background : QString());
        QCOMPARE(form_->NTransform->isEnabled(), both);
        QCOMPARE(form_->TransformButton->isEnabled(), both);
        QCOMPARE(form_->StatusBar->panelText(0), kWaiting);
        QCOMPARE(QFileInfo(QDir::currentPath()), QFileInfo(dir_.filePath("inputs")));
        QVERIFY(form_->StereoImage->picture().empty());

        if (both) {
            Click(form_->TransformButton);
            QCOMPARE(form_->StatusBar->panelText(0), kReady);
            QString why;
            QVERIFY2(ShowsPicture(form_->StereoImage->grab().toImage(), EngineResult(source, background, 6), &why),
                     qPrintable(why));
        }
        // The open dialog starts with the last named file, as after choosing it.
        QString field;
        ModalDriver opening;
        opening.Then([&](QWidget* modal) {
            field = FileNameEdit(modal)->text();
            CancelDialog(modal);
        });
        Choose(form_->NOpen);
        VERIFY_DRIVER(opening);
        QCOMPARE(field, both ? QStringLiteral("texture.jpg") : QStringLiteral("deep.png"));
    }

    void namedFilesThatCannotBeOpenedAreReported_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing source") << QStringList{"missing.png", "../inputs/pattern.bmp"}
                                        << "Cannot open file %1/work/missing.png.";
        QTest::newRow("missing background") << QStringList{"../inputs/depth.bmp", "gone.jpg"}
                                            << "Cannot open file %1/work/gone.jpg.";
        QTest::newRow("not a picture") << QStringList{"../inputs/notes.txt"}
                                       << "%1/inputs/notes.txt: not a picture this program can read: it does not "
                                          "start with \"BM\" and is no PNG or JPEG file either.";
        // With three names the first two are taken as usual, and the box lists the one left over.
        QTest::newRow("three names") << QStringList{"../inputs/depth.bmp", "../inputs/pattern.bmp", "extra.bmp"}
                                     << "Only a source and a background can be opened; left alone: extra.bmp.";
    }
    void namedFilesThatCannotBeOpenedAreReported()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, text);
        QFile notes(dir_.filePath("inputs/notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("plain text, not a picture");
        notes.close();

        BoxSeen seen;
        ModalDriver driver;
        driver.Then(ReadBox(seen));
        form_->OpenNamedFiles(names);
        // The box can open after OpenNamedFiles() has returned. The wait covers both halves: the
        // step has read the box, and the box has really gone before the window is examined.
        QVERIFY(QTest::qWaitFor([&] { return driver.allStepsRan() && !QApplication::activeModalWidget(); }));
        VERIFY_DRIVER(driver);
        QCOMPARE(seen.caption, QStringLiteral("Quovist 1.02"));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        // The text for three names contains no %1, and arg() returns it unchanged.
        QCOMPARE(seen.text, text.arg(dir_.path()));
        // Taken all the same, as the open dialogs take a name.
        QCOMPARE(form_->SourceFileName, QDir::cleanPath(dir_.filePath("work/" + names[0])));
        // Enabling depends on the number of names, not on whether the files can be read: a missing
        // source with a background still enables Transform.
        QCOMPARE(form_->NTransform->isEnabled(), names.size() >= 2);
    }

    // A long path is reported whole, on starting and by Transform.
    void longPathIsShownWholeInTheErrorBox()
    {
        QString folder = dir_.path();
        // Each round adds 27 or 28 characters for a folder of two or three digits in length, so a
        // shorter start ends between 250 and 277. The length is spread over several folders, as
        // file systems limit a single name.
        while (folder.size() < 250)
            folder += QStringLiteral("/folder-with-a-long-name-%1").arg(folder.size());
        QVERIFY(QDir().mkpath(folder));
        // The 5 accounts for the slash and ".png". A folder of 260 characters gets 35 times x, and
        // 260 + 1 + 35 + 4 makes 300.
        const QString path = folder + "/" + QString(300 - folder.size() - 5, 'x') + ".png";
        QCOMPARE(path.size(), 300);

        QString shown[2];
        QString texts[2];
        // The index is captured by value because the returned step outlives the call; the arrays
        // are captured by reference and belong to the test.
        const auto readWhole = [&](int i) {
            return [&, i](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                STEP_VERIFY(box != nullptr);
                if (!box)
                    return;
                texts[i] = box->text();
                // ShowsTextWhole() gets shown[i] for its explanation. Clearing it on success
                // leaves an empty string as the sign that the box showed the text whole.
                if (ShowsTextWhole(box, &shown[i]))
                    shown[i].clear();
                box->button(QMessageBox::Ok)->click();
            };
        };
        ModalDriver driver;
        driver.Then(readWhole(0)).Then(readWhole(1));
        form_->OpenNamedFiles({path, background_});
        // Waiting for allStepsRan() would never end here, since the second step belongs to the box
        // that Transform raises later. The first text being filled marks the first box as done.
        QVERIFY(QTest::qWaitFor([&] { return !texts[0].isEmpty() && !QApplication::activeModalWidget(); }));
        Click(form_->TransformButton);
        VERIFY_DRIVER(driver);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(texts[i], "Cannot open file " + path + ".");
            QVERIFY2(shown[i].isEmpty(), qPrintable(shown[i]));
        }
    }

    // --- Parameters and Exit ---

    void parametersSetsTheWaitingMode_data()
    {
        QTest::addColumn<bool>("byButton");
        QTest::newRow("menu") << false;
        QTest::newRow("tool button") << true;
    }
    void parametersSetsTheWaitingMode()
    {
        QFETCH(bool, byButton);
        form_->StatusBar->setPanelText(0, kReady);
        ModalDriver driver;
        // The dialog is closed without being confirmed, and the mode is still set to waiting.
        driver.Then([](QWidget* modal) { modal->close(); });
        if (byButton)
            Click(form_->ParameterButton);
        else
            Choose(form_->NParameter);
        VERIFY_DRIVER(driver);
        QCOMPARE(driver.titles(), QStringList{"Параметры..."});
        QCOMPARE(form_->StatusBar->panelText(0), kWaiting);
    }

    void exitClosesTheWindow_data()
    {
        QTest::addColumn<bool>("byButton");
        QTest::addColumn<bool>("afterBuild");
        QTest::newRow("menu") << false << false;
        QTest::newRow("tool button, unsaved picture") << true << true;
    }
    void exitClosesTheWindow()
    {
        QFETCH(bool, byButton);
        QFETCH(bool, afterBuild);
        if (afterBuild) {
            OpenBoth();
            Choose(form_->NTransform);
        }
        ModalDriver driver;  // no question may be asked
        if (byButton)
            Click(form_->SpeedButton1);
        else
            Choose(form_->NExit);
        VERIFY_DRIVER(driver);
        // Closing only hides the window; form_ still owns it, so it can be asked afterwards.
        QVERIFY(!form_->isVisible());
    }

    // In a new window Save and Transform are disabled. Real clicks on them must start no command,
    // open no dialog and leave mode and picture alone.
    void disabledCommandsDoNothing()
    {
        ModalDriver driver;
        Click(form_->SaveButton);
        Click(form_->TransformButton);
        VERIFY_DRIVER(driver);
        QCOMPARE(form_->StatusBar->panelText(0), kWaiting);
        QVERIFY(form_->StereoImage->picture().empty());
    }

private:
    // Opens the standard pair of files through the dialogs. Callers also get the side effects: the
    // mode is waiting, both Transform controls are enabled and the current directory is inputs/.
    void OpenBoth()
    {
        ModalDriver driver;
        driver.Then(Pick(source_)).Then(Pick(background_));
        Choose(form_->NOpen);
        // QVERIFY returns from this helper only. A failure is recorded, but the calling test
        // continues with its next line.
        QVERIFY(driver.allStepsRan() && !driver.timedOut());
    }

    // One temporary folder serves the whole run. It is declared first and so destroyed last, after
    // the window and the directory guard have gone.
    QTemporaryDir dir_;
    QString source_;
    QString background_;
    QString otherSource_;
    std::unique_ptr<CurrentDirectoryGuard> guard_;
    std::unique_ptr<TMainForm> form_;
};

QUOVIST_TEST_MAIN(CommandsTest)
#include "commands_test.moc"
