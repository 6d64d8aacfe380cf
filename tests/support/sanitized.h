// Whether this test program is built with the sanitizers, whose own memory
// and address-space reservations hide the program's (the test target
// defines QUOVIST_SANITIZED then).
#pragma once

namespace quovist::testing {

#ifdef QUOVIST_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace quovist::testing
