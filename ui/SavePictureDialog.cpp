#include "SavePictureDialog.h"

#include "CurrentDirectory.h"

SavePictureDialog::SavePictureDialog(QWidget* parent, const QString& title,
                                     const QStringList& filters)
    : QFileDialog(parent, title)
{
    // Qt's own dialog everywhere, so that it behaves alike on every desktop.
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::DontConfirmOverwrite);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setDefaultSuffix(QString());
    setNameFilters(filters);
}

bool SavePictureDialog::Execute()
{
    if (fileName_.isEmpty())
        setDirectory(QDir::currentPath());
    else
        selectFile(fileName_);
    if (exec() != QDialog::Accepted || selectedFiles().isEmpty())
        return false;
    fileName_ = selectedFiles().constFirst();
    EnterFolderOf(fileName_);
    return true;
}
