/*
 * An event filter on the whole application sees the Show event of each modal window, takes the
 * next queued step and posts it, so that the step runs inside that window's event loop while the
 * command that opened it still waits. Once the watchdog has fired, no further step is taken and a
 * repeating timer closes the active modal window until none is left. The functions at the end are
 * building blocks for steps and work on the line edit of Qt's own file dialog.
 */
#include "ModalDriver.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

ModalDriver::ModalDriver(std::chrono::milliseconds timeout)
{
    qApp->installEventFilter(this);
    watchdog_.setSingleShot(true);
    watchdog_.setInterval(timeout);
    connect(&watchdog_, &QTimer::timeout, this, [this] {
        timedOut_ = true;
        closer_.start();
    });
    // Repeats, because closing one window may uncover another or let the command open its next
    // one.
    closer_.setInterval(20);
    connect(&closer_, &QTimer::timeout, this, &ModalDriver::CloseOpenModals);
    watchdog_.start();
}

ModalDriver::~ModalDriver()
{
    qApp->removeEventFilter(this);
}

ModalDriver& ModalDriver::Then(Step step)
{
    steps_.push_back(std::move(step));
    return *this;
}

bool ModalDriver::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow() || !widget->isModal())
        return false;
    titles_.append(widget->windowTitle());
    // Guards the posted calls below: the window may be destroyed before they run.
    QPointer<QWidget> modal(widget);
    if (steps_.empty() || timedOut_) {
        QString what = widget->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(widget))
            what += ": " + box->text();
        unexpected_.append(what);
        QTimer::singleShot(0, this, [modal] {
            if (modal)
                modal->close();
        });
        return false;
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    // Once the window's own event loop runs.
    QTimer::singleShot(0, this, [modal, step = std::move(step)] {
        if (modal)
            step(modal);
    });
    return false;
}

void ModalDriver::CloseOpenModals()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
        closer_.stop();
        return;
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
}

QLineEdit* FileNameEdit(QWidget* modal)
{
    // `modal` may be the file dialog or merely contain it; the field is found by the object name
    // Qt's widget dialog gives it.
    auto* files = qobject_cast<QFileDialog*>(modal);
    if (!files)
        files = modal->findChild<QFileDialog*>();
    return files ? files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
}

void ChooseFile(QWidget* modal, const QString& path)
{
    QLineEdit* edit = FileNameEdit(modal);
    STEP_VERIFY(edit != nullptr);
    if (!edit)
        return;
    edit->setText(path);
    QTest::keyClick(edit, Qt::Key_Return);
}

void ConfirmName(QWidget* modal)
{
    QLineEdit* edit = FileNameEdit(modal);
    STEP_VERIFY(edit != nullptr);
    if (edit)
        QTest::keyClick(edit, Qt::Key_Return);
}

void CancelDialog(QWidget* modal)
{
    QLineEdit* edit = FileNameEdit(modal);
    QTest::keyClick(edit ? static_cast<QWidget*>(edit) : modal, Qt::Key_Escape);
}

bool WaitUntilActive(QWidget* modal)
{
    return QTest::qWaitFor([modal] { return QApplication::activeWindow() == modal; });
}
