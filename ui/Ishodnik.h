// The main window: menu, tool bars, progress gauge, picture view and status
// bar; the working state (the two input paths and the depth coefficient);
// the commands; and the generation run that the Transform command starts.
#pragma once

#include <QMainWindow>
#include <QString>
#include <chrono>

#include "front/window_run.h"

class ControlBar;
class Gauge;
class OpenPictureDialog;
class PictureImage;
class QAction;
class QLocale;
class QMenu;
class QMenuBar;
class QScrollArea;
class QToolBar;
class QToolButton;
class SavePictureDialog;
class StatusPanelBar;

class TMainForm : public QMainWindow, public quovist::RunObserver {
    Q_OBJECT

public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    QMenuBar* MainMenu1;
    QMenu* N1;
    QMenu* N2;
    ControlBar* ControlBar1;
    QToolBar* ToolBar1;
    QToolButton* OpenButton;
    QToolButton* SaveButton;
    QToolButton* ParameterButton;
    QScrollArea* ScrollBox1;
    StatusPanelBar* StatusBar;
    PictureImage* StereoImage;
    QAction* N3;
    QAction* NOpen;
    QAction* NSave;
    QAction* N6;
    QAction* NExit;
    QAction* NTransform;
    QAction* N9;
    QAction* NParameter;
    QToolButton* SpeedButton1;
    OpenPictureDialog* OpenPicture;  // built by the first Open, kept for the next ones
    Gauge* Progress;
    QAction* NExample;
    SavePictureDialog* SavePicture;  // built by the first Save
    QToolBar* ToolBar2;
    QToolButton* TransformButton;
    QToolButton* ExampleButton;

    // The working state. The paths are as the dialogs returned them or as
    // Example set them; a relative one is looked up in the current directory.
    QString SourceFileName;
    QString BackgroundFileName;
    int DepthCoefficient;  // 6 to 16; written by the parameter dialog

    // Builds the stereogram of the two files with the coefficient and shows
    // it. Throws quovist::Error.
    void CreatStereo();

    // The files named on the command line, `quovist [SOURCE [BACKGROUND]]`:
    // taken as if chosen in the open dialogs (the working folder becomes the
    // source's). A file that cannot be opened, and names beyond the second,
    // are reported in the error box once the event loop runs.
    void OpenNamedFiles(const QStringList& names);

    // The commands. A tool button's handler only calls its menu item's.
    void NOpenClick(QObject* Sender);
    void NSaveClick(QObject* Sender);
    void NExitClick(QObject* Sender);
    void NTransformClick(QObject* Sender);
    void NExampleClick(QObject* Sender);
    void NParameterClick(QObject* Sender);
    void N3Click(QObject* Sender);
    void OpenButtonClick(QObject* Sender);
    void SaveButtonClick(QObject* Sender);
    void ParameterButtonClick(QObject* Sender);
    void SpeedButton1Click(QObject* Sender);
    void TransformButtonClick(QObject* Sender);
    void ExampleButtonClick(QObject* Sender);

    // What the generation run does to the window, in the order it does it.
    void SetProgressMaximum(std::uint32_t rows) override;
    void AdvanceProgress() override;
    void ShowPicture(quovist::Picture picture) override;
    void ResetProgress() override;
    void ShowBuildTime(std::chrono::milliseconds elapsed) override;
    void EnableSave() override;

private:
    void BuildMenu();
    void BuildControlBar();
    void Connect(QAction* item, void (TMainForm::*handler)(QObject*));
    void Connect(QToolButton* button, void (TMainForm::*handler)(QObject*));

    QString lastOpened_;  // a named file, for the open dialog built later
};

extern TMainForm* MainForm;

// The build time as panel 1 shows it: seconds in the general format, up to
// 15 significant digits, with the locale's decimal separator.
QString FormatBuildTime(std::chrono::milliseconds elapsed, const QLocale& locale);
