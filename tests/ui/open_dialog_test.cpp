// The open dialog with its picture preview, and the save dialog.

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDataStream>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeDatabase>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "FileList.h"
#include "Fixtures.h"
#include "ModalDriver.h"
#include "OpenPictureDialog.h"
#include "SavePictureDialog.h"
#include "TestMain.h"

namespace {

// The order matters: settings() expects entry 0 to be selected at the start, and the rows of
// fileTypes() pick an entry by its index, 0 to 2.
const QStringList kOpenFilters = {"Pictures (*.bmp *.png *.jpg *.jpeg)", "Bitmaps (*.bmp)", "All (*.*)"};

// Makes a file that is no picture, for the rows where the preview must stay empty and for names
// outside the picture filters.
void WriteText(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("not a picture\n");
}

// Names the dialog's file list shows in `folder`, once it has read it.
QStringList ListedNames(QFileDialog* files, const QString& folder)
{
    // Qt's own dialog keeps its model as a child object, so it can be found by type. A native
    // dialog would have none, which gives an empty list here.
    auto* model = files->findChild<QFileSystemModel*>();
    if (!model)
        return {};
    // QFileSystemModel reads folders in a thread of its own, so the rows are those that have
    // arrived so far. Callers therefore poll this function with qWaitFor() instead of calling it
    // once.
    const QModelIndex root = model->index(folder);
    QStringList names;
    for (int row = 0; row < model->rowCount(root); ++row)
        names.append(model->index(row, 0, root).data().toString());
    // Sorted by character code, capitals before small letters: "UPPER.BMP" comes before
    // "deep.png". Lists that a test compares with the result must be written in that order.
    names.sort();
    return names;
}

// Ends the run when the thread that runs the window stops answering: a
// window held up inside Qt runs no timer that could end the test.
class HangGuard {
public:
    // The watching thread starts here, as the last member to be initialised, and the time limit
    // runs from this point.
    HangGuard(QString what, std::chrono::seconds limit)
        : what_(std::move(what)), limit_(limit), thread_([this] { Watch(); })
    {
    }
    // Calls the watch off. The flag is set under the mutex, so the watcher cannot test it, find it
    // false and then sleep through the notification. The join keeps the mutex and the flag alive
    // until the thread has finished with them.
    ~HangGuard()
    {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    // Runs in thread_ and sleeps until the destructor sets done_ or the limit passes.
    void Watch()
    {
        std::unique_lock lock(mutex_);
        // Returns the value of done_: true when the guard was destroyed in time, even before this
        // wait began, and false when the limit ran out. Spurious wake-ups go back to waiting.
        if (wake_.wait_for(lock, limit_, [this] { return done_; }))
            return;
        std::fprintf(stderr, "FAIL! : %s: the window did not answer for %lld s\n", qPrintable(what_),
                     static_cast<long long>(limit_.count()));
        // _Exit() need not flush the C streams, so the message is pushed out first.
        std::fflush(stderr);
        // Leaves without running destructors or exit handlers. Those could wait for the very
        // thread that is stuck, and the run would hang after all.
        std::_Exit(EXIT_FAILURE);
    }

    QString what_;
    std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    // Must stay the last member: members are initialised in the order of declaration, and Watch()
    // uses the others as soon as the thread starts.
    std::thread thread_;
};

// An 8-bit bitmap of `width` x `height` in colour 0, red: only its header and
// colour table are written, the rows are a hole in a sparse file.
bool WriteLargeBitmap(const QString& path, quint32 width, quint32 height)
{
    // Bitmap rows are padded to a multiple of four bytes. At one byte per pixel a width of 10
    // gives (10 + 3) / 4 * 4 = 12, while 12000 stays 12000.
    const quint32 stride = (width + 3) / 4 * 4;
    // File header, info header and 256 colour table entries of four bytes: the pixels start at
    // byte 1078.
    const quint32 offset = 14 + 40 + 256 * 4;
    // Multiplied in 64 bits. The header fields below hold 32 bits, so the total has to stay under
    // 4 GiB; 40000 x 3000 gives 120001078 bytes.
    const qint64 size = offset + qint64{stride} * height;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    // QDataStream writes big-endian by default, but bitmap headers are little-endian.
    out.setByteOrder(QDataStream::LittleEndian);
    // Written raw, because the << operator would put a length in front of the string.
    out.writeRawData("BM", 2);
    // The file header: total size, a reserved zero and where the pixels start.
    out << quint32(size) << quint32(0) << offset;
    // The info header: its own size, width, height, one plane, 8 bits per pixel and no
    // compression, then the size of the pixel data. The casts fix the width of each field in the
    // file, so they are part of the format.
    out << quint32(40) << qint32(width) << qint32(height) << quint16(1) << quint16(8) << quint32(0)
        << quint32(size - offset) << quint32(2835) << quint32(2835) << quint32(256) << quint32(0);
    out << quint32(0x00FF0000);  // blue, green, red, 0
    // The other 255 entries are grey, so a red pixel in the preview proves that index 0 was looked
    // up in this table.
    for (int i = 1; i < 256; ++i)
        out << quint32(0x00808080);
    // Growing the file fills the rows with zeros, which read as colour 0. No pixel is written, so
    // even the largest test picture costs little time or disk space.
    return out.status() == QDataStream::Ok && file.resize(size);
}

// Makes a named pipe that its owner may read and write. Opening one for reading blocks until
// somebody opens it for writing, which shows up code that looks into files while listing them.
// Returns false if the path already exists.
bool MakePipe(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// Every file and folder below `folder` with its size and time, and the
// folder's own time, which a file made and removed again would change.
QStringList FolderState(const QString& folder)
{
    QStringList state{QFileInfo(folder).lastModified().toString(Qt::ISODateWithMs)};
    // Hidden and System are needed so that dot files and special files count as well.
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        // Moves the iterator on as well as returning the entry, so it may be called just once per
        // round.
        const QFileInfo entry = entries.nextFileInfo();
        state.append(QStringLiteral("%1 %2 %3").arg(entry.filePath()).arg(entry.size())
                         .arg(entry.lastModified().toString(Qt::ISODateWithMs)));
    }
    // QDirIterator promises no order. Sorted, two snapshots of the same folder compare equal.
    state.sort();
    return state;
}

}  // namespace

// The open or the save dialog, with what a test needs of either.
struct DialogUnderTest {
    // Owns the dialog. The pointers below and the one captured in execute refer to it or to parts
    // of it, so none of them may be used after this is gone.
    std::unique_ptr<QDialog> dialog;
    // Both dialogs have an Execute(), but QDialog has none, so the call on the concrete type is
    // wrapped here.
    std::function<bool()> execute;
    // For the save dialog this is the same object as dialog; for the open dialog it is the file
    // dialog it hands out through fileDialog().
    QFileDialog* files = nullptr;
    OpenPictureDialog* open = nullptr;  // the open dialog only
};

// Builds either dialog with settings that fit the files of init(), so that one test body can run
// for both. The caller gets the dialog unshown; calling execute shows it.
DialogUnderTest MakeDialog(bool saveDialog)
{
    DialogUnderTest made;
    if (saveDialog) {
        auto* save = new SavePictureDialog(nullptr, "Save", {"BitMap (*.bmp)"});
        made.dialog.reset(save);
        made.files = save;
        made.execute = [save] { return save->Execute(); };
        return made;
    }
    auto* open = new OpenPictureDialog(nullptr, kOpenFilters);
    made.dialog.reset(open);
    made.files = open->fileDialog();
    made.open = open;
    made.execute = [open] { return open->Execute(); };
    return made;
}

// Qt Test runs each private slot as a test, once per row of its _data slot, with init() and
// cleanup() around every run. Execute() blocks until its dialog closes, so a test first hands its
// steps to a ModalDriver, then calls Execute(), and the steps work on the dialog from inside that
// call. They store what they see in local variables, which are compared after Execute() has
// returned.
class OpenDialogTest : public QObject {
    Q_OBJECT

private slots:
    // Writes the sample files again before every run. dir_ is shared by all tests, so files that
    // an earlier run left behind are still there.
    void init()
    {
        QVERIFY(dir_.isValid());
        // Taken before the current folder changes below and released in cleanup(), so it spans the
        // whole test.
        guard_ = std::make_unique<CurrentDirectoryGuard>();
        WriteDepthBitmap(dir_.filePath("depth.bmp"), 24, 10);
        WritePatternBitmap(dir_.filePath("wide.bmp"), 1000, 100);
        WriteText(dir_.filePath("notes.txt"));
        WriteText(dir_.filePath("NOEXT"));
        // QFile::copy() does not overwrite. From the second run on this returns false and the
        // first copy stays, which is why the result goes unchecked.
        QFile::copy(dir_.filePath("depth.bmp"), dir_.filePath("UPPER.BMP"));
        QVERIFY(WriteDeepPng(dir_.filePath("deep.png"), 30, 12));
        QVERIFY(WriteColourJpeg(dir_.filePath("texture.jpg"), 17, 9));
        // Removed first, because the copy below is checked and would fail on the file from the run
        // before.
        QFile::remove(dir_.filePath("photo.JPEG"));
        QVERIFY(QFile::copy(dir_.filePath("texture.jpg"), dir_.filePath("photo.JPEG")));
        QDir(dir_.path()).mkdir("folder");
        // The dialogs start in the current folder, and the bare names that the tests type are
        // looked up there.
        QDir::setCurrent(dir_.path());
    }
    // Runs after failed tests too, so one that stops half-way does not pass its current folder on
    // to the next.
    void cleanup()
    {
        guard_.reset();
    }

