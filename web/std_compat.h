// Included ahead of every source of the web build. Its C++ library
// (emscripten 3.1's libc++ 14) lacks std::bit_cast; the compiler's builtin,
// which the standard one wraps, stands in for it.
#pragma once

#include <version>

#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
    return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
