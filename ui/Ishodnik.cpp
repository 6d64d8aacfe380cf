/*
 * Runs the main window: it builds the menu, the bands, the picture area and the status bar, and
 * turns commands into file choices, builds and saves. Menu items and tool buttons end in the same
 * handlers, which share SourceFileName, BackgroundFileName and DepthCoefficient; CreatStereo
 * gathers these into the settings of a build. It passes the window along too, whose methods move
 * the gauge, show the picture and the build time, and enable saving. Transform stays disabled
 * until a source and a background are chosen, Save until EnableSave is called.
 */
#include "Ishodnik.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <climits>

#include "About.h"
#include "CSpinEdit.h"
#include "ControlBar.h"
#include "Gauge.h"
#include "Glyphs.h"
#include "OpenPictureDialog.h"
#include "ParametrForm.h"
#include "PictureImage.h"
#include "SavePictureDialog.h"
#include "StatusPanelBar.h"
#include "CurrentDirectory.h"
#include "depth_coefficient.h"
#include "error.h"
#include "formats/image.h"
#include "front/picture.h"
#include "io/input_file.h"
#include "version.h"

TMainForm* MainForm = nullptr;

namespace {

const QString kTitle = QString::fromUtf8(quovist::kProgramTitle);

const QString kModeWaiting = QStringLiteral("Режим: ожидание...");
const QString kModeCreating = QStringLiteral("Режим: создание...");
const QString kModeReady = QStringLiteral("Режим: готово!");
// Ends in a space because ShowBuildTime appends the number directly.
const QString kBuildTimeCaption = QStringLiteral("Время создания стереограммы: ");

const QString kOpenSourceTitle = QStringLiteral("Открыть \"исходный\" объём...");
const QString kOpenBackgroundTitle = QStringLiteral("Открыть Background...");
const QString kSaveTitle = QStringLiteral("Сохранить стереограмму");
const QStringList kSaveFilters = {QStringLiteral("BitMap (*.bmp)")};

// These names are relative, so they resolve in the process's current folder, which OpenNamedFiles
// moves to that of the source.
const QString kExampleSource = QStringLiteral("Ishod.bmp");
const QString kExampleBackground = QStringLiteral("Bcgrnd.bmp");
const QString kExampleResult = QStringLiteral("Example.bmp");

constexpr QSize kClientSize{688, 434};
constexpr QPoint kPlace{245, 198};
constexpr QSize kToolButtonSize{23, 22};
constexpr QSize kGlyphSize{16, 16};
constexpr QSize kGaugeSize{151, 22};

// The quovist functions take paths as std::string; encodeName gives the bytes in the encoding Qt
// uses for file names.
std::string FilePath(const QString& name)
{
    return QFile::encodeName(name).toStdString();
}

QFont WindowFont(QFont font)
{
    // Falls back to the desktop's sans-serif face where this one is missing.
    font.setFamilies({QStringLiteral("MS Sans Serif"), font.family()});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

QToolButton* NewToolButton(QToolBar* bar, Glyph glyph, const QString& hint, bool enabled)
{
    auto* button = new QToolButton(bar);
    button->setIcon(GlyphIcon(glyph));
    button->setIconSize(kGlyphSize);
    button->setFixedSize(kToolButtonSize);
    button->setAutoRaise(true);
    // A click leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(hint);
    button->setEnabled(enabled);
    bar->addWidget(button);
    return button;
}

QToolBar* NewToolBar(QWidget* parent, const QString& name)
{
    auto* bar = new QToolBar(name, parent);
    bar->setObjectName(name);
    bar->setIconSize(kGlyphSize);
    return bar;
}

}  // namespace

// Gives seconds with the locale's decimal sign. Fifteen significant digits in the 'g' format keep
// whole milliseconds without trailing zeros: 1500 ms becomes 1.5 and 2000 ms becomes 2 where the
// sign is a point. Without group separators 1234567 ms reads 1234.567.
QString FormatBuildTime(std::chrono::milliseconds elapsed, const QLocale& locale)
{
    QLocale numbers = locale;
    numbers.setNumberOptions(QLocale::OmitGroupSeparator);
    return numbers.toString(static_cast<double>(elapsed.count()) / 1000.0, 'g', 15);
}

// Members are initialised in the order the class declares them, whatever the order here, so
// ToolBar1 and ToolBar2 must be declared ahead of the buttons placed on them. StereoImage and
// Progress are created without a parent and get their owners in the body, from the scroll area and
// the control bar.
TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent),
      MainMenu1(menuBar()),
      N1(nullptr),
      N2(nullptr),
      ControlBar1(new ControlBar(this)),
      ToolBar1(NewToolBar(this, QStringLiteral("ToolBar1"))),
      OpenButton(NewToolButton(ToolBar1, Glyph::Open, QStringLiteral("Открыть"), true)),
      SaveButton(NewToolButton(ToolBar1, Glyph::Save, QStringLiteral("Сохранить"), false)),
      ParameterButton(NewToolButton(ToolBar1, Glyph::Parameters, QStringLiteral("Параметры"), true)),
      ScrollBox1(new QScrollArea(this)),
      StatusBar(new StatusPanelBar(this)),
      StereoImage(new PictureImage),
      N3(nullptr),
      NOpen(nullptr),
      NSave(nullptr),
      N6(nullptr),
      NExit(nullptr),
      NTransform(nullptr),
      N9(nullptr),
      NParameter(nullptr),
      SpeedButton1(NewToolButton(ToolBar1, Glyph::Exit, QStringLiteral("Выход"), true)),
      OpenPicture(nullptr),
      Progress(new Gauge),
      NExample(nullptr),
      SavePicture(nullptr),
      ToolBar2(NewToolBar(this, QStringLiteral("ToolBar2"))),
      TransformButton(NewToolButton(ToolBar2, Glyph::Transform, QStringLiteral("Трансформирование"), false)),
      ExampleButton(NewToolButton(ToolBar2, Glyph::Example, QStringLiteral("Пример..."), true)),
      DepthCoefficient(quovist::kDefaultDepthCoefficient)
{
    setWindowTitle(kTitle);
    setWindowIcon(FlaskIcon());
    setFont(WindowFont(font()));
    // Every control without a hint of its own shows the window's: Qt passes
    // an unanswered tool-tip request on to the parent.
    setToolTip(kTitle);

    BuildMenu();
    BuildControlBar();

    ScrollBox1->setWidget(StereoImage);
    // The picture widget keeps its own size and the area scrolls over it, instead of stretching it
    // to the window.
    ScrollBox1->setWidgetResizable(false);
    ScrollBox1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setCentralWidget(ScrollBox1);

    StatusBar->setPanelText(0, kModeWaiting);
    StatusBar->setPanelText(1, kBuildTimeCaption);
    setStatusBar(StatusBar);

    Connect(OpenButton, &TMainForm::OpenButtonClick);
    Connect(SaveButton, &TMainForm::SaveButtonClick);
    Connect(ParameterButton, &TMainForm::ParameterButtonClick);
    Connect(SpeedButton1, &TMainForm::SpeedButton1Click);
    Connect(TransformButton, &TMainForm::TransformButtonClick);
    Connect(ExampleButton, &TMainForm::ExampleButtonClick);

    move(kPlace);
    // A main window's size includes its menu bar, so the bar's height is added to leave 434 pixels
    // below it. The hint depends on the font and the entries, so this comes after setFont and
    // BuildMenu.
    resize(kClientSize.width(), kClientSize.height() + MainMenu1->sizeHint().height());
}

