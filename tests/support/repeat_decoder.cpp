#include "repeat_decoder.h"

#include <cmath>
#include <limits>

namespace quovist::testing {

namespace {

// Mean square difference between row[x] and row[x - s] over x in [from, to),
// the row at x - s by cubic (Catmull-Rom) interpolation: linear
// interpolation would blur the shifted row and pull the result towards
// whole pixels.
double Mismatch(const SignalRow& row, double s, std::uint32_t from, std::uint32_t to)
{
    const auto whole = static_cast<std::uint32_t>(std::floor(s));
    const double t = s - whole;
    const double w0 = ((-t + 2) * t - 1) * t / 2;      // at x - whole + 1
    const double w1 = ((3 * t - 5) * t * t + 2) / 2;   // at x - whole
    const double w2 = ((-3 * t + 4) * t + 1) * t / 2;  // at x - whole - 1
    const double w3 = (t - 1) * t * t / 2;             // at x - whole - 2
    double cost = 0;
    for (std::uint32_t x = from; x < to; ++x) {
        const std::uint32_t at = x - whole;
        const double difference = row[x] - (w0 * row[at + 1] + w1 * row[at] + w2 * row[at - 1] + w3 * row[at - 2]);
        cost += difference * difference;
    }
    return cost / (to - from);
}

}  // namespace

double RepeatSeparation(const SignalRow& row, double least, double most, std::uint32_t from, std::uint32_t to)
{
    // The best eighth, then the best 64th around it, rounded to an eighth:
    // noise moves the least mismatch a little, rarely past half an eighth.
    double best = least;
    double bestCost = std::numeric_limits<double>::infinity();
    for (int eighths = static_cast<int>(std::ceil(least * 8)); eighths <= static_cast<int>(std::floor(most * 8)); ++eighths) {
        const double cost = Mismatch(row, eighths / 8.0, from, to);
        if (cost < bestCost) {
            bestCost = cost;
            best = eighths / 8.0;
        }
    }
    double finest = best;
    for (int step = -8; step <= 8; ++step) {
        const double s = best + step / 64.0;
        if (s < least || s > most)
            continue;
        const double cost = Mismatch(row, s, from, to);
        if (cost < bestCost) {
            bestCost = cost;
            finest = s;
        }
    }
    return std::round(finest * 8) / 8;
}

SignalRow SumOfChannels(const std::uint8_t* rgb, std::uint32_t width)
{
    SignalRow row(width);
    for (std::uint32_t x = 0; x < width; ++x)
        row[x] = static_cast<double>(rgb[3 * x] + rgb[3 * x + 1] + rgb[3 * x + 2]);
    return row;
}

}  // namespace quovist::testing