    // Ties kOpenFilters, which the other tests pass in themselves, to what OpenFileTypes() really
    // returns.
    void settings()
    {
        QCOMPARE(OpenFileTypes(), kOpenFilters);
        OpenPictureDialog dialog(nullptr, OpenFileTypes());
        QFileDialog* files = dialog.fileDialog();
        QCOMPARE(files->nameFilters(), kOpenFilters);
        QCOMPARE(files->selectedNameFilter(), kOpenFilters[0]);
        // AnyFile lets the user accept a name that does not exist yet;
        // eachDisplayStartsWithTheLastChoice() relies on it.
        QCOMPARE(files->fileMode(), QFileDialog::AnyFile);
        QCOMPARE(files->acceptMode(), QFileDialog::AcceptOpen);
        // The tests find the parts of Qt's own dialog by type and object name, and a native dialog
        // has no such children.
        QVERIFY(files->testOption(QFileDialog::DontUseNativeDialog));
        QVERIFY(dialog.isSizeGripEnabled());
        QCOMPARE(dialog.previewButton()->toolTip(), QStringLiteral("Preview"));
    }

    // The label is the picture's size, or "Picture:" when the pane is empty. The column shown
    // covers both the enabled preview button and the picture in the pane.
    void previewPane_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("shown");
        QTest::newRow("bitmap") << "depth.bmp" << " (24x10)" << true;
        QTest::newRow("upper-case name") << "UPPER.BMP" << " (24x10)" << true;
        QTest::newRow("wide bitmap") << "wide.bmp" << " (1000x100)" << true;
        QTest::newRow("16-bit PNG") << "deep.png" << " (30x12)" << true;
        QTest::newRow("JPEG") << "texture.jpg" << " (17x9)" << true;
        QTest::newRow("JPEG, .JPEG") << "photo.JPEG" << " (17x9)" << true;
        QTest::newRow("missing file") << "missing.bmp" << "Picture:" << false;
        QTest::newRow("not a picture") << "notes.txt" << "Picture:" << false;
        QTest::newRow("folder") << "folder" << "Picture:" << false;
        QTest::newRow("nothing typed") << "" << "Picture:" << false;
    }
    void previewPane()
    {
        QFETCH(QString, name);
        QFETCH(QString, label);
        QFETCH(bool, shown);
        OpenPictureDialog dialog(nullptr, kOpenFilters);
        QString seenLabel;
        // Starts as the opposite of what is expected, so the comparison fails if the step never
        // ran.
        bool seenButton = !shown;
        bool seenPicture = !shown;
        QRect pictureRect;
        QRect space;
        ModalDriver driver;
        driver.Then([&](QWidget* modal) {
            // First something else, so that the pane must change.
            FileNameEdit(modal)->setText(shown ? "notes.txt" : "depth.bmp");
            // The values below are read straight after this call with no wait between, so the pane
            // has to follow the text at once and not from a timer.
            FileNameEdit(modal)->setText(name);
            seenLabel = dialog.pictureLabel()->text();
            seenButton = dialog.previewButton()->isEnabled();
            seenPicture = !dialog.previewArea()->image().isNull();
            pictureRect = dialog.previewArea()->pictureRect();
            space = dialog.previewArea()->contentsRect();
            // Ends the modal loop, so that Execute() returns false. A step that left the dialog
            // open would keep Execute() from returning.
            CancelDialog(modal);
        });
        QVERIFY(!dialog.Execute());
        VERIFY_DRIVER(driver);
        QCOMPARE(seenLabel, label);
        QCOMPARE(seenButton, shown);
        QCOMPARE(seenPicture, shown);
        if (!shown)
            return;
        QVERIFY(space.contains(pictureRect));
        QCOMPARE(pictureRect.center(), space.adjusted(2, 2, -2, -2).center());
        // The sizes written in init(). "texture.jpg" is matched by the first test regardless of
        // case and "photo.JPEG" by the second; both bitmaps called depth.bmp and UPPER.BMP fall
        // through to 24 x 10.
        const QSize natural = name == "wide.bmp"      ? QSize(1000, 100)
                              : name == "deep.png"    ? QSize(30, 12)
                              : name.contains("JPG", Qt::CaseInsensitive) || name.endsWith("JPEG")
                                  ? QSize(17, 9)
                                  : QSize(24, 10);
        if (natural.width() <= space.width()) {
            QCOMPARE(pictureRect.size(), natural);  // natural size, centred
        } else {
            // Scaled down to the width, proportions kept.
            QVERIFY(pictureRect.width() < natural.width());
            // wide.bmp is ten times as wide as high, so one pixel of rounding in the height is
            // worth ten in the width. A width of 236 with a height of 23 gives 236 - 230 = 6 and
            // passes.
            QVERIFY(qAbs(pictureRect.width() - 10 * pictureRect.height()) <= 10);
        }
    }

