#include "OpenPictureDialog.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "CurrentDirectory.h"
#include "FileList.h"

namespace {

const QString kNoPictureLabel = QStringLiteral("Picture:");
const QString kNoPictureArea = QStringLiteral("(None)");
const QString kPreviewHint = QStringLiteral("Preview");
const QString kPreviewTitle = QStringLiteral("Preview");

// The preview area's least side and the dialog's height, in lines of text.
constexpr int kPreviewLines = 18;
constexpr int kDialogLines = 36;

// Patterns of a Qt filter text, "All (*.*)" -> "*.*".
QStringList FilterPatterns(const QString& filter)
{
    const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
    const qsizetype close = filter.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < open)
        return {};
    return filter.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Qt's image reader refuses pictures over a fixed allocation limit (128 MB of
// 32-bit pixels), far below the pictures the program builds from. Every
// picture it builds from holds at least a byte per pixel, so the file's size
// bounds what reading it needs; a header that claims a huge picture in a
// small file is still refused.
class AllocationLimitForFile {
public:
    explicit AllocationLimitForFile(qint64 fileSize) : saved_(QImageReader::allocationLimit())
    {
        if (saved_ == 0)  // no limit at all
            return;
        constexpr qint64 kMegabyte = 1024 * 1024;
        const qint64 needed = fileSize / kMegabyte * 4 + 4;
        QImageReader::setAllocationLimit(static_cast<int>(std::clamp<qint64>(needed, saved_, INT_MAX)));
    }
    ~AllocationLimitForFile() { QImageReader::setAllocationLimit(saved_); }
    AllocationLimitForFile(const AllocationLimitForFile&) = delete;
    AllocationLimitForFile& operator=(const AllocationLimitForFile&) = delete;

private:
    int saved_;
};

// A file's path, size and time: what changes when it is another picture.
QString FileStamp(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return {};
    return QStringLiteral("%1|%2|%3")
        .arg(info.absoluteFilePath())
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch());
}

QImage LoadPicture(const QString& path)
{
    if (path.isEmpty())
        return {};
    // Only plain files with contents: reading a device, a pipe or a file of
    // /proc (whose size reads 0) may never return.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() == 0)
        return {};
    const AllocationLimitForFile limit(info.size());
    QImageReader reader(path);
    return reader.read();
}

}  // namespace

QStringList OpenFileTypes()
{
    return {QStringLiteral("Pictures (*.bmp *.png *.jpg *.jpeg)"), QStringLiteral("Bitmaps (*.bmp)"),
            QStringLiteral("All (*.*)")};
}

PicturePreviewArea::PicturePreviewArea(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    const int side = fontMetrics().height() * kPreviewLines;
    setMinimumSize(side, side);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PicturePreviewArea::setImage(const QImage& image)
{
    image_ = image;
    update();
}

QRect PicturePreviewArea::pictureRect() const
{
    const QRect space = contentsRect().adjusted(2, 2, -2, -2);
    if (image_.isNull() || space.isEmpty())
        return {};
    QSize size = image_.size();
    if (size.width() > space.width() || size.height() > space.height())
        size.scale(space.size(), Qt::KeepAspectRatio);
    QRect place(QPoint(0, 0), size);
    place.moveCenter(space.center());
    return place;
}

void PicturePreviewArea::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    if (image_.isNull()) {
        painter.drawText(contentsRect(), Qt::AlignCenter, kNoPictureArea);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(), image_);
}

void PicturePreviewArea::mouseDoubleClickEvent(QMouseEvent* event)
{
    QFrame::mouseDoubleClickEvent(event);
    emit doubleClicked();
}

PicturePreviewWindow::PicturePreviewWindow(const QImage& image, QWidget* parent)
    : QDialog(parent), image_(image)
{
    setWindowTitle(kPreviewTitle);
    setAttribute(Qt::WA_OpaquePaintEvent);
    QSize size = image_.size();
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize() * 9 / 10);
    resize(size.expandedTo(QSize(1, 1)));
}

void PicturePreviewWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), image_);
}

