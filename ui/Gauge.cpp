/*
 * Keeps a position between two bounds and paints it as a percentage. The setters pass their
 * changes to Update as a callable, which compares percentDone before and after and repaints only
 * on a difference. They also keep min_ below max_ and progress_ within both, so the bar never
 * outgrows its frame.
 */
#include "Gauge.h"

#include <QPainter>
#include <algorithm>

Gauge::Gauge(QWidget* parent) : QWidget(parent)
{
    // paintEvent fills the whole widget itself, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

template <typename Change>
void Gauge::Update(Change change)
{
    const int before = percentDone();
    change();
    if (percentDone() != before)
        repaint();
}

void Gauge::setMinValue(int value)
{
    // Equality is refused too, which keeps the divisor in percentDone above zero.
    if (value >= max_)
        return;
    Update([&] {
        min_ = value;
        progress_ = std::max(progress_, min_);
    });
}

void Gauge::setMaxValue(int value)
{
    if (value <= min_)
        return;
    Update([&] {
        max_ = value;
        progress_ = std::min(progress_, max_);
    });
}

void Gauge::setProgress(int value)
{
    Update([&] { progress_ = std::clamp(value, min_, max_); });
}

int Gauge::percentDone() const
{
    const long long range = static_cast<long long>(max_) - min_;
    if (range == 0)
        return 0;
    return static_cast<int>(100LL * (static_cast<long long>(progress_) - min_) / range);
}

QString Gauge::text() const
{
    return QString::number(percentDone()) + QLatin1Char('%');
}

QSize Gauge::sizeHint() const
{
    return {151, 22};
}

void Gauge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect frame = rect();
    painter.fillRect(frame, Qt::black);
    const QRect inside = frame.adjusted(1, 1, -1, -1);
    if (inside.isEmpty())
        return;
    painter.fillRect(inside, Qt::white);
    // At the hinted width of 151 the inside is 149 pixels, so 50 percent gives 149 * 50 / 100 =
    // 74.
    const int barWidth = inside.width() * percentDone() / 100;
    painter.fillRect(QRect(inside.topLeft(), QSize(barWidth, inside.height())), Qt::black);

    // White text, subtracted from what lies beneath: black on the white
    // part, white on the bar, and a letter cut by the bar's edge reads right
    // on both sides.
    painter.setClipRect(inside);
    painter.setCompositionMode(QPainter::CompositionMode_Difference);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(inside, Qt::AlignCenter, text());
}
