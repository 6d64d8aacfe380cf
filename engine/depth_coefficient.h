// The depth coefficient: each depth value is divided by it before it shifts
// the pattern, so the smallest value gives the deepest picture. The engine,
// the command-line tool and the window all take its range from here, and the
// ranges of the tool's finer depth options.
#pragma once

namespace quovist {

inline constexpr int kMinDepthCoefficient = 6;
inline constexpr int kMaxDepthCoefficient = 16;
inline constexpr int kDefaultDepthCoefficient = 6;

// The largest shift as a share of the pattern width, in per cent, where it
// is asked for instead of the coefficient's 255 / k.
inline constexpr int kMinDepthRange = 1;
inline constexpr int kMaxDepthRange = 90;

// Sub-pixels a pixel may be built from.
inline constexpr int kMinOversample = 1;
inline constexpr int kMaxOversample = 8;

}  // namespace quovist
