// Start-up: the application object, its title, the main window with the
// files named on the command line, and the event loop, which runs until the
// main window closes.

#include <QLocale>
#include <cstdio>
#include <exception>
#include <memory>

#include "Application.h"
#include "Glyphs.h"
#include "Ishodnik.h"
#include "io/memory_budget.h"
#include "version.h"

int main(int argc, char* argv[])
{
    quovist::ShareAllocationArenasUnderALimit();
    std::unique_ptr<QuovistApplication> application;
    try {
        application = std::make_unique<QuovistApplication>(argc, argv);
        application->setTitle(QString::fromUtf8(quovist::kProgramTitle));
        QuovistApplication::setWindowIcon(FlaskIcon());
        InstallQtTranslations(*application, QLocale());

        TMainForm window;
        MainForm = &window;
        window.show();
        // `quovist [SOURCE [BACKGROUND]]`; Qt has taken its own options out.
        window.OpenNamedFiles(QCoreApplication::arguments().mid(1));
        const int status = QuovistApplication::exec();
        MainForm = nullptr;
        return status;
    } catch (const std::exception& error) {
        MainForm = nullptr;
        if (application)
            application->ShowException(ExceptionText(error));
        else
            std::fprintf(stderr, "%s: %s\n", quovist::kProgramTitle, error.what());
    } catch (...) {
        MainForm = nullptr;
        if (application)
            application->ShowException(QStringLiteral("Unexpected failure of an unknown kind"));
    }
    // A start-up that failed is not reported to the caller as a success.
    return 1;
}
