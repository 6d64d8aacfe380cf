// The application object: its title, and the one place where a failure that
// escapes a command is caught and shown to the user.
#pragma once

#include <QApplication>
#include <QFontMetrics>
#include <QLocale>
#include <QString>
#include <exception>

class QTranslator;

class QuovistApplication : public QApplication {
    Q_OBJECT

public:
    QuovistApplication(int& argc, char** argv);

    // Names the program on the task bar and captions its message boxes.
    // Deliberately not Qt's application display name: Qt would append that
    // to every other window's title on X11, and the dialogs' titles are
    // meant to read exactly as set.
    void setTitle(const QString& title) { title_ = title; }
    QString title() const { return title_; }

    // Delivers events as QApplication does; an exception that escapes the
    // receiver is shown in the error box and the event loop goes on.
    bool notify(QObject* receiver, QEvent* event) override;

    // The modal error box: captioned with the title, stop icon, OK button.
    void ShowException(const QString& message);

private:
    QString title_;
};

// The error box's text: the message, with a full stop added when its last
// character comes after '.' in the character table.
QString WithFullStop(const QString& message);

// The lines the error box shows `text` in. Words go together up to
// `softWidth` pixels a line, or up to the widest word when that is wider
// (a long file name stays on one line), but never beyond `maxWidth`: a
// longer word is broken after a path separator, and a part still longer
// than a line anywhere. Nothing but the spaces at the breaks is left out.
QStringList WrapErrorText(const QString& text, const QFontMetrics& metrics, int softWidth, int maxWidth);

// Text of an exception's message as the user should read it.
QString ExceptionText(const std::exception& error);

// Loads Qt's own translations (qtbase) for `locale` so that the file dialogs
// and message box buttons speak the user's language. Returns the installed
// translator, owned by `application`, or nullptr when Qt has none for that
// language.
QTranslator* InstallQtTranslations(QCoreApplication& application, const QLocale& locale);
