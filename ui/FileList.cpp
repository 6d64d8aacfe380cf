#include "FileList.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QCompleter>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTreeView>
#include <algorithm>

namespace {

// Characters of a file name that the name column shows without scrolling.
constexpr int kNameCharacters = 28;

// One provider for every dialog, never destroyed: a dialog holds it by
// pointer until its last moment.
QAbstractFileIconProvider* SharedIconsByName()
{
    static auto* const provider = new IconsByName;
    return provider;
}

// Keeps the name field's completion list to the time its dialog is shown.
// Qt's completer may open the list when a folder's listing arrives, after
// the dialog has gone, and a list left open takes the next click anywhere
// for itself (to close it): the click is lost.
class CompletionGuard final : public QObject {
public:
    CompletionGuard(QLineEdit* edit, QWidget* list) : QObject(list), edit_(edit), list_(list)
    {
        list->installEventFilter(this);
        edit->window()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == list_ && event->type() == QEvent::Show && !edit_->window()->isVisible())
            QMetaObject::invokeMethod(list_, &QWidget::hide, Qt::QueuedConnection);
        else if (watched == edit_->window() && event->type() == QEvent::Hide)
            list_->hide();
        return false;
    }

private:
    QLineEdit* edit_;
    QWidget* list_;
};

QTreeView* DetailView(const QFileDialog* dialog)
{
    return dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
}

QListView* SideBar(const QFileDialog* dialog)
{
    return dialog->findChild<QListView*>(QStringLiteral("sidebar"));
}

int SideBarWidth(const QListView* sidebar)
{
    return sidebar->sizeHintForColumn(0) + 2 * sidebar->frameWidth() +
           sidebar->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, sidebar) * 2;
}

// The column widths that the detail view's usual texts need, name aside.
int ColumnsWidth(const QTreeView* view)
{
    const QFontMetrics metrics(view->font());
    const QLocale locale = QLocale::system();  // the one the file list writes with
    const int padding = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    const QString samples[] = {
        locale.formattedDataSize(qint64{1023} * 1024 * 1024 + 1013 * 1024),
        QMimeDatabase().mimeTypeForName(QStringLiteral("image/bmp")).comment(),
        locale.toString(QDateTime(QDate(2026, 12, 28), QTime(23, 58)), QLocale::ShortFormat),
    };
    int width = 0;
    for (int column = 1; column <= 3; ++column) {
        const int text = metrics.horizontalAdvance(samples[column - 1]) + padding;
        width += std::max(text, view->header()->sectionSizeHint(column));
    }
    return width;
}

}  // namespace

QIcon IconsByName::icon(const QFileInfo& info) const
{
    if (info.isRoot())
        return icon(Drive);
    if (info.isDir())
        return icon(Folder);
    if (info.isFile()) {
        const QMimeType type = mimeTypes_.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
        QIcon themed = QIcon::fromTheme(type.iconName());
        if (themed.isNull())
            themed = QIcon::fromTheme(type.genericIconName());
        if (!themed.isNull())
            return themed;
    }
    return icon(File);
}

QString IconsByName::type(const QFileInfo& info) const
{
    // Qt's own answer for anything but a plain file reads no contents.
    if (!info.isFile())
        return QFileIconProvider::type(info);
    const QMimeType type = mimeTypes_.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    return type.comment().isEmpty() ? type.name() : type.comment();
}

void PrepareFileList(QFileDialog* dialog)
{
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setIconProvider(SharedIconsByName());
    if (QTreeView* view = DetailView(dialog)) {
        QHeaderView* header = view->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    if (auto* splitter = dialog->findChild<QSplitter*>(QStringLiteral("splitter"))) {
        splitter->setStretchFactor(0, 0);
        splitter->setStretchFactor(1, 1);
    }
    if (QListView* sidebar = SideBar(dialog))
        sidebar->setMinimumWidth(SideBarWidth(sidebar));
    if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        if (QCompleter* completer = edit->completer())
            new CompletionGuard(edit, completer->popup());
    }
}

int FileListWidth(const QFileDialog* dialog)
{
    const QTreeView* view = DetailView(dialog);
    const QListView* sidebar = SideBar(dialog);
    if (!view || !sidebar)
        return dialog->sizeHint().width();
    const QStyle* style = view->style();
    const QFontMetrics metrics(view->font());
    const int name = metrics.averageCharWidth() * kNameCharacters +
                     style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    const int list = name + ColumnsWidth(view) + 2 * view->frameWidth() +
                     style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    int margins = 0;
    if (const QLayout* layout = dialog->layout())
        margins = layout->contentsMargins().left() + layout->contentsMargins().right();
    const int handle = style->pixelMetric(QStyle::PM_SplitterWidth, nullptr, view);
    return margins + SideBarWidth(sidebar) + handle + list;
}

void ResizeOnScreen(QWidget* dialog, QSize wanted)
{
    const QScreen* screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
    if (screen)
        wanted = wanted.boundedTo(screen->availableSize());
    dialog->resize(wanted);
}
