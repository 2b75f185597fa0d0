// What the sanitizer that a test program is built with changes in what the test may expect.
#pragma once

namespace zel::test {

#if defined(__SANITIZE_THREAD__)  // GCC
#define ZEL_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEL_TEST_THREAD_SANITIZER 1
#endif
#endif

// ThreadSanitizer keeps shadow memory of a few times the program's own in every process of its
// tree (the browser shell and the services too): a bound on a process's peak memory holds only
// without it.
#ifdef ZEL_TEST_THREAD_SANITIZER
inline constexpr bool kPeakMemoryHolds = false;
#else
inline constexpr bool kPeakMemoryHolds = true;
#endif

}  // namespace zel::test
