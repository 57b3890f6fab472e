// The pulse lengths a recording is made of: the histogram of a stretch of
// pulses in 8-cycle bins (the unit of a TAP byte) and the classes it shows,
// one per peak. A tape format writes a few fixed lengths; the recorder, the
// tape speed and wear spread each into a narrow hump around its peak. A
// pulse outside every hump is one the format never wrote: a dropout, noise,
// a crease, or a pause between files.
#pragma once

#include <cstdint>

inline constexpr int32_t pulse_histogram_bins = 128;
inline constexpr uint32_t pulse_bin_cycles = 8;

// Bin k counts the pulses of 8k to 8k+7 cycles; pulses of 1024 cycles or
// more are counted apart.
struct pulse_histogram {
    int64_t counts[pulse_histogram_bins];
    int64_t longer;
};

// The histogram of pulses[first] to pulses[last - 1].
void count_pulse_lengths(const uint32_t* pulses, int32_t first, int32_t last,
                         pulse_histogram* out);

// One class: the lengths from `from` to `to` cycles (both included) around
// the peak bin whose lower edge is `peak`, and the pulses counted in it.
struct pulse_class {
    uint32_t peak;
    uint32_t from;
    uint32_t to;
    int64_t count;
};

inline constexpr int32_t max_pulse_classes = 8;

// Finds the classes of a histogram, up to max of them, in ascending length;
// returns how many. A peak needs at least 20 pulses and 1/1000 of the counted
// ones; its hump reaches as far as the neighbouring bins hold at least
// 1/1000 of the peak's pulses, and one bin beyond on either side.
int32_t find_pulse_classes(const pulse_histogram& histogram, pulse_class* out, int32_t max);

// True when a pulse of this length lies in one of the n classes.
bool in_pulse_class(uint32_t cycles, const pulse_class* classes, int32_t n);
