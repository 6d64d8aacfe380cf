#include "Application.h"

#include <QGridLayout>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStyle>
#include <QTranslator>
#include <exception>

namespace {

// Qt's own file dialog keeps its last folder, history, view and column
// widths in a settings file in the user's folder, reads them when a dialog
// is built and writes them when it goes. The program stores nothing between
// runs, and a remembered folder whose listing hangs would hang every later
// start; so settings live below a device file, where no folder can ever be
// made: nothing is read, nothing is written.
void StoreNoSettings()
{
    const QString nowhere = QStringLiteral("/dev/null/settings");
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, nowhere);
    }
}

// The width at which a window manager's title bar shows `window`'s caption
// whole: the caption in a bold title font a size larger than Qt's, and the
// window menu, minimise, maximise and close buttons, each a square as high as
// a title bar, with such a square's room at either end.
int TitleBarWidth(const QWidget& window)
{
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.25);
    const int bar = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
    return QFontMetrics(font).horizontalAdvance(window.windowTitle()) + 6 * bar;
}

// Qt sizes a message box to its text, and a window manager elides the
// caption of a box as narrow as "Division by zero.".
void WidenForCaption(QMessageBox& box)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    const int width = TitleBarWidth(box);
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(),
                  0, 1, grid->columnCount());
}

}  // namespace

QuovistApplication::QuovistApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    StoreNoSettings();
}

bool QuovistApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(ExceptionText(error));
    } catch (...) {
        ShowException(QStringLiteral("Unexpected failure of an unknown kind"));
    }
    return false;
}

void QuovistApplication::ShowException(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, title_, WithFullStop(message), QMessageBox::Ok,
                    activeWindow());
    WidenForCaption(box);
    box.exec();
}

QString WithFullStop(const QString& message)
{
    if (message.isEmpty() || message.back() <= QLatin1Char('.'))
        return message;
    return message + QLatin1Char('.');
}

QString ExceptionText(const std::exception& error)
{
    // Engine messages carry file paths as the file system spells them.
    return QString::fromLocal8Bit(error.what());
}

QTranslator* InstallQtTranslations(QCoreApplication& application, const QLocale& locale)
{
    auto* translator = new QTranslator(&application);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}
