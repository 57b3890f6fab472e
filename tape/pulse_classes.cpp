// Pulse-length histogram and the classes found in it (pulse_classes.h).
#include "tape/pulse_classes.h"

#include <algorithm>

static constexpr int64_t min_peak_pulses = 20;
static constexpr int64_t peak_share_divisor = 1000;  // of all counted pulses
static constexpr int64_t hump_share_divisor = 1000;  // of the peak's pulses

void count_pulse_lengths(const uint32_t* pulses, int32_t first, int32_t last,
                         pulse_histogram* out) {
    // Four histograms filled in turn, summed at the end: a run of pulses of
    // one length (a pilot tone, a stretch of one bit) would otherwise add to
    // one counter pulse after pulse, each addition waiting on the one before
    // through memory. The last bin counts the longer pulses.
    constexpr int32_t ways = 4;
    uint32_t counts[ways][pulse_histogram_bins + 1] = {};
    const auto bin = [](uint32_t cycles) {
        return std::min<uint32_t>(cycles / pulse_bin_cycles, pulse_histogram_bins);
    };
    int32_t i = first;
    for (; i + ways <= last; i += ways) {
        for (int32_t way = 0; way < ways; ++way) ++counts[way][bin(pulses[i + way])];
    }
    for (; i < last; ++i) ++counts[0][bin(pulses[i])];
    for (int32_t b = 0; b <= pulse_histogram_bins; ++b) {
        int64_t sum = 0;
        for (const auto& way : counts) sum += way[b];
        (b < pulse_histogram_bins ? out->counts[b] : out->longer) = sum;
    }
}

int32_t find_pulse_classes(const pulse_histogram& histogram, pulse_class* out, int32_t max) {
    int64_t total = 0;
    for (int64_t c : histogram.counts) total += c;
    int64_t min_peak = total / peak_share_divisor;
    if (min_peak < min_peak_pulses) min_peak = min_peak_pulses;

    // Humps are taken fullest peak first; a bin belongs to one hump at most.
    bool taken[pulse_histogram_bins] = {};
    int32_t n = 0;
    while (n < max) {
        int32_t peak = -1;
        for (int32_t bin = 0; bin < pulse_histogram_bins; ++bin) {
            if (!taken[bin] && histogram.counts[bin] >= min_peak &&
                (peak < 0 || histogram.counts[bin] > histogram.counts[peak])) {
                peak = bin;
            }
        }
        if (peak < 0) break;
        int64_t edge = histogram.counts[peak] / hump_share_divisor;
        if (edge < 1) edge = 1;
        int32_t low = peak;
        while (low > 0 && !taken[low - 1] && histogram.counts[low - 1] >= edge) --low;
        int32_t high = peak;
        while (high + 1 < pulse_histogram_bins && !taken[high + 1] &&
               histogram.counts[high + 1] >= edge) {
            ++high;
        }
        pulse_class found = {peak * pulse_bin_cycles, 0, 0, 0};
        for (int32_t bin = low; bin <= high; ++bin) {
            taken[bin] = true;
            found.count += histogram.counts[bin];
        }
        // One bin of slack either side: a length at the hump's rim is one a
        // slightly faster or slower recorder would have written.
        if (low > 0) --low;
        if (high + 1 < pulse_histogram_bins) ++high;
        found.from = static_cast<uint32_t>(low) * pulse_bin_cycles;
        found.to = static_cast<uint32_t>(high + 1) * pulse_bin_cycles - 1;
        // In ascending order of length.
        int32_t at = n;
        while (at > 0 && out[at - 1].peak > found.peak) {
            out[at] = out[at - 1];
            --at;
        }
        out[at] = found;
        ++n;
    }
    return n;
}

bool in_pulse_class(uint32_t cycles, const pulse_class* classes, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        if (cycles >= classes[k].from && cycles <= classes[k].to) return true;
    }
    return false;
}
