// The open dialog with its picture preview, and the save dialog.

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "Fixtures.h"
#include "ModalDriver.h"
#include "OpenPictureDialog.h"
#include "SavePictureDialog.h"
#include "TestMain.h"

namespace {

const QStringList kOpenFilters = {"Bitmaps (*.bmp)", "All (*.*)"};

void WriteText(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("not a picture\n");
}

// Names the dialog's file list shows in `folder`, once it has read it.
QStringList ListedNames(QFileDialog* files, const QString& folder)
{
    auto* model = files->findChild<QFileSystemModel*>();
    if (!model)
        return {};
    const QModelIndex root = model->index(folder);
    QStringList names;
    for (int row = 0; row < model->rowCount(root); ++row)
        names.append(model->index(row, 0, root).data().toString());
    names.sort();
    return names;
}

}  // namespace

class OpenDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(dir_.isValid());
        guard_ = std::make_unique<CurrentDirectoryGuard>();
        WriteDepthBitmap(dir_.filePath("depth.bmp"), 24, 10);
        WritePatternBitmap(dir_.filePath("wide.bmp"), 1000, 100);
        WriteText(dir_.filePath("notes.txt"));
        WriteText(dir_.filePath("NOEXT"));
        QFile::copy(dir_.filePath("depth.bmp"), dir_.filePath("UPPER.BMP"));
        QDir(dir_.path()).mkdir("folder");
        QDir::setCurrent(dir_.path());
    }
    void cleanup()
    {
        guard_.reset();
    }

    void settings()
    {
        OpenPictureDialog dialog(nullptr, kOpenFilters);
        QFileDialog* files = dialog.fileDialog();
        QCOMPARE(files->nameFilters(), kOpenFilters);
        QCOMPARE(files->selectedNameFilter(), kOpenFilters[0]);
        QCOMPARE(files->fileMode(), QFileDialog::AnyFile);
        QCOMPARE(files->acceptMode(), QFileDialog::AcceptOpen);
        QVERIFY(files->testOption(QFileDialog::DontUseNativeDialog));
        QVERIFY(dialog.isSizeGripEnabled());
        QCOMPARE(dialog.previewButton()->toolTip(), QStringLiteral("Preview"));
    }

    void previewPane_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("shown");
        QTest::newRow("bitmap") << "depth.bmp" << " (24x10)" << true;
        QTest::newRow("upper-case name") << "UPPER.BMP" << " (24x10)" << true;
        QTest::newRow("wide bitmap") << "wide.bmp" << " (1000x100)" << true;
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
        bool seenButton = !shown;
        bool seenPicture = !shown;
        QRect pictureRect;
        QRect space;
        ModalDriver driver;
        driver.Then([&](QWidget* modal) {
            // First something else, so that the pane must change.
            FileNameEdit(modal)->setText(shown ? "notes.txt" : "depth.bmp");
            FileNameEdit(modal)->setText(name);
            seenLabel = dialog.pictureLabel()->text();
            seenButton = dialog.previewButton()->isEnabled();
            seenPicture = !dialog.previewArea()->image().isNull();
            pictureRect = dialog.previewArea()->pictureRect();
            space = dialog.previewArea()->contentsRect();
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
        const QSize natural = name == "wide.bmp" ? QSize(1000, 100) : QSize(24, 10);
        if (natural.width() <= space.width()) {
            QCOMPARE(pictureRect.size(), natural);  // natural size, centred
        } else {
            // Scaled down to the width, proportions kept.
            QVERIFY(pictureRect.width() < natural.width());
            QVERIFY(qAbs(pictureRect.width() - 10 * pictureRect.height()) <= 10);
        }
    }

    void previewFollowsTheListSelection()
    {
        OpenPictureDialog dialog(nullptr, kOpenFilters);
        QString seenLabel;
        ModalDriver driver;
        driver.Then([&](QWidget* modal) {
            auto* list = dialog.fileDialog()->findChild<QListView*>("listView");
            auto* model = dialog.fileDialog()->findChild<QFileSystemModel*>();
            STEP_VERIFY(list && model);
            if (list && model) {
                STEP_VERIFY(QTest::qWaitFor(
                    [&] { return model->index(dir_.filePath("wide.bmp")).isValid(); }, 5000));
                const QModelIndex index = model->index(dir_.filePath("wide.bmp"));
                auto* proxy = list->model();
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
        driver
            .Then([&](QWidget* modal) {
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
        QCOMPARE(size, QSize(24, 10));
        QVERIFY(closedByEscape);
        QCOMPARE(driver.titles().size(), 2);
    }

    void previewWindowStretchesThePicture()
    {
        QImage image(4, 2, QImage::Format_RGB32);
        image.fill(Qt::white);
        image.setPixel(0, 0, qRgb(255, 0, 0));
        PicturePreviewWindow window(image, nullptr);
        QCOMPARE(window.size(), QSize(4, 2));
        window.resize(40, 20);
        const QImage shown = window.grab().toImage();
        QCOMPARE(shown.size(), QSize(40, 20));
        QCOMPARE(QColor(shown.pixel(2, 2)), QColor(255, 0, 0));
        QCOMPARE(QColor(shown.pixel(30, 15)), QColor(255, 255, 255));
    }

    void fileTypes_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("Bitmaps, any case") << 0 << QStringList{"UPPER.BMP", "depth.bmp", "folder", "wide.bmp"};
        QTest::newRow("All, with and without a dot")
            << 1 << QStringList{"NOEXT", "UPPER.BMP", "depth.bmp", "folder", "notes.txt", "wide.bmp"};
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
            if (types && type == 1)
                QTest::keyClick(types, Qt::Key_Down);  // as the user picks it
            if (types)
                STEP_VERIFY(types->currentIndex() == type);
            // The list refilters on a timer of its own.
            const bool settled = QTest::qWaitFor(
                [&] { return ListedNames(dialog.fileDialog(), dir_.path()) == names; }, 5000);
            listed = ListedNames(dialog.fileDialog(), dir_.path());
            STEP_VERIFY(settled);
            CancelDialog(modal);
        });
        QVERIFY(!dialog.Execute());
        VERIFY_DRIVER(driver);
        QCOMPARE(listed, names);
    }

    void eachDisplayStartsWithTheLastChoice()
    {
        OpenPictureDialog dialog(nullptr, kOpenFilters);
        QString firstField = "unset";
        QString secondField;
        QString secondFolder;
        QString thirdField;
        ModalDriver driver;
        driver
            .Then([&](QWidget* modal) {
                firstField = FileNameEdit(modal)->text();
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
        std::unique_ptr<QDialog> dialog;
        std::function<bool()> execute;
        if (saveDialog) {
            auto* save = new SavePictureDialog(nullptr, "Save", {"BitMap (*.bmp)"});
            dialog.reset(save);
            execute = [save] { return save->Execute(); };
        } else {
            auto* open = new OpenPictureDialog(nullptr, kOpenFilters);
            dialog.reset(open);
            execute = [open] { return open->Execute(); };
        }
        ModalDriver driver;
        driver.Then([](QWidget* modal) { CancelDialog(modal); })
            .Then([&](QWidget* modal) { ChooseFile(modal, dir_.filePath("folder/x.bmp")); });
        QVERIFY(!execute());
        QCOMPARE(QFileInfo(QDir::currentPath()), QFileInfo(dir_.path()));
        QVERIFY(execute());
        VERIFY_DRIVER(driver);
        QCOMPARE(QFileInfo(QDir::currentPath()), QFileInfo(dir_.filePath("folder")));
    }

    void saveDialog()
    {
        SavePictureDialog dialog(nullptr, "Сохранить стереограмму", {"BitMap (*.bmp)"});
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Сохранить стереограмму"));
        QCOMPARE(dialog.nameFilters(), QStringList{"BitMap (*.bmp)"});
        QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog.defaultSuffix(), QString());
        QVERIFY(dialog.testOption(QFileDialog::DontConfirmOverwrite));

        QString secondField;
        ModalDriver driver;
        driver
            .Then([](QWidget* modal) { ChooseFile(modal, "plain"); })  // no extension added
            .Then([&](QWidget* modal) {
                secondField = FileNameEdit(modal)->text();
                ChooseFile(modal, "depth.bmp");  // exists: no question asked
            });
        QVERIFY(dialog.Execute());
        QCOMPARE(dialog.fileName(), QDir(dir_.path()).absoluteFilePath("plain"));
        QVERIFY(dialog.Execute());
        QCOMPARE(dialog.fileName(), QDir(dir_.path()).absoluteFilePath("depth.bmp"));
        VERIFY_DRIVER(driver);
        QCOMPARE(secondField, QStringLiteral("plain"));
    }

private:
    QTemporaryDir dir_;
    std::unique_ptr<CurrentDirectoryGuard> guard_;
};

QUOVIST_TEST_MAIN(OpenDialogTest)
#include "open_dialog_test.moc"
