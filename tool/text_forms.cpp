// Numbers and tape times as the diagnosis writes them (diagnosis_text.h).
// Apart from the diagnosis's sentences, so that they stay opaque calls there.
#include <cmath>
#include <cstdio>

#include "tool/diagnosis_text.h"

namespace {

// Formats numbers and tape times as short strings; format cuts its text at 63 characters, which
// suits only patterns as brief as these. The times are first made whole tenths or seconds, then
// split by integer division, so a carry can never show as 60 seconds.
std::string format(const char* pattern, auto... args) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

}  // namespace

std::string grouped(int64_t value) {
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%lld",
                                     static_cast<long long>(value < 0 ? -value : value));
    char text[32];
    int out = 0;
    if (value < 0) text[out++] = '-';
    for (int i = 0; i < length; ++i) {
        // A comma goes in wherever the digits left are a multiple of three: 1234567 has six left
        // at i = 1 and three at i = 4, giving 1,234,567.
        if (i > 0 && (length - i) % 3 == 0) text[out++] = ',';
        text[out++] = digits[i];
    }
    return std::string(text, static_cast<size_t>(out));
}

std::string tape_time(double seconds) {
    // Cut, not rounded: 83.46 gives 834 tenths, so 1:23.4. The 1e-9 keeps a product just under a
    // whole tenth from losing one.
    const int64_t tenths = static_cast<int64_t>(std::floor(seconds * 10.0 + 1e-9));
    return format("%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                  static_cast<long long>(tenths % 600 / 10), static_cast<long long>(tenths % 10));
}

std::string tape_minutes(double seconds, bool round_up) {
    // 61.2 gives 1:02 rounded up and 1:01 otherwise.
    const int64_t whole = static_cast<int64_t>(round_up ? std::ceil(seconds - 1e-9)
                                                        : std::floor(seconds + 1e-9));
    return format("%lld:%02lld", static_cast<long long>(whole / 60),
                  static_cast<long long>(whole % 60));
}

std::string hex_word(uint16_t value) {
    return format("$%04X", value);
}

std::string hex_byte(uint8_t value) {
    return format("$%02X", value);
}

