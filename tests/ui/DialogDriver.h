// Drives a modal dialog from inside its modal loop. `open` shows the dialog
// modally and returns when it closes; `drive` gets the dialog once its loop
// runs and the window is active. A safety timer rejects a dialog that a
// failed check left open, so a failing test cannot hang.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <functional>

// Returns whether `drive` ran, that is whether a modal dialog was open.
inline bool DriveModal(const std::function<void()>& open,
                       const std::function<void(QDialog*)>& drive)
{
    bool driven = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        driven = true;
        QPointer<QDialog> guard(dialog);
        QVERIFY2(QTest::qWaitForWindowActive(dialog), "the dialog did not become active");
        drive(dialog);
        if (QTest::currentTestFailed() && guard && guard->isVisible())
            guard->reject();
    });
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] {
        while (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    safety.start(15000);
    open();
    return driven;
}
