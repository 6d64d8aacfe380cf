#include "Application.h"

#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>
#include <exception>

QuovistApplication::QuovistApplication(int& argc, char** argv) : QApplication(argc, argv) {}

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
