// QUORLINGS_CHECK(condition): a precondition that a comment states ("n must
// not exceed ..."), checked where the build asks for it. The sanitizer build
// defines QUORLINGS_CHECKS=1, so the tests that run there stop at the first
// broken precondition with its place; elsewhere the check compiles to
// nothing and costs nothing on the hot path. A plain assert would not do:
// the sanitizer build is an optimised one that defines NDEBUG.
#pragma once

#if QUORLINGS_CHECKS

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void quorlings_check_failed(const char* condition, const char* file,
                                                int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

#define QUORLINGS_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : quorlings_check_failed(#condition, __FILE__, __LINE__))

#else

// The condition is not evaluated, only named, so that a variable used in
// nothing but a check is still used.
#define QUORLINGS_CHECK(condition) static_cast<void>(sizeof(!(condition)))

#endif
