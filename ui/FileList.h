// What the open and the save dialog share about their file list: it never
// reads a file to show it, and its columns show their texts whole.
#pragma once

#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QSize>

class QFileDialog;
class QWidget;

// Icons and type names from the file name alone. Qt's own provider asks the
// MIME database about the contents of every listed file, on the thread that
// runs the window, so that a folder such as /proc, where reading a file may
// never return, would freeze the window.
class IconsByName final : public QFileIconProvider {
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;

private:
    QMimeDatabase mimeTypes_;
};

// Sets up Qt's own file dialog (not the desktop's) for the program: the file
// list learns about files from their names only, its columns are as wide as
// their texts with the name taking the rest, the side bar shows its entries
// whole, and the name field's completion list is never left open once the
// dialog (or the one it lies in) has closed. Call it once the file dialog
// lies where it is shown.
void PrepareFileList(QFileDialog* dialog);

// The width at which the dialog shows a useful name column beside sizes, the
// bitmap type name and dates of this locale, and its side bar, all whole.
int FileListWidth(const QFileDialog* dialog);

// Resizes a dialog to `wanted`, or to as much of it as the screen holds.
void ResizeOnScreen(QWidget* dialog, QSize wanted);
