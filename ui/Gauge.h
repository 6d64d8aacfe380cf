// A horizontal bar gauge: black frame, white inside, a black bar growing from
// the left, and the whole-number percentage in the centre, inverted where the
// bar covers it.
//
// It repaints itself at once, without waiting for the event loop, whenever
// its whole-number percentage changes: a build holds the event loop for its
// whole length, and the gauge must still move on the screen meanwhile, but a
// tall picture must not cost one repaint per row.
#pragma once

#include <QWidget>

class Gauge : public QWidget {
    Q_OBJECT

public:
    explicit Gauge(QWidget* parent = nullptr);

    int minValue() const { return min_; }
    int maxValue() const { return max_; }
    int progress() const { return progress_; }

    // A minimum at or above the maximum is ignored; the position is pulled up to it.
    void setMinValue(int value);
    // A maximum at or below the minimum (0, at first) is ignored; a maximum
    // below the position pulls the position down to it.
    void setMaxValue(int value);
    // Clamped into minValue()..maxValue().
    void setProgress(int value);

    // floor(100 * (progress - min) / (max - min)).
    int percentDone() const;
    QString text() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Applies a change and repaints at once if the percentage moved.
    template <typename Change>
    void Update(Change change);

    int min_ = 0;
    int max_ = 100;
    int progress_ = 0;
};
