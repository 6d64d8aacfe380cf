/*
 * Version text fixed at compile time; the title repeats the number, so change both together.
 */
#pragma once

namespace quovist {

inline constexpr const char* kVersion = "1.02";
inline constexpr const char* kProgramTitle = "Quovist 1.02";

}  // namespace quovist