    // The same preview, reached through the file list instead of the name field.
    void previewFollowsTheListSelection()
    {
        OpenPictureDialog dialog(nullptr, kOpenFilters);
        QString seenLabel;
        ModalDriver driver;
        driver.Then([&](QWidget* modal) {
            auto* list = dialog.fileDialog()->findChild<QListView*>("listView");
            auto* model = dialog.fileDialog()->findChild<QFileSystemModel*>();
            STEP_VERIFY(list && model);
            // STEP_VERIFY does not leave the step, so the pointers are tested once more, and the
            // dialog is cancelled below in either case.
            if (list && model) {
                // The model fills in the background, so the entry may take a moment to appear.
                STEP_VERIFY(QTest::qWaitFor(
                    [&] { return model->index(dir_.filePath("wide.bmp")).isValid(); }, 5000));
                const QModelIndex index = model->index(dir_.filePath("wide.bmp"));
                auto* proxy = list->model();
                // An index is valid only for the model that made it. This makes sure that no proxy
                // sits between the list and the model, so the model's index can be given to the
                // list directly.
                STEP_VERIFY(proxy == model);
                list->setCurrentIndex(index);
                seenLabel = dialog.pictureLabel()->text();
            }
            CancelDialog(modal);
        });
        QVERIFY(!dialog.Execute());
        VERIFY_DRIVER(driver);
        QCOMPARE(seenLabel, QStringLiteral(" (1000x100)"));
    }

