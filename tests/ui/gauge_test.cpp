// The progress gauge: its percentage, its range rules, when it repaints and
// how it looks.

#include <QFontMetrics>
#include <QImage>
#include <QPaintEvent>
#include <QTest>

#include "Gauge.h"
#include "TestMain.h"

namespace {

// Counts the paint events the gauge receives.
class CountingGauge : public Gauge {
public:
    // The repaint test sets this back to 0 once the window has settled, so later values count just
    // the paints that its own calls cause.
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        Gauge::paintEvent(event);
    }
};

bool IsDark(QRgb pixel)
{
    // qGray weighs green most and blue least: pure blue (0, 0, 255) gives 39 and counts as dark,
    // so a strongly coloured bar can still be told from a light background.
    return qGray(pixel) < 128;
}

}  // namespace

// Each test builds its own Gauge, so none depends on what another left behind. A slot with a
// matching _data slot runs once per row of that table.
class GaugeTest : public QObject {
    Q_OBJECT

private slots:
    // The clamping and look tests set no range of their own and rely on these defaults of 0 to
    // 100.
    void startsEmpty()
    {
        Gauge gauge;
        QCOMPARE(gauge.minValue(), 0);
        QCOMPARE(gauge.maxValue(), 100);
        QCOMPARE(gauge.progress(), 0);
        QCOMPARE(gauge.text(), QStringLiteral("0%"));
    }

    void percentage_data()
    {
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << 0 << 100 << 0 << "0%";
        QTest::newRow("37 of 100") << 0 << 100 << 37 << "37%";
        QTest::newRow("full") << 0 << 100 << 100 << "100%";
        QTest::newRow("one third rounds down") << 0 << 3 << 1 << "33%";
        QTest::newRow("two thirds rounds down") << 0 << 3 << 2 << "66%";
        QTest::newRow("last row of 400") << 0 << 400 << 399 << "99%";
        QTest::newRow("one row") << 0 << 1 << 1 << "100%";
        // The percentage counts from the minimum, not from zero: (15 - 10) of (20 - 10) is 50%,
        // and in the next row 0 - (-50) = 50 of 100 is 50% as well.
        QTest::newRow("raised minimum") << 10 << 20 << 15 << "50%";
        QTest::newRow("negative minimum") << -50 << 50 << 0 << "50%";
        // 100 * 2147483646 does not fit in 32 bits, so the product needs a wider type. The exact
        // ratio is just short of 100% and must round down.
        QTest::newRow("huge range, no overflow") << 0 << 2147483647 << 2147483646 << "99%";
    }
    void percentage()
    {
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(int, position);
        QFETCH(QString, text);
        Gauge gauge;
        // The range has to be in place before the position: with the default maximum of 100,
        // position 399 of the 400 row would be held at 100.
        gauge.setMaxValue(maximum);
        gauge.setMinValue(minimum);
        gauge.setProgress(position);
        QCOMPARE(gauge.progress(), position);
        QCOMPARE(gauge.text(), text);
    }

