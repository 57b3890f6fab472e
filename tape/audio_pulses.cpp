// Pulse detection in a sampled tape signal (see audio_pulses.h).
#include "tape/audio_pulses.h"

#include <algorithm>
#include <cmath>

#include "tape/tape.h"

namespace {

constexpr double pal_cycles_per_second = 985248.0;
// Corner of the DC blocker. Well below hum and far below the slowest
// pulses (about 480 Hz for 2048 cycles), so its phase shift moves the
// edges of neighbouring pulse classes by a cycle or less.
constexpr double dc_corner_hz = 20.0;
// The band's half-width as a part of the last half swing. Small enough that
// a wave whose level drops abruptly to a fifth still crosses it, large
// enough that noise 20 dB below the signal does not.
constexpr float band_fraction = 0.15f;
// Pulse lengths that can belong to a pilot tone, in cycles.
constexpr float pilot_shortest = 100.0f;
constexpr float pilot_longest = 3000.0f;
// The polarity test looks at pulses up to 4096 cycles in 4-cycle bins.
constexpr int32_t polarity_bins = 1024;
constexpr float polarity_bin_cycles = 4.0f;
// Nominal short pulse of the standard ROM format (TAP byte $30) and how far
// a deck's speed may move it for the leader to be recognised.
constexpr double rom_short_cycles = 384.0;
constexpr double leader_tolerance = 0.15;

// The centre-line crossing behind a trigger at sample n, in samples: the
// last step from one side of the centre to the other since the trigger
// before, looked for in the history. Without one there (a wave slower than
// the history), the trigger's own sample.
double crossing_before(const edge_detector& d, int64_t n, bool rising) {
    const float centre = d.centre;
    const int64_t oldest = std::max<int64_t>({1, n - edge_history + 2, d.last_trigger + 1});
    int64_t j = n;
    if (rising) {
        while (j > oldest && d.history[(j - 1) & (edge_history - 1)] >= centre) --j;
    } else {
        while (j > oldest && d.history[(j - 1) & (edge_history - 1)] <= centre) --j;
    }
    const float before = d.history[(j - 1) & (edge_history - 1)];
    const float after = d.history[j & (edge_history - 1)];
    const bool crossed = rising ? before < centre && after >= centre : before > centre && after <= centre;
    if (j < 1 || !crossed) return static_cast<double>(n);
    return static_cast<double>(j - 1) + static_cast<double>((centre - before) / (after - before));
}

// The band follows the last peak and trough.
void follow_level(edge_detector& d) {
    d.centre = 0.5f * (d.last_peak + d.last_trough);
    d.band = std::max(band_fraction * 0.5f * (d.last_peak - d.last_trough), d.band_floor);
    d.high_limit = d.centre + d.band;
    d.low_limit = d.centre - d.band;
}

void count_regularity(edge_detector& d, float period) {
    const float cycles = period * d.cycles_per_sample;
    const size_t n = d.rise_periods.size();
    const float previous = n >= 2 ? d.rise_periods[n - 2] * d.cycles_per_sample : 0.0f;
    if (cycles >= pilot_shortest && cycles <= pilot_longest &&
        std::fabs(cycles - previous) <= pilot_tolerance * previous) {
        ++d.run_length;
        ++d.regular_pulses;
        d.longest_run = std::max(d.longest_run, d.run_length);
    } else {
        d.run_length = 0;
    }
}

// The signal has risen through the band at sample n, ending a low half-wave.
void rise(edge_detector& d, int64_t n, float value) {
    d.last_trough = d.peak;
    const double t = crossing_before(d, n, true);
    if (d.last_rise >= 0.0) {
        const float period = static_cast<float>(t - d.last_rise);
        d.rise_periods.push_back(period);
        count_regularity(d, period);
    }
    d.last_rise = t;
    d.last_trigger = n;
    follow_level(d);
    d.state = 1;
    d.peak = value;
}

// The signal has fallen through the band at sample n, ending a high half-wave.
void fall(edge_detector& d, int64_t n, float value) {
    d.last_peak = d.peak;
    const double t = crossing_before(d, n, false);
    if (d.last_fall >= 0.0) d.fall_periods.push_back(static_cast<float>(t - d.last_fall));
    d.last_fall = t;
    d.last_trigger = n;
    follow_level(d);
    d.state = -1;
    d.peak = value;
}

// Shannon entropy of the pulse-length histogram of the first scan pulses.
double class_entropy(const std::vector<float>& periods, float cycles_per_sample) {
    std::vector<int32_t> bins(polarity_bins, 0);
    const size_t n = std::min(periods.size(), static_cast<size_t>(rom_scan_limit));
    int64_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        const float bin = periods[i] * cycles_per_sample / polarity_bin_cycles;
        if (bin >= 0.0f && bin < static_cast<float>(polarity_bins)) {
            ++bins[static_cast<size_t>(bin)];
            ++total;
        }
    }
    double entropy = 0.0;
    for (int32_t count : bins) {
        if (count == 0) continue;
        const double p = static_cast<double>(count) / static_cast<double>(total);
        entropy -= p * std::log(p);
    }
    return entropy;
}

}  // namespace

