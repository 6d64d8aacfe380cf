// The open dialog with a picture preview: Qt's file dialog with a pane
// beside it that shows the selected picture, its size, and a button that
// opens it in a window of its own.
//
// Like the save dialog, it accepts a name of a file that does not exist,
// starts each display with the last chosen path and leaves the process in the
// chosen file's folder.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QImage>

class QFileDialog;
class QLabel;
class QToolButton;

// The file types the open dialogs offer, first every picture the program
// reads, then bitmaps alone and every file.
QStringList OpenFileTypes();

// Draws a picture at its natural size, centred, or scaled down to fit with
// its proportions kept; "(None)" when there is none.
class PicturePreviewArea : public QFrame {
    Q_OBJECT

public:
    explicit PicturePreviewArea(QWidget* parent = nullptr);

    const QImage& image() const { return image_; }
    void setImage(const QImage& image);
    // Where the picture is drawn, in the area's coordinates.
    QRect pictureRect() const;

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QImage image_;
};

// The modal "Preview" window: the picture at its natural size, stretched to
// the window when the user resizes it. Escape closes it.
class PicturePreviewWindow : public QDialog {
    Q_OBJECT

public:
    PicturePreviewWindow(const QImage& image, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

class OpenPictureDialog : public QDialog {
    Q_OBJECT

public:
    // `filters` as Qt writes them: "Bitmaps (*.bmp)".
    OpenPictureDialog(QWidget* parent, const QStringList& filters);

    // Shows the dialog modally; true when a name was chosen.
    bool Execute();
    // The path last chosen; the next display starts with it.
    QString fileName() const { return fileName_; }
    void setFileName(const QString& path) { fileName_ = path; }

    QFileDialog* fileDialog() const { return files_; }
    QLabel* pictureLabel() const { return pictureLabel_; }
    QToolButton* previewButton() const { return previewButton_; }
    PicturePreviewArea* previewArea() const { return area_; }

    void OpenPreviewWindow();

private:
    void ShowPreviewOf(const QString& path);
    void ShowTypedName(const QString& text);
    void UseFilePatterns(const QString& filter);

    QFileDialog* files_;
    QLabel* pictureLabel_;
    QToolButton* previewButton_;
    PicturePreviewArea* area_;
    QString fileName_;
    QString shownStamp_;  // of the file the pane shows
};