    void positionIsClamped_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("held");
        QTest::newRow("above the maximum") << 150 << 100;
        QTest::newRow("far above") << 2147483647 << 100;
        QTest::newRow("below the minimum") << -1 << 0;
        // The smallest int is written as a subtraction because 2147483648 is not an int literal;
        // negating it would give the row a value of a wider type than the int column.
        QTest::newRow("far below") << -2147483647 - 1 << 0;
        QTest::newRow("inside") << 42 << 42;
    }
    void positionIsClamped()
    {
        QFETCH(int, position);
        QFETCH(int, held);
        Gauge gauge;
        gauge.setProgress(position);
        QCOMPARE(gauge.progress(), held);
    }

    void maximumOfZeroIsIgnored()
    {
        Gauge gauge;
        gauge.setMaxValue(400);
        gauge.setProgress(200);
        // A range of 0 to 0 would leave nothing to divide by. The call must change neither range
        // nor position, so 200 of 400 still reads 50%.
        gauge.setMaxValue(0);
        QCOMPARE(gauge.maxValue(), 400);
        QCOMPARE(gauge.progress(), 200);
        QCOMPARE(gauge.text(), QStringLiteral("50%"));
    }

    void maximumBelowPositionPullsItDown()
    {
        Gauge gauge;
        gauge.setMaxValue(400);
        gauge.setProgress(400);
        // Position 400 no longer fits the new range, so it drops to 50, and 50 of 50 keeps the
        // text at 100%.
        gauge.setMaxValue(50);
        QCOMPARE(gauge.progress(), 50);
        QCOMPARE(gauge.text(), QStringLiteral("100%"));
        // Advancing from there, as the next build's rows do, stops at the top.
        gauge.setProgress(gauge.progress() + 1);
        QCOMPARE(gauge.progress(), 50);
    }

    // While a build holds the event loop, only a synchronous repaint reaches
    // the screen; a repaint per row would cost too much.
    void repaintsAtOnceOnlyWhenThePercentageChanges()
    {
        CountingGauge gauge;
        gauge.resize(151, 22);
        gauge.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gauge));
        // Paints still queued from showing the window are delivered here; otherwise they could
        // land in the counts below.
        QCoreApplication::processEvents();
        gauge.paints = 0;

        gauge.setMaxValue(1000);  // still 0%
        QCOMPARE(gauge.paints, 0);
        // Rows 1 to 9 of 1000 are 0.1% to 0.9%, which all round down to the 0% already shown.
        for (int row = 1; row <= 9; ++row)
            gauge.setProgress(row);
        QCOMPARE(gauge.paints, 0);
        gauge.setProgress(10);  // 1%, painted before the call returns
        // No events are processed between the call and this check, so a repaint that was merely
        // scheduled with update() would fail it.
        QCOMPARE(gauge.paints, 1);

        gauge.paints = 0;
        for (int row = 11; row <= 1000; ++row)
            gauge.setProgress(gauge.progress() + 1);
        // The shown value goes from 1% at row 10 to 100% at row 1000, changing at rows 20, 30 and
        // so on: 99 changes in 990 calls.
        QCOMPARE(gauge.paints, 99);
        QCOMPARE(gauge.text(), QStringLiteral("100%"));

        gauge.setProgress(1000);  // unchanged
        QCOMPARE(gauge.paints, 99);
        gauge.setProgress(0);
        QCOMPARE(gauge.paints, 100);
        gauge.setMaxValue(0);  // ignored
        QCOMPARE(gauge.paints, 100);
    }

    void look_data()
    {
        QTest::addColumn<int>("percent");
        QTest::newRow("empty") << 0;
        QTest::newRow("half") << 50;
        QTest::newRow("most") << 93;
        QTest::newRow("full") << 100;
    }
    void look()
    {
        QFETCH(int, percent);
        Gauge gauge;
        gauge.resize(151, 22);
        gauge.setProgress(percent);
        // grab() renders the widget into a pixmap without showing it, so this test needs no
        // exposed window.
        const QImage image = gauge.grab().toImage();
        const int w = image.width();
        const int h = image.height();

        // The frame.
        for (int x = 0; x < w; ++x)
            QVERIFY2(IsDark(image.pixel(x, 0)) && IsDark(image.pixel(x, h - 1)), qPrintable(QString::number(x)));
        for (int y = 0; y < h; ++y)
            QVERIFY(IsDark(image.pixel(0, y)) && IsDark(image.pixel(w - 1, y)));

        // The bar covers `percent` of the inside from the left; the text sits
        // in the middle, away from both ends.
        const int inside = w - 2;
        // With a width of 151 the inside is 149 columns: 50% gives 1 + 74 = 75, 93% gives 1 + 138
        // = 139, and 0% gives 1, an empty bar.
        const int barEnd = 1 + inside * percent / 100;  // first column not covered
        QCOMPARE(IsDark(image.pixel(1, h / 2)), percent > 0);
        QCOMPARE(IsDark(image.pixel(w - 2, h / 2)), percent == 100);
        // At 0% and 100% there is no edge within the inside to look at. Row 2 lies close under the
        // frame, to keep clear of the text in the middle.
        if (percent > 0 && percent < 100) {
            QVERIFY(IsDark(image.pixel(barEnd - 1, 2)));
            QVERIFY(!IsDark(image.pixel(barEnd, 2)));
        }

        // The percentage is there, inverted: light on the bar, dark beside it.
        const QFontMetrics metrics(gauge.font());
        QRect textArea(0, 0, metrics.horizontalAdvance(gauge.text()), metrics.height());
        textArea.moveCenter(QRect(1, 1, inside, h - 2).center());
        int lightOnBar = 0;
        int darkBeside = 0;
        for (int y = textArea.top(); y <= textArea.bottom(); ++y) {
            for (int x = textArea.left(); x <= textArea.right(); ++x) {
                // The same pixel test means opposite things on the two sides of the edge: on the
                // bar a light pixel belongs to the text, beside it a dark one does.
                const bool onBar = x < barEnd;
                if (onBar && !IsDark(image.pixel(x, y)))
                    ++lightOnBar;
                if (!onBar && IsDark(image.pixel(x, y)))
                    ++darkBeside;
            }
        }
        QVERIFY2(lightOnBar + darkBeside > 0, "no text drawn");
        if (barEnd <= textArea.left())
            QCOMPARE(lightOnBar, 0);
        if (barEnd > textArea.right())
            QCOMPARE(darkBeside, 0);
        // The margin of 4 columns makes sure that some strokes fall on both sides. At 50% the edge
        // is at column 75, which is also the centre of the text.
        if (barEnd > textArea.left() + 4 && barEnd < textArea.right() - 4)
            QVERIFY2(lightOnBar > 0 && darkBeside > 0, "text not inverted across the bar's edge");
    }
};

// The test class is defined in this source file, so the moc output included below must come after
// it to see the full class.
QUOVIST_TEST_MAIN(GaugeTest)
#include "gauge_test.moc"