    void previewWindow_data()
    {
        QTest::addColumn<bool>("byButton");
        QTest::newRow("preview button") << true;
        QTest::newRow("double-click on the picture") << false;
    }
    void previewWindow()
    {
        QFETCH(bool, byButton);
        OpenPictureDialog dialog(nullptr, kOpenFilters);
        QString title;
        QSize size;
        bool closedByEscape = false;
        ModalDriver driver;
        // The second step runs inside the first: the click opens the preview window, a modal loop
        // of its own, and does not return until Escape has closed that window. Only then does the
        // first step go on and cancel the dialog.
        driver
            .Then([&](QWidget* modal) {
                // A picture has to be in the pane first, or the button is disabled and there is
                // nothing to double-click.
                FileNameEdit(modal)->setText("depth.bmp");
                if (byButton)
                    QTest::mouseClick(dialog.previewButton(), Qt::LeftButton);
                else
                    QTest::mouseDClick(dialog.previewArea(), Qt::LeftButton, {},
                                       dialog.previewArea()->pictureRect().center());
                // Back from the preview window: the open dialog is still up.
                closedByEscape = QApplication::activeModalWidget() == modal;
                CancelDialog(modal);
            })
            .Then([&](QWidget* preview) {
                title = preview->windowTitle();
                size = preview->size();
                QTest::keyClick(preview, Qt::Key_Escape);
            });
        QVERIFY(!dialog.Execute());
        VERIFY_DRIVER(driver);
        QCOMPARE(title, QStringLiteral("Preview"));
        // The window opens at the natural size of depth.bmp, not at the size drawn in the pane.
        QCOMPARE(size, QSize(24, 10));
        QVERIFY(closedByEscape);
        QCOMPARE(driver.titles().size(), 2);
    }

    // Enlarges a 4 x 2 picture tenfold, so every pixel covers a block of 10 x 10. The point (2, 2)
    // lies in the block of the red pixel (0, 0), and (30, 15) in that of pixel (3, 1), which is
    // white.
    void previewWindowStretchesThePicture()
    {
        QImage image(4, 2, QImage::Format_RGB32);
        image.fill(Qt::white);
        image.setPixel(0, 0, qRgb(255, 0, 0));
        PicturePreviewWindow window(image, nullptr);
        QCOMPARE(window.size(), QSize(4, 2));
        window.resize(40, 20);
        // grab() draws the widget without showing it. The image is measured in device pixels, so
        // the sizes below hold at a device pixel ratio of 1.
        const QImage shown = window.grab().toImage();
        QCOMPARE(shown.size(), QSize(40, 20));
        QCOMPARE(QColor(shown.pixel(2, 2)), QColor(255, 0, 0));
        QCOMPARE(QColor(shown.pixel(30, 15)), QColor(255, 255, 255));
    }

