// The CIA time-of-day clock: a BCD clock of tenths, seconds, minutes and a
// 12-hour hour with an AM/PM bit.
//
// The real chip counts the 50 Hz mains frequency; here it advances once per
// video frame (the PAL frame rate is 50 Hz), so five frames make one tenth of
// a second. The clock always runs: writing the hour does not stop it,
// reading does not latch it, and the alarm is not modelled.
#include "machine/machine.h"

namespace {

constexpr int32_t frames_per_tenth = 5;

// One BCD increment: a low digit that passes 9 carries into the high digit.
uint8_t bcd_increment(uint8_t x) {
    uint8_t v = static_cast<uint8_t>(x + 1);
    if ((v & 0x0F) > 9) v = static_cast<uint8_t>((v & 0xF0) + 0x10);
    return v;
}

// Counts a digit pair on from `value`; returns the new value, 0 once it
// reaches `limit`.
uint8_t bcd_count(uint8_t value, uint8_t limit) {
    const uint8_t v = bcd_increment(value);
    return v < limit ? v : 0;
}

}  // namespace

void cia_tod_tick(cia_state& chip) {
    if (++chip.tod_divider < frames_per_tenth) return;
    chip.tod_divider = 0;

    chip.tod_tenths = bcd_count(chip.tod_tenths & 0x0F, 0x0A);
    if (chip.tod_tenths != 0) return;
    chip.tod_sec = bcd_count(chip.tod_sec, 0x60);
    if (chip.tod_sec != 0) return;
    chip.tod_min = bcd_count(chip.tod_min, 0x60);
    if (chip.tod_min != 0) return;
    // Hours run $00..$11; the AM/PM bit is the program's business.
    chip.tod_hr = static_cast<uint8_t>((chip.tod_hr & 0x80) | bcd_count(chip.tod_hr & 0x1F, 0x12));
}