TMainForm::~TMainForm() = default;

// Items that must wait for files or a picture start disabled, in step with their tool buttons;
// whatever enables one has to enable the other.
void TMainForm::BuildMenu()
{
    // The window keeps its own menu bar, where the "?" entry is a command.
    MainMenu1->setNativeMenuBar(false);
    N1 = MainMenu1->addMenu(QStringLiteral("Файл"));
    NOpen = N1->addAction(QStringLiteral("Открыть"));
    NSave = N1->addAction(QStringLiteral("Сохранить"));
    NSave->setEnabled(false);
    N6 = N1->addSeparator();
    NExit = N1->addAction(QStringLiteral("Выход"));

    N2 = MainMenu1->addMenu(QStringLiteral("Стереограмма"));
    NTransform = N2->addAction(QStringLiteral("Трансформировать"));
    NTransform->setEnabled(false);
    NExample = N2->addAction(QStringLiteral("Пример"));
    N9 = N2->addSeparator();
    NParameter = N2->addAction(QStringLiteral("Параметры"));

    N3 = MainMenu1->addAction(QStringLiteral("?"));

    Connect(NOpen, &TMainForm::NOpenClick);
    Connect(NSave, &TMainForm::NSaveClick);
    Connect(NExit, &TMainForm::NExitClick);
    Connect(NTransform, &TMainForm::NTransformClick);
    Connect(NExample, &TMainForm::NExampleClick);
    Connect(NParameter, &TMainForm::NParameterClick);
    Connect(N3, &TMainForm::N3Click);
}

