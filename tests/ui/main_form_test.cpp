// The main window as it opens: layout, menu, tool buttons, hints, glyphs,
// status bar and picture view.

#include <QAction>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <algorithm>
#include <memory>

#include "ControlBar.h"
#include "Fixtures.h"
#include "Gauge.h"
#include "Glyphs.h"
#include "Ishodnik.h"
#include "PictureImage.h"
#include "StatusPanelBar.h"
#include "TestMain.h"

namespace {

// qRgb sets alpha to 255, so a pixel must have its alpha bits filled in before it is looked up
// here; the glyph test does this with 0xFF000000.
const QSet<QRgb> kStandardColours = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
    qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255),
};

// The tool tip that resting the pointer on `widget` at `pos` would show.
QString ToolTipAt(QWidget* widget, QPoint pos)
{
    QToolTip::hideText();
    // The event goes straight to the widget, with no hover delay and no real pointer. Qt passes a
    // tool tip event on to the parent when a widget has no hint, so the text returned may belong
    // to an ancestor.
    QHelpEvent event(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &event);
    // An empty result means that no tip was visible.
    const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return text;
}

// 16 by 16 is both one face of a glyph and the icon size of the tool buttons, so the pixels can be
// compared one to one with the glyph image.
QPixmap Face(const QIcon& icon, QIcon::Mode mode)
{
    return icon.pixmap(QSize(16, 16), mode);
}

}  // namespace

