// The depth coefficient: each depth value is divided by it before it shifts
// the pattern, so the smallest value gives the deepest picture. The engine,
// the command-line tool and the window all take its range from here.
#pragma once

namespace quovist {

inline constexpr int kMinDepthCoefficient = 6;
inline constexpr int kMaxDepthCoefficient = 16;
inline constexpr int kDefaultDepthCoefficient = 6;

}  // namespace quovist
