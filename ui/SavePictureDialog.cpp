/*
 * Sets up the file dialog once, in the constructor; each run then starts from the stored path and
 * replaces it only when a choice is accepted.
 */
#include "SavePictureDialog.h"

#include <algorithm>

#include "CurrentDirectory.h"
#include "FileList.h"

SavePictureDialog::SavePictureDialog(QWidget* parent, const QString& title,
                                     const QStringList& filters)
    : QFileDialog(parent, title, QDir::currentPath())
{
    // Qt's own dialog everywhere, so that it behaves alike on every desktop.
    PrepareFileList(this);
    setOption(QFileDialog::DontConfirmOverwrite);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setDefaultSuffix(QString());
    setNameFilters(filters);
    ResizeOnScreen(this, {std::max(width(), FileListWidth(this)), height()});
}

bool SavePictureDialog::Execute()
{
    if (fileName_.isEmpty())
        setDirectory(QDir::currentPath());
    else
        selectFile(fileName_);
    // Cancelling returns before the stored path is touched, so the next display still starts from
    // the earlier choice.
    if (exec() != QDialog::Accepted || selectedFiles().isEmpty())
        return false;
    fileName_ = selectedFiles().constFirst();
    EnterFolderOf(fileName_);
    return true;
}