void TMainForm::BuildControlBar()
{
    Progress->setFixedSize(kGaugeSize);
    ControlBar1->AddBand(ToolBar1);
    ControlBar1->AddBand(ToolBar2);
    ControlBar1->AddBand(Progress, QStringLiteral("ProgressBand"));
}

// Commands run from the event queue, once the menu or the button has
// finished with the click: a build then never runs inside a half-closed
// menu, and a failure unwinds through no widget's own event handling.
void TMainForm::Connect(QAction* item, void (TMainForm::*handler)(QObject*))
{
    // With the window as context, Qt drops the connection, and calls still queued, when the window
    // is destroyed. The item is captured to serve as the handler's Sender.
    connect(item, &QAction::triggered, this, [this, item, handler] { (this->*handler)(item); },
            Qt::QueuedConnection);
}

void TMainForm::Connect(QToolButton* button, void (TMainForm::*handler)(QObject*))
{
    connect(button, &QToolButton::clicked, this, [this, button, handler] { (this->*handler)(button); },
            Qt::QueuedConnection);
}

// The settings hold their own copies of the paths and the coefficient, taken at the moment of the
// call.
void TMainForm::CreatStereo()
{
    const quovist::RunSettings settings{FilePath(SourceFileName), FilePath(BackgroundFileName),
                                        DepthCoefficient};
    quovist::CreateStereogram(settings, *this);
}

// The first name becomes the source, the second the background, and the rest are only reported.
// For a, b and c, paths holds a and b, lastOpened_ is b and leftOut holds c. A single name leaves
// the background and the state of Transform as they were.
void TMainForm::OpenNamedFiles(const QStringList& names)
{
    if (names.isEmpty())
        return;
    // Taken whole before the working folder moves, as the dialogs return them.
    QStringList paths;
    for (const QString& name : names.mid(0, 2))
        paths.append(QDir::cleanPath(QFileInfo(name).absoluteFilePath()));
    SourceFileName = paths[0];
    lastOpened_ = paths.back();
    // The dialog exists only after the first NOpenClick; until then lastOpened_ keeps the name,
    // and NOpenClick hands it over on creation.
    if (OpenPicture)
        OpenPicture->setFileName(lastOpened_);
    if (paths.size() == 2) {
        BackgroundFileName = paths[1];
        TransformButton->setEnabled(true);
        NTransform->setEnabled(true);
    }
    EnterFolderOf(SourceFileName);
    StatusBar->setPanelText(0, kModeWaiting);

    // The files are read as Transform will read them, only as far as their
    // headers; a failure escapes to the error box.
    const QStringList leftOut = names.mid(2);
    // Runs once control is back in the event loop, after this function has returned, so both lists
    // are captured by value. An exception from the loop ends the lambda before the message about
    // left-out names.
    QTimer::singleShot(0, this, [paths, leftOut] {
        for (const QString& path : paths)
            quovist::OpenImage(quovist::OpenInputFile(FilePath(path)));
        if (!leftOut.isEmpty())
            throw quovist::Error("Only a source and a background can be opened; left alone: " +
                                 FilePath(leftOut.join(QStringLiteral(", "))));
    });
}

// Row counts beyond INT_MAX are capped before the cast, which could otherwise turn them negative.
// Zero rows leave the previous maximum in place, since the gauge ignores a maximum not above its
// minimum.
void TMainForm::SetProgressMaximum(std::uint32_t rows)
{
    Progress->setMaxValue(static_cast<int>(std::min<std::uint32_t>(rows, INT_MAX)));
}

// The gauge clamps the position, so extra calls stay at the maximum. With 1000 rows only every
// tenth call moves the percentage and repaints.
void TMainForm::AdvanceProgress()
{
    Progress->setProgress(Progress->progress() + 1);
}

