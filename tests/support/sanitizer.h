#pragma once
// Whether this build runs under AddressSanitizer, and the margin a timed
// bound needs there. Only a bound that is the program's own promise (a
// time-out it keeps) belongs in a test; under the sanitizer every step runs
// several times slower, so the part of such a bound that is the program's
// own work, not the promised time-out itself, is scaled by sanitizerScaled.

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderSanitizer = true;
inline constexpr int kSanitizerSlowdown = 4;
#else
inline constexpr bool kUnderSanitizer = false;
inline constexpr int kSanitizerSlowdown = 1;
#endif

// `ms` of the program's own work, as long as this build needs for it.
inline constexpr int sanitizerScaled(int ms) { return ms * kSanitizerSlowdown; }