// Qt Test calls init() before and cleanup() after each test and each data row, so every run has a
// window of its own and may resize it, move its bands or load a picture without affecting the
// next.
class MainFormTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        form_ = ShowMainForm();
        // Many tests read positions and sizes, which are dependable only once the window is really
        // on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }
    void cleanup()
    {
        // This runs after a failed check too, so a test that returns early does not keep its
        // window for the next one.
        CloseMainForm(form_);
    }

    void workingStateAtStart()
    {
        QVERIFY(form_->SourceFileName.isEmpty());
        QVERIFY(form_->BackgroundFileName.isEmpty());
        QCOMPARE(form_->DepthCoefficient, 6);
    }

    void windowAtStart()
    {
        QCOMPARE(form_->windowTitle(), QStringLiteral("Quovist 1.02"));
        QVERIFY(!form_->windowIcon().isNull());
        // The client area, below the menu bar.
        QCOMPARE(form_->width(), 688);
        // The menu bar takes its height from the window's own in Qt, and that height varies with
        // style and font. Subtracting it leaves a figure that can be fixed.
        QCOMPARE(form_->height() - form_->MainMenu1->height(), 434);
        QCOMPARE(form_->font().pixelSize(), 11);

        QCOMPARE(form_->StatusBar->panelText(0), QStringLiteral("Режим: ожидание..."));
        QCOMPARE(form_->StatusBar->panelText(1), QStringLiteral("Время создания стереограммы: "));
        QCOMPARE(form_->Progress->text(), QStringLiteral("0%"));
        QCOMPARE(form_->Progress->maxValue(), 100);
        QVERIFY(form_->StereoImage->picture().empty());
        // The picture view is the scroll area's widget and the scroll area is the central widget,
        // so the picture fills what the bars leave and scrolls when it is larger.
        QCOMPARE(form_->ScrollBox1->widget(), form_->StereoImage);
        QCOMPARE(form_->centralWidget(), form_->ScrollBox1);
    }

    void commandsEnabledAtStart_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("Open") << "NOpen" << true;
        // Save and Transform are the two commands that start disabled, in the state where the
        // picture is empty and both file names are unset.
        QTest::newRow("Save") << "NSave" << false;
        QTest::newRow("Exit") << "NExit" << true;
        QTest::newRow("Transform") << "NTransform" << false;
        QTest::newRow("Example") << "NExample" << true;
        QTest::newRow("Parameters") << "NParameter" << true;
        QTest::newRow("About") << "N3" << true;
    }
    void commandsEnabledAtStart()
    {
        QFETCH(QString, command);
        QFETCH(bool, enabled);
        // Rows name their command by string because the table is filled independently of any one
        // window; the pointers are looked up here in the window of the current run. at() throws on
        // an unknown name, where operator[] would insert a null pointer.
        const std::map<QString, QAction*> items = {
            {"NOpen", form_->NOpen},           {"NSave", form_->NSave},
            {"NExit", form_->NExit},           {"NTransform", form_->NTransform},
            {"NExample", form_->NExample},     {"NParameter", form_->NParameter},
            {"N3", form_->N3}};
        const std::map<QString, QToolButton*> buttons = {
            {"NOpen", form_->OpenButton},           {"NSave", form_->SaveButton},
            {"NExit", form_->SpeedButton1},         {"NTransform", form_->TransformButton},
            {"NExample", form_->ExampleButton},     {"NParameter", form_->ParameterButton}};
        QCOMPARE(items.at(command)->isEnabled(), enabled);
        // N3 has a menu entry but no tool button, so its row stops at the check above. For the
        // others, entry and button must agree.
        if (buttons.count(command))
            QCOMPARE(buttons.at(command)->isEnabled(), enabled);
    }

    void menu()
    {
        const QList<QAction*> bar = form_->MainMenu1->actions();
        QCOMPARE(bar.size(), 3);
        QCOMPARE(bar[0]->menu(), form_->N1);
        QCOMPARE(bar[1]->menu(), form_->N2);
        QCOMPARE(bar[2], form_->N3);
        // "?" is a command of the menu bar itself, not a menu.
        QCOMPARE(form_->N3->menu(), nullptr);

        QCOMPARE(form_->N1->title(), QStringLiteral("Файл"));
        // Comparing lists of pointers checks membership, order and count together; separators are
        // actions too and take their place in the list.
        QCOMPARE(form_->N1->actions(),
                 (QList<QAction*>{form_->NOpen, form_->NSave, form_->N6, form_->NExit}));
        QCOMPARE(form_->N2->title(), QStringLiteral("Стереограмма"));
        QCOMPARE(form_->N2->actions(),
                 (QList<QAction*>{form_->NTransform, form_->NExample, form_->N9, form_->NParameter}));
        QVERIFY(form_->N6->isSeparator());
        QVERIFY(form_->N9->isSeparator());

        const QStringList texts = {form_->NOpen->text(), form_->NSave->text(), form_->NExit->text(),
                                   form_->NTransform->text(), form_->NExample->text(),
                                   form_->NParameter->text(), form_->N3->text()};
        QCOMPARE(texts, (QStringList{"Открыть", "Сохранить", "Выход", "Трансформировать", "Пример",
                                     "Параметры", "?"}));
        // No shortcuts and no accelerator letters anywhere.
        for (QAction* item : bar + form_->N1->actions() + form_->N2->actions()) {
            // The combined list holds the entries of the bar as well as those of both menus.
            // Separators pass through here as well, with empty text.
            QVERIFY2(item->shortcuts().isEmpty(), qPrintable(item->text()));
            QVERIFY2(!item->text().contains(QLatin1Char('&')), qPrintable(item->text()));
        }
        QVERIFY(!form_->N1->title().contains(QLatin1Char('&')));
        QVERIFY(!form_->N2->title().contains(QLatin1Char('&')));
    }

    void toolButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("bar");
        QTest::addColumn<int>("left");
        QTest::addColumn<QString>("hint");
        // The left column is the distance from the first button of the same bar in steps of the
        // 23-pixel button width: 0, 23, 46, 69.
        QTest::newRow("Open") << "OpenButton" << "ToolBar1" << 0 << "Открыть";
        QTest::newRow("Save") << "SaveButton" << "ToolBar1" << 23 << "Сохранить";
        QTest::newRow("Parameters") << "ParameterButton" << "ToolBar1" << 46 << "Параметры";
        QTest::newRow("Exit") << "SpeedButton1" << "ToolBar1" << 69 << "Выход";
        // Hints are texts of their own and not copies of the menu entries: here the noun stands
        // against the verb in the menu, and the Example hint adds dots.
        QTest::newRow("Transform") << "TransformButton" << "ToolBar2" << 0 << "Трансформирование";
        QTest::newRow("Example") << "ExampleButton" << "ToolBar2" << 23 << "Пример...";
    }
    void toolButtons()
    {
        QFETCH(QString, button);
        QFETCH(QString, bar);
        QFETCH(int, left);
        QFETCH(QString, hint);
        const std::map<QString, QToolButton*> buttons = {
            {"OpenButton", form_->OpenButton},           {"SaveButton", form_->SaveButton},
            {"ParameterButton", form_->ParameterButton}, {"SpeedButton1", form_->SpeedButton1},
            {"TransformButton", form_->TransformButton}, {"ExampleButton", form_->ExampleButton}};
        QToolButton* b = buttons.at(button);
        QToolBar* owner = bar == "ToolBar1" ? form_->ToolBar1 : form_->ToolBar2;
        QCOMPARE(b->parentWidget(), owner);
        QCOMPARE(b->size(), QSize(23, 22));
        QCOMPARE(b->iconSize(), QSize(16, 16));
        // A button may carry text as long as its style keeps it from being drawn.
        QVERIFY(b->text().isEmpty() || b->toolButtonStyle() == Qt::ToolButtonIconOnly);
        QVERIFY(!b->icon().isNull());
        QCOMPARE(b->toolTip(), hint);
        // The property alone does not prove that a tip appears, so the event is sent as well, at a
        // point inside the 23 by 22 button.
        QCOMPARE(ToolTipAt(b, QPoint(5, 5)), hint);
        // Buttons follow each other without gaps, in this order.
        const QToolButton* first = owner == form_->ToolBar1 ? form_->OpenButton : form_->TransformButton;
        // Positions are taken relative to the first button because the bar's handle and margins,
        // which depend on the style, shift the absolute ones.
        QCOMPARE(b->x() - first->x(), left);
    }

    // Controls without a hint of their own show the window's.
    void windowHintIsInherited()
    {
        const QString title = QStringLiteral("Quovist 1.02");
        QCOMPARE(form_->toolTip(), title);
        const QList<std::pair<QWidget*, const char*>> places = {
            {form_->Progress, "gauge"},
            {form_->StereoImage, "picture"},
            {form_->ScrollBox1->viewport(), "picture area"},
            {form_->StatusBar, "status bar"},
            {form_->StatusBar->panel(0), "panel 0"},
            {form_->StatusBar->panel(1), "panel 1"},
            {form_->ToolBar1, "tool bar"},
            {form_->Progress->parentWidget(), "gauge band"},
        };
        for (const auto& [widget, name] : places) {
            // The widget must have no hint itself; only then does the next check show that the
            // title came from the window by way of the parents.
            QVERIFY2(widget->toolTip().isEmpty(), name);
            QCOMPARE(ToolTipAt(widget, QPoint(2, 2)), title);
        }
    }

    void controlBarBands()
    {
        // The cast gives null if the gauge's parent is not a tool bar, and the check below ends
        // the test before that pointer is used.
        QToolBar* gaugeBand = qobject_cast<QToolBar*>(form_->Progress->parentWidget());
        QVERIFY(gaugeBand);
        const QList<QToolBar*> bands = {form_->ToolBar1, form_->ToolBar2, gaugeBand};
        for (QToolBar* band : bands) {
            QCOMPARE(form_->toolBarArea(band), Qt::TopToolBarArea);
            QVERIFY(band->isMovable());
            // Movable but not floatable: a band can be dragged to another place or row at the top,
            // but cannot become a window of its own.
            QVERIFY(!band->isFloatable());
            QCOMPARE(band->allowedAreas(), Qt::TopToolBarArea);
            QCOMPARE(band->y(), form_->ToolBar1->y());  // one row
        }
        QVERIFY(form_->ToolBar1->x() < form_->ToolBar2->x());
        QVERIFY(form_->ToolBar2->x() < gaugeBand->x());
        QCOMPARE(form_->Progress->size(), QSize(151, 22));
        QCOMPARE(form_->ToolBar1->height(), 26);

        // A band moved to a row of its own makes the area taller.
        const int pictureTop = form_->ScrollBox1->y();
        // The break goes in front of the gauge band, which therefore starts a second row. The new
        // layout arrives with later events, so the next check keeps retrying while they are
        // processed.
        form_->insertToolBarBreak(gaugeBand);
        QTRY_VERIFY(form_->ScrollBox1->y() > pictureTop);
        QVERIFY(gaugeBand->y() > form_->ToolBar1->y());
    }

    void statusBarPanels()
    {
        StatusPanelBar* bar = form_->StatusBar;
        QVERIFY(bar->isSizeGripEnabled());
        QCOMPARE(bar->panel(0)->width(), 150);
        QVERIFY(bar->panel(0)->geometry().right() < bar->panel(1)->geometry().left());
        // The starting width, a wider and a narrower one: panel 0 must stay at 150 while panel 1
        // takes up the whole difference.
        for (int width : {688, 1000, 400}) {
            form_->resize(width, 500);
            // A resize may take effect only after the window system answers. Once the status bar
            // has the new width, the checks below can read the geometry directly.
            QTRY_COMPARE(form_->StatusBar->width(), width);
            QCOMPARE(bar->panel(0)->width(), 150);
            // Panel 1 reaches the size grip, whatever the width.
            QVERIFY2(bar->width() - bar->panel(1)->geometry().right() < 30, qPrintable(QString::number(width)));
            // Both rectangles are in the window's coordinates, so equal bottoms mean that the
            // status bar touches the lower edge.
            QCOMPARE(bar->geometry().bottom(), form_->rect().bottom());
            QVERIFY(form_->ToolBar1->y() < form_->ScrollBox1->y());
        }
    }

    void pictureViewTakesThePictureSize_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("small") << 40 << 30 << false;
        QTest::newRow("wider and taller than the view") << 1500 << 900 << true;
    }
    void pictureViewTakesThePictureSize()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, scrolls);
        // Before any picture is shown the view has this placeholder size, so the size checked
        // further down must come from ShowPicture().
        QCOMPARE(form_->StereoImage->size(), QSize(105, 105));
        QTemporaryDir dir;
        const QString path = dir.filePath("p.bmp");
        // Pixel values are (x ^ y) & 3, so just indices 0 to 3 occur: x = 5, y = 2 gives 7 & 3 =
        // 3. Multiplying by 0x402010 gives those four indices distinct colours, for example
        // 0x804020 for 2.
        WriteBitmap(path, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                    [](std::uint32_t x, std::uint32_t y) { return static_cast<std::uint8_t>((x ^ y) & 3); },
                    [](int i) { return static_cast<std::uint32_t>(i * 0x402010); });
        // One file serves as both inputs, and 6 is the depth coefficient the window starts with.
        quovist::Picture picture = EngineResult(path, path, 6);
        // The width must be read before the picture is moved into the window, as a moved-from
        // object cannot be relied on. It is taken from the result and not from the input, whereas
        // the height is expected to equal the input's.
        const int shownWidth = static_cast<int>(picture.width());
        form_->ShowPicture(std::move(picture));
        QCOMPARE(form_->StereoImage->size(), QSize(shownWidth, height));
        // Scroll bars appear when the layout is redone, so the first check retries; the vertical
        // bar is read directly once the horizontal one has settled.
        QTRY_COMPARE(form_->ScrollBox1->horizontalScrollBar()->isVisible(), scrolls);
        QCOMPARE(form_->ScrollBox1->verticalScrollBar()->isVisible(), scrolls);
        QCOMPARE(form_->StereoImage->pos(), QPoint(0, 0));
    }

    void buildTimeInPanel_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("milliseconds");
        QTest::addColumn<QString>("shown");
        QTest::newRow("point") << "en_US" << 1234 << "1.234";
        QTest::newRow("comma") << "ru_RU" << 1234 << "1,234";
        // Trailing zeros and a bare decimal mark are dropped: 2000 ms is "2", and 1500 ms below is
        // "1.5", not "1.500".
        QTest::newRow("whole seconds") << "de_DE" << 2000 << "2";
        QTest::newRow("nothing") << "en_US" << 0 << "0";
        // By default QLocale would group the thousands of 1234 seconds, so the formatting has to
        // suppress the separator.
        QTest::newRow("no group separator") << "en_US" << 1234567 << "1234.567";
        QTest::newRow("no group separator, comma") << "ru_RU" << 1234567 << "1234,567";
        QTest::newRow("one millisecond") << "fr_FR" << 1 << "0,001";
        QTest::newRow("tenths") << "en_GB" << 1500 << "1.5";
    }
    void buildTimeInPanel()
    {
        QFETCH(QString, locale);
        QFETCH(int, milliseconds);
        QFETCH(QString, shown);
        // A default-constructed QLocale is a copy of the current default, which makes this the
        // value to restore.
        const QLocale saved;
        QLocale::setDefault(QLocale(locale));
        form_->ShowBuildTime(std::chrono::milliseconds(milliseconds));
        // The default is restored before the comparisons, because a failing QCOMPARE returns at
        // once and would leave the changed locale to later tests.
        QLocale::setDefault(saved);
        QCOMPARE(form_->StatusBar->panelText(1), "Время создания стереограммы: " + shown);
        // The same text must result when the locale is passed explicitly, which ties the panel to
        // FormatBuildTime().
        QCOMPARE(FormatBuildTime(std::chrono::milliseconds(milliseconds), QLocale(locale)), shown);
    }

    void glyphs_data()
    {
        QTest::addColumn<int>("glyph");
        QTest::addColumn<QRgb>("transparent");
        QTest::newRow("Open") << int(Glyph::Open) << qRgb(128, 0, 128);
        QTest::newRow("Save") << int(Glyph::Save) << qRgb(128, 128, 0);
        QTest::newRow("Parameters") << int(Glyph::Parameters) << qRgb(128, 0, 128);
        QTest::newRow("Exit") << int(Glyph::Exit) << qRgb(128, 128, 0);
        QTest::newRow("Transform") << int(Glyph::Transform) << qRgb(128, 0, 128);
        QTest::newRow("Example") << int(Glyph::Example) << qRgb(128, 128, 0);
    }
    void glyphs()
    {
        QFETCH(int, glyph);
        QFETCH(QRgb, transparent);
        const QImage image = GlyphImage(static_cast<Glyph>(glyph));
        // A glyph image is two 16 by 16 faces side by side: columns 0 to 15 for the normal state,
        // 16 to 31 for the disabled one.
        QCOMPARE(image.size(), QSize(32, 16));
        // The bottom left pixel defines the transparent colour for both faces. The OR fills in
        // alpha, so that the comparison depends on colour alone.
        QCOMPARE(image.pixel(0, 15) | 0xFF000000u, transparent);
        int drawn[2] = {0, 0};
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 32; ++x) {
                const QRgb pixel = image.pixel(x, y) | 0xFF000000u;
                QVERIFY2(kStandardColours.contains(pixel),
                         qPrintable(QStringLiteral("(%1, %2) #%3").arg(x).arg(y).arg(pixel & 0xFFFFFF, 6, 16)));
                if (pixel != transparent)
                    ++drawn[x / 16];
            }
        }
        // A face has 256 pixels; more than 20 drawn ones rule out a blank face without fixing the
        // artwork.
        QVERIFY(drawn[0] > 20);
        QVERIFY(drawn[1] > 20);

        // The button shows the left face normally and the right one disabled,
        // clear where the glyph has its transparent colour.
        const QIcon icon = GlyphIcon(static_cast<Glyph>(glyph));
        const QImage normal = Face(icon, QIcon::Normal).toImage();
        const QImage disabled = Face(icon, QIcon::Disabled).toImage();
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const bool clearLeft = (image.pixel(x, y) | 0xFF000000u) == transparent;
                const bool clearRight = (image.pixel(x + 16, y) | 0xFF000000u) == transparent;
                // Equality works both ways: a transparent glyph pixel must be clear in the icon,
                // and a drawn one must not be.
                QCOMPARE(qAlpha(normal.pixel(x, y)) == 0, clearLeft);
                QCOMPARE(qAlpha(disabled.pixel(x, y)) == 0, clearRight);
                // Colour is compared just where the left face is drawn, since the colour stored
                // under a fully clear pixel has no meaning.
                if (!clearLeft)
                    QCOMPARE(normal.pixel(x, y) | 0xFF000000u, image.pixel(x, y) | 0xFF000000u);
            }
        }
    }

    // The window carries the icon of the desktop entry at every installed
    // size, so that a task bar or a window switcher need not scale one up.
    void flaskIcon()
    {
        const QList<QSize> sizes{{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}};
        QList<QSize> offered = FlaskIcon().availableSizes();
        // The order in which an icon lists its sizes is not something to rely on, so they are
        // sorted before the comparison.
        std::sort(offered.begin(), offered.end(),
                  [](QSize a, QSize b) { return a.width() < b.width(); });
        QCOMPARE(offered, sizes);
        // The window's icon is compared by its number of sizes; the sizes themselves are checked
        // on FlaskIcon() above.
        QCOMPARE(form_->windowIcon().availableSizes().size(), sizes.size());

        // This format stores alpha separately from unscaled colour, so the thresholds below apply
        // to the real channel values.
        const QImage flask = FlaskImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(flask.size(), QSize(32, 32));
        int clear = 0, blue = 0, glass = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const QRgb pixel = flask.pixel(x, y);
                // The chain puts a pixel in at most one class: (0, 0, 200) is blue, (192, 192,
                // 192) is glass, and an opaque black outline pixel counts nowhere. The limits
                // below are lower bounds out of 1024 pixels.
                if (qAlpha(pixel) == 0)
                    ++clear;
                else if (qAlpha(pixel) == 255 && qBlue(pixel) > 150 && qRed(pixel) < 100 &&
                         qGreen(pixel) < 100)
                    ++blue;
                else if (qAlpha(pixel) == 255 && qGray(pixel) > 170 &&
                         qAbs(qRed(pixel) - qBlue(pixel)) < 16)
                    ++glass;
            }
        QVERIFY(clear > 300);  // the outline is a flask, not a square
        QVERIFY(blue > 100);   // liquid fills the bulb
        QVERIFY(glass > 20);   // the neck is light grey glass
        // Transparent corners, an opaque middle of the bulb.
        QCOMPARE(qAlpha(flask.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(flask.pixel(31, 0)), 0);
        QCOMPARE(qAlpha(flask.pixel(16, 24)), 255);
    }

private:
    // init() fills this and cleanup() passes it to CloseMainForm(); the tests in between borrow
    // the window and its widgets through it.
    std::unique_ptr<TMainForm> form_;
};

QUOVIST_TEST_MAIN(MainFormTest)
#include "main_form_test.moc"