    // At four bytes per pixel the rows need 288 and 480 million bytes.
    void largePicturesPreview_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // Far over Qt's reading limit of 128 MB in 32-bit pixels.
        QTest::newRow("12000 x 6000") << 12000 << 6000;
        QTest::newRow("40000 x 3000") << 40000 << 3000;
    }
    void largePicturesPreview()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        const QString path = dir_.filePath("large.bmp");
        QVERIFY(WriteLargeBitmap(path, quint32(width), quint32(height)));
        OpenPictureDialog dialog(nullptr, kOpenFilters);
        QString label;
        bool button = false;
        QRect pictureRect;
        QRect space;
        QColor centre;
        ModalDriver driver(std::chrono::seconds(30));
        driver.Then([&](QWidget* modal) {
            FileNameEdit(modal)->setText("large.bmp");
            label = dialog.pictureLabel()->text();
            button = dialog.previewButton()->isEnabled();
            pictureRect = dialog.previewArea()->pictureRect();
            space = dialog.previewArea()->contentsRect();
            // Without a picture there is no centre to sample. The colour then stays invalid and
            // the comparison with red fails.
            if (!pictureRect.isEmpty())
                centre = dialog.previewArea()->grab().toImage().pixelColor(pictureRect.center());
            CancelDialog(modal);
        });
        QVERIFY(!dialog.Execute());
        // Removed before the checks, as a failing one leaves the function. A leftover large.bmp
        // would also break the exact file lists and counts that later tests expect in dir_.
        QFile::remove(path);
        VERIFY_DRIVER(driver);
        QCOMPARE(label, QStringLiteral(" (%1x%2)").arg(width).arg(height));
        QVERIFY(button);
        // Scaled down into the pane, proportions kept to the pixel.
        QVERIFY(space.contains(pictureRect));
        QVERIFY(pictureRect.width() < width);
        // Says without division that the height is within one pixel of width * height / width of
        // the original. For 40000 x 3000 drawn 236 wide the exact height is 17.7; with 17 the
        // difference is 708000 - 680000 = 28000, below 40000.
        QVERIFY2(qAbs(qint64{pictureRect.width()} * height - qint64{pictureRect.height()} * width) <= width,
                 qPrintable(QStringLiteral("%1x%2").arg(pictureRect.width()).arg(pictureRect.height())));
        QCOMPARE(centre, QColor(Qt::red));
    }

    // The column listed is an entry that must turn up in the folder, which shows that it was read.
    // The column typed is a name that goes into the file name field and must not hold the window
    // up or give a picture.
    void specialFoldersListAtOnce_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("typed");
        // An empty folder: the test's own, holding pipes that no one writes to.
        QTest::newRow("folder with pipes") << "" << "plain.bmp" << "pipe.bmp";
        // Files whose reading may never return (/proc/kmsg for root), and
        // devices.
        QTest::newRow("/proc") << "/proc" << "self" << "/proc/kmsg";
        QTest::newRow("/sys") << "/sys" << "kernel" << "/sys/kernel/notes";
        QTest::newRow("/dev") << "/dev" << "pts" << "/dev/zero";
    }
    void specialFoldersListAtOnce()
    {
        QFETCH(QString, folder);
        QFETCH(QString, listed);
        QFETCH(QString, typed);
        QTemporaryDir pipes;
        // QFETCH makes a local copy, so the row's folder can be replaced here.
        if (folder.isEmpty()) {
            folder = pipes.path();
            QVERIFY(MakePipe(folder + "/pipe.bmp"));
            // Without an extension the name tells nothing about the type, so this one tempts a
            // lookup by content.
            QVERIFY(MakePipe(folder + "/pipe"));
            WriteDepthBitmap(folder + "/plain.bmp", 4, 4);
        }
        // Not every system or container has these entries, so such a row is skipped and not
        // failed.
        if (!QFileInfo(folder + "/" + listed).exists())
            QSKIP(qPrintable(folder + "/" + listed + " does not exist here"));
        QDir::setCurrent(folder);
        // Declared before the dialog and so destroyed after it: building, showing and closing the
        // dialog all fall under the limit.
        const HangGuard guard("listing " + folder, std::chrono::seconds(30));
        OpenPictureDialog dialog(nullptr, kOpenFilters);
        bool seen = false;
        QString label;
        ModalDriver driver;
        driver.Then([&](QWidget* modal) {
            // Typing starts the preview, which must turn the name down without reading it. A pipe
            // would block, and /dev/zero never ends.
            FileNameEdit(modal)->setText(typed);
            label = dialog.pictureLabel()->text();
            seen = QTest::qWaitFor(
                [&] { return ListedNames(dialog.fileDialog(), folder).contains(listed); }, 5000);
            CancelDialog(modal);
        });
        QVERIFY(!dialog.Execute());
        VERIFY_DRIVER(driver);
        QVERIFY2(seen, qPrintable(listed + " not listed"));
        QCOMPARE(label, QStringLiteral("Picture:"));
    }

    void listTypesComeFromNamesAlone_data()
    {
        // The type texts depend on the system's MIME database and language, so the expected ones
        // are looked up and not written out.
        const QMimeDatabase types;
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");  // what is made under that name
        QTest::addColumn<QString>("type");
        // Contents of a PNG picture: Qt's own provider would call both "PNG image".
        QTest::newRow("no extension, PNG inside")
            << "snapshot" << "png" << types.mimeTypeForName("application/octet-stream").comment();
        QTest::newRow(".bmp, PNG inside") << "photo.bmp" << "png" << types.mimeTypeForName("image/bmp").comment();
        // The device stands for special files in general: a pipe has to get the same text,
        // whatever its extension says.
        QTest::newRow("pipe") << "pipe.bmp" << "pipe" << QFileIconProvider().type(QFileInfo("/dev/null"));
        // A folder stays a folder, even when its name ends in .bmp.
        QTest::newRow("folder") << "album.bmp" << "folder" << QFileIconProvider().type(QFileInfo(QDir::tempPath()));
    }
    void listTypesComeFromNamesAlone()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, type);
        QTemporaryDir folder;
        const QString path = folder.filePath(name);
        if (kind == "png") {
            QImage picture(2, 2, QImage::Format_RGB32);
            picture.fill(Qt::blue);
            // The format is named because Qt would otherwise derive it from the extension: a
            // bitmap for photo.bmp, and a failure for snapshot.
            QVERIFY(picture.save(path, "PNG"));
        } else if (kind == "pipe") {
            QVERIFY(MakePipe(path));
        } else {
            QVERIFY(QDir(folder.path()).mkdir(name));
        }
        // Looking into the pipe would block for good, and there is no event loop here whose timer
        // could end that.
        const HangGuard guard("type of " + name, std::chrono::seconds(10));
        const IconsByName icons;
        const QFileInfo info(path);
        QVERIFY(!icons.icon(info).isNull());
        QCOMPARE(icons.type(info), type);
    }

    void dialogStateIsNeitherReadNorStored_data()
    {
        QTest::addColumn<bool>("saveDialog");
        QTest::newRow("open dialog") << false;
        QTest::newRow("save dialog") << true;
    }
    // Plants a settings file as Qt's dialog would leave it, runs a dialog from creation to
    // destruction, and checks that neither the dialog nor the settings folder shows a trace of the
    // other.
    void dialogStateIsNeitherReadNorStored()
    {
        QFETCH(bool, saveDialog);
        // The test overwrites and deletes QtProject.conf, so it goes on only with a settings
        // folder that is not the usual one in the user's home.
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        QVERIFY(!config.isEmpty());
        QVERIFY(config != QDir::home().filePath(".config"));
        // What Qt's file dialog keeps from an earlier run: another folder,
        // in its history and side bar, shown as a list.
        QTemporaryDir elsewhere;
        const QByteArray url = QUrl::fromLocalFile(elsewhere.path()).toEncoded();
        QFile stored(config + "/QtProject.conf");
        QVERIFY(stored.open(QIODevice::WriteOnly));
        stored.write("[FileDialog]\nhistory=" + url + "\nlastVisited=" + url + "\nshortcuts=" + url +
                     "\nviewMode=List\nqtVersion=6.4.2\n");
        // Closed so that the text is on disk before the snapshot is taken and before a dialog
        // could read it.
        stored.close();
        // Removes the file on every way out, including a failed check, so that later tests do not
        // meet these settings.
        const auto removeStored = qScopeGuard([&stored] { stored.remove(); });
        // Taken after the file was written and before the dialog exists, so a difference at the
        // end comes from the dialog.
        const QStringList before = FolderState(config);

        QStringList history;
        QList<QUrl> sidebar;
        // Starts as the stored mode, so the comparison with Detail fails if the step never ran.
        QFileDialog::ViewMode mode = QFileDialog::List;
        QString folder;
        {
            // Destroyed at the end of the block, where Qt would store its state.
            const DialogUnderTest made = MakeDialog(saveDialog);
            const auto& execute = made.execute;

            ModalDriver driver;
            driver.Then([&](QWidget* modal) {
                // The save dialog is itself a QFileDialog, while the open dialog holds one as a
                // child.
                auto* files = qobject_cast<QFileDialog*>(modal);
                if (!files)
                    files = modal->findChild<QFileDialog*>();
                STEP_VERIFY(files != nullptr);
                if (files) {
                    history = files->history();
                    sidebar = files->sidebarUrls();
                    mode = files->viewMode();
                    folder = files->directory().absolutePath();
                }
                // Accepted in another folder and not cancelled, so that there is a new place which
                // Qt's dialog could remember.
                ChooseFile(modal, dir_.filePath("folder/x.bmp"));
            });
            QVERIFY(execute());
            VERIFY_DRIVER(driver);
        }  // Qt's dialog stores its state as it goes
        QVERIFY2(!history.contains(elsewhere.path()), qPrintable(history.join(", ")));
        QVERIFY(!sidebar.contains(QUrl::fromLocalFile(elsewhere.path())));
        QCOMPARE(mode, QFileDialog::Detail);
        // QFileInfo compares where the paths lead, so a temporary folder reached through a
        // symbolic link still counts as the same.
        QCOMPARE(QFileInfo(folder), QFileInfo(dir_.path()));  // the current folder
        QCOMPARE(FolderState(config), before);
    }

    void dialogShowsItsTextsWhole_data()
    {
        QTest::addColumn<bool>("saveDialog");
        QTest::newRow("open dialog") << false;
        QTest::newRow("save dialog") << true;
    }
    void dialogShowsItsTextsWhole()
    {
        QFETCH(bool, saveDialog);
        // The names are bound in the order in which DialogUnderTest declares its members. open is
        // null for the save dialog.
        auto [dialog, execute, files, open] = MakeDialog(saveDialog);
        const QSize screen = dialog->screen()->availableSize();
        if (screen.width() < FileListWidth(files))
            QSKIP("the screen is narrower than the dialog wants");

        // Holds what the last poll found, so a failure can name the texts that do not fit. It is
        // empty from the start as well, so the check of listed is what proves that the step ran.
        QStringList cut;
        QSize previewSize;
        bool listed = false;
        ModalDriver driver;
        driver.Then([&](QWidget* modal) {
            // A picture in the pane, as when the user picks one.
            FileNameEdit(modal)->setText("wide.bmp");
            auto* model = files->findChild<QFileSystemModel*>();
            auto* view = files->findChild<QTreeView*>("treeView");
            auto* sidebar = files->findChild<QListView*>("sidebar");
            STEP_VERIFY(model && view && sidebar);
            if (!model || !view || !sidebar) {
                CancelDialog(modal);
                return;
            }
            // The bitmaps and the folder; the open dialog's pictures also PNG and JPEG.
            const qsizetype names = saveDialog ? 4 : 7;
            // The column widths can be judged only when all rows are there. The save dialog shows
            // UPPER.BMP, depth.bmp, wide.bmp and the folder; the open dialog adds deep.png,
            // texture.jpg and photo.JPEG.
            listed = QTest::qWaitFor([&] { return ListedNames(files, dir_.path()).size() == names; }, 5000);
            // Measures everything afresh on each call, as the wait below repeats it until nothing
            // is cut or the time is up. A text counts as cut when its size hint is wider than the
            // space it has.
            const auto cutTexts = [&] {
                QStringList texts;
                const QHeaderView* header = view->header();
                const QModelIndex root = model->index(dir_.path());
                for (int column = 0; column < header->count(); ++column) {
                    const QString title = model->headerData(column, Qt::Horizontal).toString();
                    if (header->sectionSizeHint(column) > header->sectionSize(column))
                        texts.append("header " + title);
                    for (int row = 0; row < model->rowCount(root); ++row) {
                        const QModelIndex index = model->index(row, column, root);
                        if (view->sizeHintForIndex(index).width() > header->sectionSize(column))
                            texts.append(title + ": " + index.data().toString());
                    }
                }
                // Columns that are each wide enough can still add up to more than the list shows,
                // and part of them would need scrolling.
                if (header->length() > view->viewport()->width())
                    texts.append("columns wider than the list");
                for (int row = 0; row < sidebar->model()->rowCount(); ++row) {
                    const QModelIndex index = sidebar->model()->index(row, 0);
                    if (sidebar->sizeHintForIndex(index).width() > sidebar->viewport()->width())
                        texts.append("side bar: " + index.data().toString());
                }
                return texts;
            };
            // The columns follow the list's rows at its next layout.
            static_cast<void>(QTest::qWaitFor([&] { return (cut = cutTexts()).isEmpty(); }, 2000));
            if (open)
                previewSize = open->previewArea()->size();
            CancelDialog(modal);
        });
        QVERIFY(!execute());
        VERIFY_DRIVER(driver);
        QVERIFY(listed);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(" | ")));
        QVERIFY(dialog->width() <= screen.width() && dialog->height() <= screen.height());
        if (open)
            QVERIFY2(previewSize.width() >= 240 && previewSize.height() >= 240,
                     qPrintable(QStringLiteral("preview %1x%2").arg(previewSize.width()).arg(previewSize.height())));
    }

    // The number is an index into kOpenFilters. The names are in the order of ListedNames(), and
    // the folder stays listed under every filter.
    void fileTypes_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("Pictures, any case")
            << 0 << QStringList{"UPPER.BMP", "deep.png", "depth.bmp", "folder", "photo.JPEG", "texture.jpg", "wide.bmp"};
        QTest::newRow("Bitmaps, any case") << 1 << QStringList{"UPPER.BMP", "depth.bmp", "folder", "wide.bmp"};
        QTest::newRow("All, with and without a dot")
            << 2 << QStringList{"NOEXT", "UPPER.BMP", "deep.png", "depth.bmp", "folder", "notes.txt", "photo.JPEG",
                                "texture.jpg", "wide.bmp"};
    }
    void fileTypes()
    {
        QFETCH(int, type);
        QFETCH(QStringList, names);
        OpenPictureDialog dialog(nullptr, kOpenFilters);
        QStringList listed;
        ModalDriver driver;
        driver.Then([&](QWidget* modal) {
            auto* types = dialog.fileDialog()->findChild<QComboBox*>("fileTypeCombo");
            STEP_VERIFY(types != nullptr);
            // The choice starts at entry 0, so pressing Down that many times reaches the entry. If
            // the box was not found the loop does not run.
            for (int down = 0; types && down < type; ++down)
                QTest::keyClick(types, Qt::Key_Down);  // as the user picks it
            if (types)
                STEP_VERIFY(types->currentIndex() == type);
            // The list refilters on a timer of its own.
            const bool settled = QTest::qWaitFor(
                [&] { return ListedNames(dialog.fileDialog(), dir_.path()) == names; }, 5000);
            // Read again after the wait, so that a failure shows the names really listed and not
            // just that time ran out.
            listed = ListedNames(dialog.fileDialog(), dir_.path());
            STEP_VERIFY(settled);
            CancelDialog(modal);
        });
        QVERIFY(!dialog.Execute());
        VERIFY_DRIVER(driver);
        QCOMPARE(listed, names);
    }

    // Shows one dialog object three times, with one step per display, and checks what each display
    // takes over from the one before.
    void eachDisplayStartsWithTheLastChoice()
    {
        OpenPictureDialog dialog(nullptr, kOpenFilters);
        // The field is expected to be empty, so it starts with another text to prove that the step
        // ran.
        QString firstField = "unset";
        QString secondField;
        QString secondFolder;
        QString thirdField;
        ModalDriver driver;
        driver
            .Then([&](QWidget* modal) {
                firstField = FileNameEdit(modal)->text();
                // The detour through the subfolder must be resolved: the next display starts in
                // dir_ itself with the plain name.
                ChooseFile(modal, dir_.filePath("folder/../depth.bmp"));
            })
            .Then([&](QWidget* modal) {
                secondField = FileNameEdit(modal)->text();
                secondFolder = dialog.fileDialog()->directory().absolutePath();
                ChooseFile(modal, dir_.filePath("folder/new.bmp"));  // does not exist
            })
            .Then([&](QWidget* modal) {
                thirdField = FileNameEdit(modal)->text();
                CancelDialog(modal);
            });
        QVERIFY(dialog.Execute());
        QCOMPARE(QFileInfo(dialog.fileName()), QFileInfo(dir_.filePath("depth.bmp")));
        QVERIFY(dialog.Execute());
        // Compared as text, since a file that does not exist has no canonical path to compare by.
        QCOMPARE(dialog.fileName(), QDir(dir_.path()).absoluteFilePath("folder/new.bmp"));
        QVERIFY(!dialog.Execute());
        VERIFY_DRIVER(driver);
        QCOMPARE(firstField, QString());
        QCOMPARE(secondField, QStringLiteral("depth.bmp"));
        QCOMPARE(QFileInfo(secondFolder), QFileInfo(dir_.path()));
        QCOMPARE(thirdField, QStringLiteral("new.bmp"));
        // A cancelled display keeps the last choice.
        QCOMPARE(dialog.fileName(), QDir(dir_.path()).absoluteFilePath("folder/new.bmp"));
    }

    void currentDirectoryFollowsTheChoice_data()
    {
        QTest::addColumn<bool>("saveDialog");
        QTest::newRow("open dialog") << false;
        QTest::newRow("save dialog") << true;
    }
    void currentDirectoryFollowsTheChoice()
    {
        QFETCH(bool, saveDialog);
        const DialogUnderTest made = MakeDialog(saveDialog);
        const auto& execute = made.execute;

        ModalDriver driver;
        // One step for each of the two execute() calls below: the first display is cancelled, the
        // second accepted.
        driver.Then([](QWidget* modal) { CancelDialog(modal); })
            .Then([&](QWidget* modal) { ChooseFile(modal, dir_.filePath("folder/x.bmp")); });
        QVERIFY(!execute());
        // Checked between the two displays, because the second one changes the current folder.
        QCOMPARE(QFileInfo(QDir::currentPath()), QFileInfo(dir_.path()));
        QVERIFY(execute());
        VERIFY_DRIVER(driver);
        QCOMPARE(QFileInfo(QDir::currentPath()), QFileInfo(dir_.filePath("folder")));
    }

    // A completion list left open after its dialog would take the next
    // click anywhere for itself.
    void completionListGoesWithItsDialog_data()
    {
        QTest::addColumn<bool>("saveDialog");
        QTest::newRow("open dialog") << false;
        QTest::newRow("save dialog") << true;
    }
    void completionListGoesWithItsDialog()
    {
        QFETCH(bool, saveDialog);
        const DialogUnderTest made = MakeDialog(saveDialog);
        QLineEdit* edit = made.files->findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(edit && edit->completer());
        // The list belongs to the completer and lives as long as made, so it can still be asked
        // after the dialog has closed.
        QWidget* list = edit->completer()->popup();
        bool listShown = false;
        ModalDriver driver(std::chrono::seconds(30));
        driver.Then([&](QWidget* modal) {
            // Names are completed from the folder's listing once it is read.
            STEP_VERIFY(QTest::qWaitFor([&] { return ListedNames(made.files, dir_.path()).size() >= 4; }, 10000));
            // The completer reacts to typing in a field that has the focus.
            edit->setFocus();
            QTest::keyClicks(edit, "de");  // depth.bmp, deep.png
            listShown = QTest::qWaitFor([&] { return list->isVisible(); }, 10000);
            // Closed as the typed name is taken, the list still open.
            qobject_cast<QDialog*>(modal)->reject();
        });
        QVERIFY(!made.execute());
        VERIFY_DRIVER(driver);
        QVERIFY2(listShown, "typing showed no completion list");
        QVERIFY(!list->isVisible());
        QCOMPARE(QApplication::activePopupWidget(), nullptr);

        // Nor does the list open later, when a folder's listing comes in.
        edit->completer()->complete();
        // Runs the event loop for a moment, so that a list opened with a delay would show itself
        // before the check.
        QTest::qWait(50);
        QVERIFY(!list->isVisible());
        QCOMPARE(QApplication::activePopupWidget(), nullptr);

        // The next click reaches its target.
        QWidget window;
        auto* button = new QPushButton(QStringLiteral("Next"), &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        int clicks = 0;
        connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
    }

    void saveDialog()
    {
        SavePictureDialog dialog(nullptr, "Сохранить стереограмму", {"BitMap (*.bmp)"});
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Сохранить стереограмму"));
        QCOMPARE(dialog.nameFilters(), QStringList{"BitMap (*.bmp)"});
        QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptSave);
        // With a default suffix Qt would add it to a name typed without one, and "plain" would
        // come back changed.
        QCOMPARE(dialog.defaultSuffix(), QString());
        QVERIFY(dialog.testOption(QFileDialog::DontConfirmOverwrite));

        QString secondField;
        ModalDriver driver;
        driver
            .Then([](QWidget* modal) { ChooseFile(modal, "plain"); })  // no extension added
            .Then([&](QWidget* modal) {
                // The second display begins with the name accepted in the first.
                secondField = FileNameEdit(modal)->text();
                ChooseFile(modal, "depth.bmp");  // exists: no question asked
            });
        QVERIFY(dialog.Execute());
        QCOMPARE(dialog.fileName(), QDir(dir_.path()).absoluteFilePath("plain"));
        QVERIFY(dialog.Execute());
        // The bare name comes back as an absolute path in the current folder.
        QCOMPARE(dialog.fileName(), QDir(dir_.path()).absoluteFilePath("depth.bmp"));
        VERIFY_DRIVER(driver);
        QCOMPARE(secondField, QStringLiteral("plain"));
    }

private:
    // Lives as long as the test object, across all tests, and deletes the folder at the end.
    QTemporaryDir dir_;
    // Made in init() and released in cleanup(), so there is a new one for every run.
    std::unique_ptr<CurrentDirectoryGuard> guard_;
};

QUOVIST_TEST_MAIN(OpenDialogTest)
#include "open_dialog_test.moc"