void edge_detector_start(edge_detector& d, int32_t sample_rate, float quantum) {
    d.dc_pole = static_cast<float>(std::exp(-2.0 * M_PI * dc_corner_hz / sample_rate));
    d.last_input = 0.0f;
    d.last_output = 0.0f;
    d.state = -1;
    d.centre = 0.0f;
    d.band_floor = 0.75f * quantum;
    d.band = d.band_floor;
    d.high_limit = d.band;
    d.low_limit = -d.band;
    d.peak = 0.0f;
    d.last_peak = 0.0f;
    d.last_trough = 0.0f;
    d.sample_index = 0;
    d.last_trigger = 0;
    std::fill(std::begin(d.history), std::end(d.history), 0.0f);
    d.last_rise = -1.0;
    d.last_fall = -1.0;
    d.rise_periods.clear();
    d.fall_periods.clear();
    d.run_length = 0;
    d.longest_run = 0;
    d.regular_pulses = 0;
    d.cycles_per_sample = static_cast<float>(pal_cycles_per_second / sample_rate);
    d.sum = 0.0;
    d.sum_squares = 0.0;
    d.peak_level = 0.0f;
    // Full scale less one and a half steps: the largest codes a clipping
    // converter produces.
    d.clip_level = 1.0f - 1.5f * quantum;
    d.clipped = 0;
}

namespace {

// The per-sample loop, for float samples and for 16-bit PCM read as it is
// stored (scale turns a sample into full-scale units). The trigger state
// lives in locals and goes back into the detector only when the band is
// left, which is rare beside the samples in between.
template <typename sample_type>
void feed_samples(edge_detector& d, const sample_type* samples, int32_t count, int32_t stride,
                  float scale) {
    float x1 = d.last_input;
    float y1 = d.last_output;
    const float pole = d.dc_pole;
    const float clip_level = d.clip_level;
    float* const history = d.history;
    int32_t state = d.state;
    float peak = d.peak;
    float high_limit = d.high_limit;
    float low_limit = d.low_limit;
    float sum = 0.0f;
    float sum_squares = 0.0f;
    float peak_level = d.peak_level;
    int64_t clipped = 0;
    int64_t n = d.sample_index;
    for (int32_t i = 0; i < count; ++i, ++n) {
        const float x = static_cast<float>(samples[static_cast<int64_t>(i) * stride]) * scale;
        sum += x;
        sum_squares += x * x;
        const float magnitude = std::fabs(x);
        peak_level = std::max(peak_level, magnitude);
        clipped += magnitude >= clip_level;
        const float y = x - x1 + pole * y1;
        x1 = x;
        y1 = y;
        history[n & (edge_history - 1)] = y;
        if (state > 0) {
            if (y > peak) {
                peak = y;
            } else if (y < low_limit) {
                d.peak = peak;
                fall(d, n, y);
                state = -1;
                peak = y;
                high_limit = d.high_limit;
                low_limit = d.low_limit;
            }
        } else {
            if (y < peak) {
                peak = y;
            } else if (y > high_limit) {
                d.peak = peak;
                rise(d, n, y);
                state = 1;
                peak = y;
                high_limit = d.high_limit;
                low_limit = d.low_limit;
            }
        }
    }
    d.state = state;
    d.peak = peak;
    d.last_input = x1;
    d.last_output = y1;
    d.sample_index = n;
    // Summed per block in single precision, accumulated in double.
    d.sum += sum;
    d.sum_squares += sum_squares;
    d.peak_level = peak_level;
    d.clipped += clipped;
}

}  // namespace

void edge_detector_feed(edge_detector& d, const float* samples, int32_t count, int32_t stride) {
    feed_samples(d, samples, count, stride, 1.0f);
}

void edge_detector_feed_pcm16(edge_detector& d, const int16_t* samples, int32_t count, int32_t stride) {
    feed_samples(d, samples, count, stride, 1.0f / 32768.0f);
}

bool choose_rising_edges(const std::vector<float>& rise_periods,
                         const std::vector<float>& fall_periods, float cycles_per_sample) {
    const double rising = class_entropy(rise_periods, cycles_per_sample);
    const double falling = class_entropy(fall_periods, cycles_per_sample);
    return rising <= falling + 1e-3;
}

int32_t periods_to_pulses(const std::vector<float>& periods, double factor, uint32_t* pulses) {
    double total = 0.0;
    int64_t written_to = 0;
    int32_t count = 0;
    for (float period : periods) {
        total += static_cast<double>(period) * factor;
        const int64_t end = std::llround(total);
        // A pulse is at least one cycle; the next one is shortened by as much.
        const int64_t length = std::max<int64_t>(1, end - written_to);
        written_to += length;
        pulses[count++] = static_cast<uint32_t>(std::min<int64_t>(length, UINT32_MAX));
    }
    return count;
}

bool measure_leader_speed(const uint32_t* pulses, int32_t count, double* speed_percent) {
    const double lowest = rom_short_cycles * (1.0 - leader_tolerance);
    const double highest = rom_short_cycles * (1.0 + leader_tolerance);
    int32_t begin = 0;
    for (int32_t i = 0; i <= count; ++i) {
        const bool in_leader = i < count && pulses[i] >= lowest && pulses[i] <= highest;
        if (in_leader) continue;
        if (i - begin >= pilot_pulses) {
            // The run's ends may hold a partial wave; the middle is the tone.
            const int32_t margin = 16;
            double sum = 0.0;
            for (int32_t k = begin + margin; k < i - margin; ++k) sum += pulses[k];
            const double mean = sum / (i - begin - 2 * margin);
            *speed_percent = (rom_short_cycles / mean - 1.0) * 100.0;
            return true;
        }
        begin = i + 1;
    }
    return false;
}

void scale_pulses(uint32_t* pulses, int32_t count, double factor) {
    double total = 0.0;
    int64_t written_to = 0;
    for (int32_t i = 0; i < count; ++i) {
        total += static_cast<double>(pulses[i]) * factor;
        const int64_t length = std::max<int64_t>(1, std::llround(total) - written_to);
        written_to += length;
        pulses[i] = static_cast<uint32_t>(std::min<int64_t>(length, UINT32_MAX));
    }
}