OpenPictureDialog::OpenPictureDialog(QWidget* parent, const QStringList& filters)
    : QDialog(parent),
      files_(new QFileDialog(this, QString(), QDir::currentPath())),
      pictureLabel_(new QLabel(kNoPictureLabel, this)),
      previewButton_(new QToolButton(this)),
      area_(new PicturePreviewArea(this))
{
    setSizeGripEnabled(true);

    // Qt's own file dialog, placed inside this one as a plain widget.
    files_->setWindowFlags(Qt::Widget);
    PrepareFileList(files_);
    files_->setAcceptMode(QFileDialog::AcceptOpen);
    files_->setFileMode(QFileDialog::AnyFile);
    files_->setNameFilters(filters);
    files_->setSizeGripEnabled(false);
    connect(files_, &QFileDialog::finished, this, &QDialog::done);
    connect(files_, &QFileDialog::currentChanged, this, &OpenPictureDialog::ShowPreviewOf);
    // The list's selection signal does not follow a typed name.
    if (auto* nameEdit = files_->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        connect(nameEdit, &QLineEdit::textChanged, this, &OpenPictureDialog::ShowTypedName);
    if (auto* types = files_->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
        connect(types, &QComboBox::textActivated, this, &OpenPictureDialog::UseFilePatterns);

    previewButton_->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    previewButton_->setToolTip(kPreviewHint);
    previewButton_->setAutoRaise(true);
    previewButton_->setEnabled(false);
    connect(previewButton_, &QToolButton::clicked, this, &OpenPictureDialog::OpenPreviewWindow);
    connect(area_, &PicturePreviewArea::doubleClicked, this, &OpenPictureDialog::OpenPreviewWindow);

    auto* heading = new QHBoxLayout;
    heading->addWidget(pictureLabel_, 1);
    heading->addWidget(previewButton_);
    auto* pane = new QVBoxLayout;
    pane->setContentsMargins(0, 8, 0, 8);
    pane->addLayout(heading);
    pane->addWidget(area_, 1);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->addWidget(files_, 1);
    layout->addLayout(pane);
    const QMargins margins = layout->contentsMargins();
    ResizeOnScreen(this, {FileListWidth(files_) + layout->spacing() + area_->minimumWidth() +
                              margins.left() + margins.right(),
                          std::max(sizeHint().height(), fontMetrics().height() * kDialogLines)});
}

bool OpenPictureDialog::Execute()
{
    if (fileName_.isEmpty())
        files_->setDirectory(QDir::currentPath());
    else
        files_->selectFile(fileName_);
    files_->show();
    ShowPreviewOf(fileName_);
    if (exec() != QDialog::Accepted || files_->selectedFiles().isEmpty())
        return false;
    fileName_ = files_->selectedFiles().constFirst();
    EnterFolderOf(fileName_);
    return true;
}

void OpenPictureDialog::ShowPreviewOf(const QString& path)
{
    // The typed name and the list's selection often name the same file one
    // after the other: a large picture is read once.
    const QString stamp = FileStamp(path);
    if (!stamp.isEmpty() && stamp == shownStamp_)
        return;
    shownStamp_ = stamp;
    const QImage image = LoadPicture(path);
    area_->setImage(image);
    previewButton_->setEnabled(!image.isNull());
    pictureLabel_->setText(image.isNull()
                               ? kNoPictureLabel
                               : QString::asprintf(" (%dx%d)", image.width(), image.height()));
}

void OpenPictureDialog::ShowTypedName(const QString& text)
{
    ShowPreviewOf(text.isEmpty() ? QString() : files_->directory().absoluteFilePath(text));
}

void OpenPictureDialog::UseFilePatterns(const QString& filter)
{
    // "*.*" means every file, as it does on the system the filter texts come
    // from; Qt would hide the names without a dot.
    if (FilterPatterns(filter) != QStringList{QStringLiteral("*.*")})
        return;
    if (auto* model = files_->findChild<QFileSystemModel*>())
        model->setNameFilters({QStringLiteral("*")});
}

void OpenPictureDialog::OpenPreviewWindow()
{
    if (area_->image().isNull())
        return;
    PicturePreviewWindow window(area_->image(), this);
    window.exec();
}
