// The save dialog: a file dialog that asks no question before replacing a
// file, adds no extension to the typed name, starts each display with the
// last path saved and leaves the process in the chosen file's folder.
#pragma once

#include <QFileDialog>

class SavePictureDialog : public QFileDialog {
    Q_OBJECT

public:
    SavePictureDialog(QWidget* parent, const QString& title, const QStringList& filters);

    // Shows the dialog modally; true when a name was chosen.
    bool Execute();
    // The path last chosen, exactly as typed apart from its folder.
    QString fileName() const { return fileName_; }

private:
    QString fileName_;
};
