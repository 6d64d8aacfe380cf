#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

// The file dialogs leave the process in the folder of the file last chosen,
// so that relative names (the Example command's files) are looked up there.
inline void EnterFolderOf(const QString& chosenPath)
{
    QDir::setCurrent(QFileInfo(chosenPath).absolutePath());
}
