// Re-checks of the module's own invariants. Bad file data or a bad host
// parameter gets a result code; a broken invariant is a fault of ours, and
// test, fuzz and sanitizer builds (BMPFILTER_CHECKED) trap on it at once
// instead of passing it off as a plausible error. A release build drops
// BMP_ASSERT and keeps only the cheap way out of BMP_ASSERT_OR.
#pragma once

#if defined(BMPFILTER_CHECKED)
#define BMP_ASSERT(condition) \
  do {                        \
    if (!(condition)) __builtin_trap(); \
  } while (0)
#define BMP_ASSERT_OR(condition, result) BMP_ASSERT(condition)
#else
#define BMP_ASSERT(condition) ((void)sizeof(!(condition)))
// Where going on would touch memory outside a buffer, release builds return
// result instead.
#define BMP_ASSERT_OR(condition, result) \
  do {                                   \
    if (!(condition)) return (result);   \
  } while (0)
#endif