// What is stored here is what NSaveClick and NExampleClick later write to disk.
void TMainForm::ShowPicture(quovist::Picture picture)
{
    StereoImage->setPicture(std::move(picture));
}

void TMainForm::ResetProgress()
{
    Progress->setProgress(0);
}

void TMainForm::ShowBuildTime(std::chrono::milliseconds elapsed)
{
    StatusBar->setPanelText(1, kBuildTimeCaption + FormatBuildTime(elapsed, QLocale()));
}

void TMainForm::EnableSave()
{
    SaveButton->setEnabled(true);
    NSave->setEnabled(true);
}

// One dialog, made on first use and kept, is run twice: for the source, then for the background.
// Cancelling the first round changes nothing; cancelling the second keeps the new source beside
// the earlier background.
void TMainForm::NOpenClick(QObject*)
{
    if (!OpenPicture) {
        OpenPicture = new OpenPictureDialog(this, OpenFileTypes());
        OpenPicture->setFileName(lastOpened_);
    }
    OpenPicture->setWindowTitle(kOpenSourceTitle);
    if (!OpenPicture->Execute())
        return;
    SourceFileName = OpenPicture->fileName();
    OpenPicture->setWindowTitle(kOpenBackgroundTitle);
    if (!OpenPicture->Execute())
        return;
    BackgroundFileName = OpenPicture->fileName();
    TransformButton->setEnabled(true);
    NTransform->setEnabled(true);
    StatusBar->setPanelText(0, kModeWaiting);
}

void TMainForm::NSaveClick(QObject*)
{
    if (!SavePicture)
        SavePicture = new SavePictureDialog(this, kSaveTitle, kSaveFilters);
    if (!SavePicture->Execute())
        return;
    // The qualifier is needed: inside the class, plain SavePicture names the dialog member.
    quovist::SavePicture(FilePath(SavePicture->fileName()), StereoImage->picture());
    StatusBar->setPanelText(0, kModeWaiting);
}

void TMainForm::NExitClick(QObject*)
{
    close();
}

void TMainForm::NTransformClick(QObject*)
{
    StatusBar->setPanelText(0, kModeCreating);
    // The build holds the event loop: the new mode must reach the screen first.
    StatusBar->repaint();
    CreatStereo();
    // Reached only when CreatStereo returns, so an exception from the build never leads to the
    // ready text.
    StatusBar->setPanelText(0, kModeReady);
}

// Replaces the chosen files for good: a later Transform builds from the example names until others
// are opened. The result is saved only if the build did not throw.
void TMainForm::NExampleClick(QObject* Sender)
{
    SourceFileName = kExampleSource;
    BackgroundFileName = kExampleBackground;
    NTransformClick(Sender);
    quovist::SavePicture(FilePath(kExampleResult), StereoImage->picture());
}

void TMainForm::NParameterClick(QObject*)
{
    StatusBar->setPanelText(0, kModeWaiting);
    // The form is made anew for each use and deleted afterwards, so the pointer is non-null only
    // meanwhile. The current coefficient must be entered before exec, which returns only when the
    // form closes.
    ParameterForm = new TParameterForm(this);
    ParameterForm->InputDepth->setValue(DepthCoefficient);
    ParameterForm->exec();  // OK stores the coefficient itself
    delete ParameterForm;
    ParameterForm = nullptr;
}

void TMainForm::N3Click(QObject*)
{
    AboutForm = new TAboutForm(this);
    AboutForm->exec();
    delete AboutForm;
    AboutForm = nullptr;
}

// The button handlers only forward to the menu handlers, so a change made there serves both.
void TMainForm::OpenButtonClick(QObject* Sender)
{
    NOpenClick(Sender);
}

void TMainForm::SaveButtonClick(QObject* Sender)
{
    NSaveClick(Sender);
}

void TMainForm::ParameterButtonClick(QObject* Sender)
{
    NParameterClick(Sender);
}

void TMainForm::SpeedButton1Click(QObject* Sender)
{
    NExitClick(Sender);
}

void TMainForm::TransformButtonClick(QObject* Sender)
{
    NTransformClick(Sender);
}

void TMainForm::ExampleButtonClick(QObject* Sender)
{
    NExampleClick(Sender);
}
