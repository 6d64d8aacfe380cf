// Both dialogs as the main window sees them: opened from its menu bar or tool
// button, they hold the window's input until they close, and About leaves
// the window exactly as it was.
#include <QAction>
#include <QMenuBar>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <memory>

#include "Gauge.h"
#include "Fixtures.h"
#include "Ishodnik.h"
#include "ModalDriver.h"
#include "StatusPanelBar.h"
#include "TestMain.h"

namespace {

// Everything of the window that a command could change.
QStringList WindowState(const TMainForm& window)
{
    const auto flag = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
    return {window.StatusBar->panelText(0),
            window.StatusBar->panelText(1),
            window.SourceFileName,
            window.BackgroundFileName,
            QString::number(window.DepthCoefficient),
            flag(window.NTransform->isEnabled()) + flag(window.TransformButton->isEnabled()),
            flag(window.NSave->isEnabled()) + flag(window.SaveButton->isEnabled()),
            QString::number(window.Progress->progress()),
            QStringLiteral("%1,%2 %3x%4")
                .arg(window.x())
                .arg(window.y())
                .arg(window.width())
                .arg(window.height())};
}

}  // namespace

class DialogsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TMainForm> Window;

    // Clicks the window as the window system would deliver it, so that a
    // modal dialog can hold the click back.
    void clickThroughWindowSystem(const QString& target)
    {
        QPoint at;
        if (target == "?") {
            at = Window->MainMenu1->mapTo(
                Window.get(), Window->MainMenu1->actionGeometry(Window->N3).center());
        } else {
            at = Window->ParameterButton->mapTo(Window.get(),
                                                Window->ParameterButton->rect().center());
        }
        QTest::mouseClick(Window->windowHandle(), Qt::LeftButton, {}, at);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }

private slots:
    void init()
    {
        Window = ShowMainForm();
        QVERIFY(QTest::qWaitForWindowActive(Window.get()));
    }
    void cleanup()
    {
        CloseMainForm(Window);
    }

    void windowTakesNoInputWhileOpen_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QString>("title");
        QTest::newRow("Parameters tool button") << "Parameters" << "Параметры...";
        QTest::newRow("? menu entry") << "?" << "О программе...";
    }
    void windowTakesNoInputWhileOpen()
    {
        QFETCH(QString, opener);
        QFETCH(QString, title);
        Window->StatusBar->setPanelText(0, QStringLiteral("Режим: ожидание..."));
        const QStringList before = WindowState(*Window);
        ModalDriver driver;
        driver.Then([this](QWidget* modal) {
            // Either click, were it let through, would open a second dialog,
            // which the driver would report as unexpected.
            clickThroughWindowSystem("Parameters");
            clickThroughWindowSystem("?");
            STEP_VERIFY(QApplication::activeModalWidget() == modal);
            STEP_VERIFY(modal->isVisible());
            modal->close();
        });
        clickThroughWindowSystem(opener);
        VERIFY_DRIVER(driver);
        QCOMPARE(driver.titles(), QStringList{title});
        QCOMPARE(WindowState(*Window), before);
    }

    void aboutLeavesTheWindowAsItWas()
    {
        Window->SourceFileName = QStringLiteral("depth.bmp");
        Window->BackgroundFileName = QStringLiteral("pattern.bmp");
        Window->DepthCoefficient = 13;
        Window->StatusBar->setPanelText(0, QStringLiteral("Режим: готово!"));
        const QStringList before = WindowState(*Window);
        ModalDriver driver;
        driver.Then([](QWidget* modal) {
            STEP_VERIFY(WaitUntilActive(modal));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        clickThroughWindowSystem("?");
        VERIFY_DRIVER(driver);
        QCOMPARE(WindowState(*Window), before);
    }
};

QUOVIST_TEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
