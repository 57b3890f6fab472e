// Pulse detection in a sampled tape signal (see audio_pulses.h).
#include "tape/audio_pulses.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "tape/tap_writer.h"
#include "tape/tape.h"

namespace {

// The moving mean taken off the signal spans 2 ms: it follows DC and 50 or
// 60 Hz hum with its low harmonics nearly whole, while a tape wave (480 Hz
// and up) averages out within it.
constexpr double hum_window_seconds = 0.002;
// The band's half-width as a part of the last half swing. Small enough that
// a wave whose level drops abruptly to a fifth still crosses it, large
// enough that noise 20 dB below the signal does not.
constexpr float band_fraction = 0.15f;
// Noise floor (measure_noise). A block is quiet when its peak stays below
// this part of the signal level: 18 dB down, further than a fade or a
// dropout to a fifth takes a tape signal, so the level of a weak wave is
// not taken for noise.
constexpr float quiet_fraction = 0.125f;
// The signal level falls by half in this time when nothing louder comes:
// slow enough that a pause of a second is still quiet against the wave
// before it, fast enough to follow a fade.
constexpr double signal_halving_seconds = 0.5;
// How far the noise level moves towards each quiet block's peak.
constexpr float noise_follow = 0.125f;
// The band's floor above the noise level (an average of 2 ms peaks): hiss
// peaks further in a long pause than in most of its blocks, while a wave
// that drops to a fifth right after a pause must still cross the band
// (with hiss 26 dB down, 2 would lose a pulse there).
constexpr float noise_margin = 1.5f;
// How far the band's centre moves towards the midpoint of the last peak and
// trough at each edge (follow_level).
constexpr float centre_follow = 0.5f;
// Codec ringing (ring_tail). A period this long is a pause: longer than any
// pulse a tape format writes. A run of waves below weak_fraction of the
// block's swing before it is ringing when it lasts no longer than a codec
// frame (MP3's granule is 13 ms at 44.1 kHz, a Vorbis long block's half 23
// ms) and its last wave is at most ring_decay of its first: a real weak
// signal keeps its level up to the pause.
constexpr double pause_seconds = 0.01;
constexpr double ring_seconds = 0.025;
constexpr float weak_fraction = 0.5f;
constexpr float ring_decay = 0.5f;
// Pulse lengths that can belong to a pilot tone, in cycles.
constexpr float pilot_shortest = 100.0f;
constexpr float pilot_longest = 3000.0f;
// The polarity test looks at pulses shorter than this (no pauses).
constexpr float polarity_longest = 4096.0f;
// Nominal short pulse of the standard ROM format (TAP byte $30) and how far
// a deck's speed may move it for the leader to be recognised.
constexpr double rom_short_cycles = 384.0;
constexpr double leader_tolerance = 0.15;

// The centre-line crossing behind a trigger at sample n, in samples: the
// last step from one side of the centre to the other since the trigger
// before (at sample previous), looked for in the history. Without one
// there (a wave slower than the history), the trigger's own sample.
//
// The search goes back from the trigger over samples still on the
// trigger's side of the centre (a sample that is no number ends it, and
// then no crossing is found). Where the processor has vectors, the eight
// samples before the trigger are compared at once and the nearest that
// ends the search is the highest bit of the mask: a crossing lies one to
// three samples back, and a loop over them would mispredict its exit once
// an edge.
template <bool rising>
[[gnu::always_inline]] inline double crossing_before(const edge_detector& d, int64_t n, int64_t previous, float centre) {
    // history[j + offset] holds sample j.
    const int64_t offset = edge_history - d.chunk_start;
    const float* const history = d.history;
    const int64_t oldest = std::max<int64_t>({1, n - edge_history + 2, previous + 1});
    if (n < oldest) return static_cast<double>(n);
    const auto stops = [centre](float v) { return rising ? !(v >= centre) : !(v <= centre); };
    int64_t j = n;
#if defined(__SSE2__)
    constexpr int64_t looked_at = 8;
    const __m128 line = _mm_set1_ps(centre);
    const __m128 low = _mm_loadu_ps(history + n - looked_at + offset);
    const __m128 high = _mm_loadu_ps(history + n - looked_at / 2 + offset);
    const int mask = rising ? _mm_movemask_ps(_mm_cmpnge_ps(low, line)) | _mm_movemask_ps(_mm_cmpnge_ps(high, line)) << 4
                            : _mm_movemask_ps(_mm_cmpnle_ps(low, line)) | _mm_movemask_ps(_mm_cmpnle_ps(high, line)) << 4;
    if (mask != 0) {
        // Bit b is sample n - 8 + b; the search stops after it.
        j = std::max(oldest, n - looked_at + 1 + (31 - __builtin_clz(static_cast<unsigned>(mask))));
    } else {
        j = std::max(oldest, n - looked_at);
        while (j > oldest && !stops(history[j - 1 + offset])) --j;
    }
#else
    while (j > oldest && !stops(history[j - 1 + offset])) --j;
#endif
    const float before = history[j - 1 + offset];
    const float after = history[j + offset];
    const bool crossed = rising ? before < centre && after >= centre : before > centre && after <= centre;
    if (!crossed) return static_cast<double>(n);
    return static_cast<double>(j - 1) + static_cast<double>((centre - before) / (after - before));
}

// The band follows the last peak and trough. Its centre moves half-way to
// their midpoint at each edge: at low rates a short pulse spans few samples
// (4.7 for a turbo pulse at 22.05 kHz), so a sampled crest may lie a fifth
// below the true one, and the midpoint of one peak and one trough jitters
// by a tenth of the swing; that, with hiss, let noise in a pause cross a
// band centred on it. Averaged, the jitter shrinks, while a level that
// drops or fades still moves the band at once. extremes is the sum of the
// last peak and trough (extremes_sum).
void follow_level(hysteresis& h, float extremes) {
    h.centre += centre_follow * (0.5f * extremes - h.centre);
    h.band = std::max(band_fraction * 0.5f * (h.last_peak - h.last_trough), h.band_floor);
    h.high_limit = h.centre + h.band;
    h.low_limit = h.centre - h.band;
}

// The sum of the last peak and trough, with e, the extreme of the
// half-wave that ends (sign as for half_wave_end), in place of the one it
// stands for.
template <int sign>
[[gnu::always_inline]] inline float extremes_sum(const hysteresis& h, float e) {
    return sign > 0 ? e + h.last_trough : h.last_peak + e;
}

// Appends the period from the edge at last to the one at t, whose wave
// swung by swing, to values (room made), and follows the ringing run at
// the end of the list: a pause after a run that was ringing takes the run's
// periods into itself, so that it starts at the block's last wave.
[[gnu::always_inline]] inline void add_period(float* values, int64_t& count, ring_tail& r, double last, double t,
                                              float swing, float pause_samples, float ring_samples) {
    const auto period = static_cast<float>(t - last);
    values[count++] = period;
    // Mostly a wave at the block's level: it sets the level and ends any run.
    if (period < pause_samples && !(swing < weak_fraction * r.strong)) [[likely]] {
        r.count = 0;
        r.strong = swing;
        return;
    }
    if (period >= pause_samples) {
        const bool ringing = r.count > 0 && r.last <= ring_decay * r.first &&
                             static_cast<float>(last - r.start) <= ring_samples;
        if (ringing) {
            count -= std::min<int64_t>(r.count + 1, count);
            values[count++] = static_cast<float>(t - r.start);
        }
        // The block after the pause sets its own level.
        r.count = 0;
        r.strong = 0.0f;
        return;
    }
    if (r.count == 0) {
        r.start = last;
        r.first = swing;
    } else if (static_cast<float>(t - r.start) > ring_samples) {
        // Weak for longer than ringing lasts: the signal's own level now.
        r.count = 0;
        r.strong = swing;
        return;
    }
    ++r.count;
    r.last = swing;
}

// Mean change from one pulse to the next over the first scan pulses,
// pauses left out. Measured from the wrong edge, each period is half of one
// true period and half of the next: the average of two neighbours, which
// blurs the classes into one more class between them and changes by about
// half as much from pulse to pulse.
double mean_change(const period_list& periods, float cycles_per_sample) {
    const int64_t n = std::min<int64_t>(periods.count, rom_scan_limit);
    double sum = 0.0;
    int64_t pairs = 0;
    for (int64_t i = 1; i < n; ++i) {
        const float a = periods.values[i - 1] * cycles_per_sample;
        const float b = periods.values[i] * cycles_per_sample;
        if (a < polarity_longest && b < polarity_longest) {
            sum += std::fabs(a - b);
            ++pairs;
        }
    }
    return pairs == 0 ? 0.0 : sum / static_cast<double>(pairs);
}

// Once both directions have given the pulses the polarity is judged on,
// and a pilot has shown that this is a tape signal, only the chosen
// direction is kept: the other's periods are dropped and no longer timed.
void settle_polarity(edge_detector& d) {
    if (d.keep != 0 || d.rise_periods.count < rom_scan_limit || d.fall_periods.count < rom_scan_limit ||
        d.longest_run < pilot_pulses) {
        return;
    }
    const bool rising = mean_change(d.rise_periods, d.cycles_per_sample) >=
                        mean_change(d.fall_periods, d.cycles_per_sample);
    d.keep = rising != d.invert ? 1 : -1;
    period_list_free(d.keep > 0 ? d.fall_periods : d.rise_periods);
}

void count_regularity(edge_detector& d, float period) {
    const float cycles = period * d.cycles_per_sample;
    const int64_t n = d.rise_periods.count;
    const float previous = n >= 2 ? d.rise_periods.values[n - 2] * d.cycles_per_sample : 0.0f;
    // At low rates a sample period is more than the tolerance of a short
    // pulse; the interpolation is good to a fraction of it.
    const float tolerance = std::max(pilot_tolerance * previous, 0.75f * d.cycles_per_sample);
    if (cycles >= pilot_shortest && cycles <= pilot_longest && std::fabs(cycles - previous) <= tolerance) {
        ++d.run_length;
        ++d.regular_pulses;
        d.longest_run = std::max(d.longest_run, d.run_length);
    } else {
        d.run_length = 0;
    }
}

// Adds the period from the edge at last to the one at t to list (room made
// first); false, with out_of_memory set, when there is no room for it.
bool add_edge_period(edge_detector& d, period_list& list, ring_tail& ring, double last, double t, float swing) {
    if (!period_list_reserve(list, 1)) {
        d.out_of_memory = true;
        return false;
    }
    add_period(list.values, list.count, ring, last, t, swing, d.pause_samples, d.ring_samples);
    return true;
}

// A rising edge at the trigger at sample n, placed on the centre line the
// band then had.
void time_rise(edge_detector& d, int64_t n, float centre, float swing) {
    if (d.keep < 0) return;
    const double t = crossing_before<true>(d, n, d.last_trigger, centre);
    if (d.last_rise >= 0.0 && add_edge_period(d, d.rise_periods, d.rise_ring, d.last_rise, t, swing)) {
        const float period = d.rise_periods.values[d.rise_periods.count - 1];
        // Regularity judges whether there is a tape signal, and on
        // which channel: once the polarity is settled (after a pilot)
        // on the only channel still followed, it is no longer asked.
        if (d.keep == 0 || !d.only_channel) count_regularity(d, period);
        settle_polarity(d);
    }
    d.last_rise = t;
}

// The same for a falling edge.
void time_fall(edge_detector& d, int64_t n, float centre, float swing) {
    if (d.keep > 0) return;
    const double t = crossing_before<false>(d, n, d.last_trigger, centre);
    if (d.last_fall >= 0.0) add_edge_period(d, d.fall_periods, d.fall_ring, d.last_fall, t, swing);
    d.last_fall = t;
}

}  // namespace

bool period_list_reserve(period_list& list, int64_t more) {
    if (list.capacity - list.count >= more) return true;
    const int64_t capacity = std::max<int64_t>({4096, list.capacity * 2, list.count + more});
    void* grown = std::realloc(list.values, static_cast<size_t>(capacity) * sizeof(float));
    if (grown == nullptr) return false;
    list.values = static_cast<float*>(grown);
    list.capacity = capacity;
    return true;
}

bool period_list_push(period_list& list, float period) {
    if (!period_list_reserve(list, 1)) return false;
    list.values[list.count++] = period;
    return true;
}

void period_list_free(period_list& list) {
    std::free(list.values);
    list = period_list{nullptr, 0, 0};
}

void edge_detector_finish(edge_detector& d) {
    period_list_free(d.rise_periods);
    period_list_free(d.fall_periods);
}

void edge_detector_start(edge_detector& d, int32_t sample_rate, float quantum, bool invert) {
    d.window = std::clamp<int32_t>(static_cast<int32_t>(std::lround(hum_window_seconds * sample_rate)), 2,
                                   edge_history - 1);
    d.window_sum = 0.0;
    std::fill(std::begin(d.codes), std::end(d.codes), 0);
    std::fill(std::begin(d.running_sum), std::end(d.running_sum), 0u);
    std::fill(std::begin(d.input), std::end(d.input), 0.0f);
    d.state = -1;
    d.level.centre = 0.0f;
    d.quantum_floor = 0.75f * quantum;
    d.level.band_floor = d.quantum_floor;
    d.level.band = d.level.band_floor;
    d.level.high_limit = d.level.band;
    d.level.low_limit = -d.level.band;
    d.level.last_peak = 0.0f;
    d.level.last_trough = 0.0f;
    d.peak = 0.0f;
    d.level_block = d.window;
    d.block_filled = 0;
    d.block_peak = 0.0f;
    // A linear fall of the right length: the same on every platform, which
    // a library's exponential need not be.
    d.block_decay = static_cast<float>(1.0 - 0.5 * d.level_block / (signal_halving_seconds * sample_rate));
    d.signal_level = 0.0f;
    d.noise_level = 0.0f;
    d.chunk_start = 0;
    d.last_trigger = 0;
    std::fill(std::begin(d.history), std::end(d.history), 0.0f);
    d.last_rise = -1.0;
    d.last_fall = -1.0;
    d.rise_ring = ring_tail{0.0, 0.0f, 0.0f, 0.0f, 0};
    d.fall_ring = d.rise_ring;
    d.pause_samples = static_cast<float>(pause_seconds * sample_rate);
    d.ring_samples = static_cast<float>(ring_seconds * sample_rate);
    d.invert = invert;
    d.keep = 0;
    d.only_channel = false;
    d.rise_periods = period_list{nullptr, 0, 0};
    d.fall_periods = period_list{nullptr, 0, 0};
    d.out_of_memory = false;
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

// The 16-bit filter runs on whole vectors; on x86-64 it is built twice, for
// the baseline and for AVX2 (twice as wide, with the integer maximum and
// magnitude the baseline lacks), and the loader picks the one the processor
// runs. Both compute the same integers and the same float operations in the
// same order, so they give the same edges. The pick is made through an
// indirect function, which only ELF executables have: Windows builds keep
// the baseline.
#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define filter_clones __attribute__((target_clones("default", "avx2")))
#else
#define filter_clones
#endif

// Stage one over a chunk: the level facts of the raw samples, and the
// signal with the window's mean taken off, into history. The window is
// centred (the mean of the window around a sample is taken off it), so
// every frequency is delayed alike and no pulse class moves against
// another.
void filter_chunk(edge_detector& d, const float* samples, int32_t count, int32_t stride) {
    float* const in = d.input + edge_history;
    float* const out = d.history + edge_history;
    const int32_t window = d.window;
    const int32_t half_window = d.window / 2;
    const float window_scale = 1.0f / static_cast<float>(d.window);
    const float clip_level = d.clip_level;
    double window_sum = d.window_sum;
    float sum = 0.0f;
    float sum_squares = 0.0f;
    float peak_level = d.peak_level;
    int64_t clipped = 0;
    for (int32_t i = 0; i < count; ++i) {
        const float x = samples[static_cast<int64_t>(i) * stride];
        sum += x;
        sum_squares += x * x;
        const float magnitude = std::fabs(x);
        peak_level = std::max(peak_level, magnitude);
        clipped += magnitude >= clip_level;
        in[i] = x;
        window_sum += static_cast<double>(x) - static_cast<double>(in[i - window]);
        out[i] = in[i - half_window] - static_cast<float>(window_sum) * window_scale;
    }
    d.window_sum = window_sum;
    // Summed per chunk in single precision, accumulated in double.
    d.sum += sum;
    d.sum_squares += sum_squares;
    d.peak_level = peak_level;
    d.clipped += clipped;
}

// The level block just completed: the signal level follows its peak, and
// a quiet block moves the noise level; returns the band's floor from here.
float end_level_block(edge_detector& d) {
    const float level = d.block_peak;
    d.signal_level = std::max(level, d.signal_level * d.block_decay);
    if (level < quiet_fraction * d.signal_level) d.noise_level += noise_follow * (level - d.noise_level);
    d.block_peak = 0.0f;
    d.block_filled = 0;
    return std::max(d.quantum_floor, noise_margin * d.noise_level);
}

// Eight lanes of samples, for the 16-bit filter: the compiler lays them on
// whatever vectors the target has (two of SSE2's, one of AVX2's).
using lanes_i16 = int16_t __attribute__((vector_size(16)));
using lanes_i32 = int32_t __attribute__((vector_size(32)));
using lanes_u32 = uint32_t __attribute__((vector_size(32)));
using lanes_f32 = float __attribute__((vector_size(32)));
constexpr int32_t lanes = 8;

// Vectors are handed by reference: passed by value they would take an ABI
// that differs between the baseline and the AVX2 build.
template <typename lanes_type, typename value_type>
[[gnu::always_inline]] inline void load_lanes(lanes_type& v, const value_type* from) {
    std::memcpy(&v, from, sizeof v);
}

template <typename lanes_type, typename value_type>
[[gnu::always_inline]] inline void store_lanes(value_type* to, const lanes_type& v) {
    std::memcpy(to, &v, sizeof v);
}

// Eight codes of one channel: mono and interleaved stereo are taken apart
// on vectors, other layouts one by one. A stereo frame read as one 32-bit
// word holds the channel's code in its low half (little-endian), which two
// shifts extend.
template <int32_t fixed_stride>
[[gnu::always_inline]] inline void load_codes(lanes_i32& block, const int16_t* samples, int32_t stride) {
    if constexpr (fixed_stride == 2 && std::endian::native == std::endian::little) {
        load_lanes(block, samples);
        block = (block << 16) >> 16;
        return;
    }
    lanes_i16 codes;
    if constexpr (fixed_stride == 1) {
        load_lanes(codes, samples);
    } else {
        for (int32_t k = 0; k < lanes; ++k) codes[k] = samples[static_cast<int64_t>(k) * stride];
    }
    block = __builtin_convertvector(codes, lanes_i32);
}

// Stage one and a half: the peaks of the filtered chunk's level blocks,
// and the band floors that take effect where each block ends. Magnitudes
// are compared as the bits of non-negative floats, which order as integers
// do, eight at a time; a pattern above infinity's is no number and counts
// as nothing. Filtered 16-bit codes are always numbers (finite is true),
// and the test for one is left out.
template <bool finite>
[[gnu::always_inline]] inline void measure_block_peaks(edge_detector& d, int32_t count) {
    const float* const y = d.history + edge_history;
    const auto magnitude_bits = [](int32_t bits) {
        bits &= 0x7fffffff;
        return bits > 0x7f800000 ? 0 : bits;
    };
    float floor = d.level.band_floor;
    for (int32_t i = 0; i < count;) {
        const int32_t end = std::min(count, i + d.level_block - d.block_filled);
        const lanes_i32 none = {};
        lanes_i32 peaks = none + std::bit_cast<int32_t>(d.block_peak);
        const lanes_f32 floors = lanes_f32{} + floor;
        int32_t k = i;
        for (; k + lanes <= end; k += lanes) {
            lanes_i32 bits;
            load_lanes(bits, y + k);
            bits &= 0x7fffffff;
            if constexpr (!finite) bits = bits > 0x7f800000 ? none : bits;
            peaks = peaks > bits ? peaks : bits;
            store_lanes(d.floor_at + k, floors);
        }
        // The lanes' maximum in three steps that halve the lanes looked at.
        peaks = peaks > __builtin_shufflevector(peaks, peaks, 4, 5, 6, 7, 0, 1, 2, 3)
                    ? peaks
                    : __builtin_shufflevector(peaks, peaks, 4, 5, 6, 7, 0, 1, 2, 3);
        peaks = peaks > __builtin_shufflevector(peaks, peaks, 2, 3, 0, 1, 6, 7, 4, 5)
                    ? peaks
                    : __builtin_shufflevector(peaks, peaks, 2, 3, 0, 1, 6, 7, 4, 5);
        int32_t peak = std::max(peaks[0], peaks[1]);
        for (; k < end; ++k) {
            peak = std::max(peak, magnitude_bits(std::bit_cast<int32_t>(y[k])));
            d.floor_at[k] = floor;
        }
        d.block_peak = std::bit_cast<float>(peak);
        d.block_filled += end - i;
        i = end;
        if (d.block_filled == d.level_block) floor = end_level_block(d);
    }
    d.chunk_end_floor = floor;
}

filter_clones void measure_noise(edge_detector& d, int32_t count) { measure_block_peaks<false>(d, count); }

filter_clones void measure_finite_noise(edge_detector& d, int32_t count) { measure_block_peaks<true>(d, count); }

// The same for 16-bit PCM as stored, in integers, which is exact: the mean
// comes out as the double sum of the same samples gives it. The window's
// sum is the difference of two running sums. Those are summed eight samples
// at a time on vectors (each lane adds the lanes before it in three shifted
// additions), so the only step chained from one eight to the next is one
// vector addition of the total so far; the level facts are taken on the
// same vectors: integer extremes and counts, and the squares in eight
// single-precision lanes (each sums a chunk's eighth). A second pass over
// whole vectors gives the filtered signal.
template <int32_t fixed_stride>
[[gnu::always_inline]] inline void filter_pcm16(edge_detector& d, const int16_t* samples, int32_t count,
                                                int32_t stride) {
    constexpr float scale = 1.0f / 32768.0f;
    int32_t* const codes = d.codes + edge_history;
    uint32_t* const sums = d.running_sum + edge_history;
    float* const out = d.history + edge_history;
    const auto clip_code = static_cast<int32_t>(std::ceil(d.clip_level * 32768.0f));
    const uint32_t sum_before = sums[-1];
    const lanes_u32 zero = {};
    lanes_u32 total = zero + sum_before;
    lanes_i32 peak_codes = {};
    lanes_i32 clipped_lanes = {};
    lanes_f32 squares = {};
    // A stereo frame read as one word for the right channel reaches one
    // sample into the frame after; the last eight frames are taken one by
    // one, so that no word reaches past the block.
    const int32_t vector_frames = fixed_stride == 2 ? count - 1 : count;
    int32_t i = 0;
    for (; i + lanes <= vector_frames; i += lanes) {
        lanes_i32 code;
        load_codes<fixed_stride>(code, samples + static_cast<int64_t>(i) * stride, stride);
        store_lanes(codes + i, code);
        auto partial = reinterpret_cast<lanes_u32>(code);
        partial += __builtin_shufflevector(zero, partial, 0, 8, 9, 10, 0, 12, 13, 14);
        partial += __builtin_shufflevector(zero, partial, 0, 0, 8, 9, 0, 0, 12, 13);
        partial += __builtin_shufflevector(zero, partial, 0, 0, 0, 0, 11, 11, 11, 11);
        store_lanes(sums + i, partial + total);
        total += __builtin_shufflevector(partial, partial, 7, 7, 7, 7, 7, 7, 7, 7);
        const lanes_i32 magnitude = code < 0 ? -code : code;
        peak_codes = peak_codes > magnitude ? peak_codes : magnitude;
        clipped_lanes -= magnitude >= clip_code;  // a true lane is -1
        const lanes_f32 x = __builtin_convertvector(code, lanes_f32) * scale;
        squares += x * x;
    }
    uint32_t running = total[0];
    int32_t peak_code = 0;
    int32_t clipped = 0;
    for (int32_t k = 0; k < lanes; ++k) {
        peak_code = std::max(peak_code, peak_codes[k]);
        clipped += clipped_lanes[k];
    }
    // A sample taken one by one goes to the lane of squares the vectors
    // would have given it (the last count % 8 of the chunk to the first),
    // so the sum is the same however the chunk was split.
    const int32_t whole = count - count % lanes;
    for (; i < count; ++i) {
        const int32_t code = samples[static_cast<int64_t>(i) * stride];
        codes[i] = code;
        running += static_cast<uint32_t>(code);
        sums[i] = running;
        const int32_t magnitude = code < 0 ? -code : code;
        peak_code = std::max(peak_code, magnitude);
        clipped += magnitude >= clip_code ? 1 : 0;
        const float x = static_cast<float>(code) * scale;
        squares[i < whole ? i % lanes : 0] += x * x;
    }
    double sum_squares = 0.0;
    for (int32_t k = 0; k < lanes; ++k) sum_squares += squares[k];
    d.sum += static_cast<double>(static_cast<int32_t>(running - sum_before)) * scale;
    d.sum_squares += sum_squares;
    d.peak_level = std::max(d.peak_level, static_cast<float>(peak_code) * scale);
    d.clipped += clipped;

    const int32_t window = d.window;
    const int32_t half_window = d.window / 2;
    const float window_scale = 1.0f / static_cast<float>(d.window);
    for (i = 0; i < count; ++i) {
        const auto window_sum = static_cast<int32_t>(sums[i] - sums[i - window]);
        out[i] = static_cast<float>(codes[i - half_window]) * scale -
                 static_cast<float>(window_sum) * scale * window_scale;
    }
}

filter_clones void filter_chunk(edge_detector& d, const int16_t* samples, int32_t count, int32_t stride) {
    if (stride == 1) {
        filter_pcm16<1>(d, samples, count, stride);
    } else if (stride == 2) {
        filter_pcm16<2>(d, samples, count, stride);
    } else {
        filter_pcm16<0>(d, samples, count, stride);
    }
}

// Stage two: the trigger over the filtered chunk. A half-wave ends where
// the signal leaves the band on the other side, unless the sample is a new
// extreme (which it can be only when the band has just moved beyond the
// extreme, after a wild swing); a sample that is no number, as a damaged
// float file may hold, neither ends it nor is an extreme.
//
// sign +1 follows a high half-wave (its peak, until the signal falls below
// limit), -1 a low one (its trough, until the signal rises above limit):
// the low half-wave is the high one of the negated signal. Returns the
// index of the sample that ends the half-wave, or count.
//
// The next half-wave's limit depends on this one's extreme, so the sooner
// the band's new level is known at the end, the sooner the next half-wave
// is under way. While the limit alone can end the half-wave, the sum of
// peak and trough that follow_level starts from (extremes_sum) is carried
// along with the extreme and is ready when the half-wave ends (extremes
// receives it). Carried so, a new extreme is taken on a branch (as the
// compiler lays it out), which follows the wave's shape and is mostly
// predicted, rather than with a maximum of each sample, which makes the
// extreme at the end wait for a chain through the half-wave's samples.
template <int sign>
[[gnu::always_inline]] inline int32_t half_wave_end(const float* y, int32_t i, int32_t count, float limit,
                                                    const hysteresis& level, float* extreme, float* extremes) {
    float e = *extreme;
    float o = extremes_sum<sign>(level, e);
    // Mostly the limit lies inside the half-wave's extreme: then a sample
    // beyond the limit cannot be a new extreme, and stays so as the
    // extreme only moves away from the limit; the limit alone decides.
    if (sign > 0 ? limit <= e : limit >= e) {
        const auto ends = [limit](float v) { return sign > 0 ? v < limit : v > limit; };
        const auto fold = [&e, &o, &level](float v) {
            e = sign > 0 ? std::max(e, v) : std::min(e, v);
            o = extremes_sum<sign>(level, e);
        };
        // Four samples a step, so that the loop's bookkeeping is shared.
        for (; i + 4 <= count; i += 4) {
            if (ends(y[i])) goto found;
            fold(y[i]);
            if (ends(y[i + 1])) { i += 1; goto found; }
            fold(y[i + 1]);
            if (ends(y[i + 2])) { i += 2; goto found; }
            fold(y[i + 2]);
            if (ends(y[i + 3])) { i += 3; goto found; }
            fold(y[i + 3]);
        }
        for (; i < count && !ends(y[i]); ++i) fold(y[i]);
    } else {
        const auto ends = [&e, limit](float v) { return sign > 0 ? v < limit && !(v > e) : v > limit && !(v < e); };
        const auto fold = [&e](float v) { e = sign > 0 ? std::max(e, v) : std::min(e, v); };
        for (; i < count && !ends(y[i]); ++i) fold(y[i]);
        o = extremes_sum<sign>(level, e);
    }
found:
    *extreme = e;
    *extremes = o;
    return i;
}

// The trigger's pass over a chunk: the half-waves and the level, which
// decide where the next half-wave ends, and nothing else. Each trigger is
// noted and timed afterwards (time_triggers, or time_kept_triggers once
// the polarity is settled): a half-wave's end depends on the samples, so
// the loop that finds it mispredicts its exit once a half-wave, and what
// the processor does after that runs from a cold start; the less it is,
// the sooner the next half-wave is under way.
struct trigger_pass {
    const float* y;
    int32_t count;
    int32_t i;
    float peak;
    hysteresis level;
    int32_t triggers;
    int32_t* trigger_sample;
    float* trigger_centre;
    float* trigger_swing;
    const float* floor_at;
};

// Follows one half-wave (sign as for half_wave_end) to its end and notes the
// trigger there; false when the chunk ends first.
template <int sign>
[[gnu::always_inline]] inline bool next_trigger(trigger_pass& p) {
    const float limit = sign > 0 ? p.level.low_limit : p.level.high_limit;
    float extremes = 0.0f;
    p.i = half_wave_end<sign>(p.y, p.i, p.count, limit, p.level, &p.peak, &extremes);
    if (p.i == p.count) return false;
    p.trigger_sample[p.triggers] = p.i;
    p.trigger_centre[p.triggers] = p.level.centre;
    (sign > 0 ? p.level.last_peak : p.level.last_trough) = p.peak;
    p.trigger_swing[p.triggers] = p.level.last_peak - p.level.last_trough;
    ++p.triggers;
    // The noise floor measured up to the trigger.
    p.level.band_floor = p.floor_at[p.i];
    follow_level(p.level, extremes);
    p.peak = p.y[p.i];
    ++p.i;
    return true;
}

// Times the triggers of the chunk, in their order: falling and rising
// alternate, starting with first_rising.
void time_triggers(edge_detector& d, int32_t triggers, bool first_rising) {
    for (int32_t k = 0; k < triggers; ++k) {
        const int64_t n = d.chunk_start + d.trigger_sample[k];
        if ((k % 2 == 0) == first_rising) {
            time_rise(d, n, d.trigger_centre[k], d.trigger_swing[k]);
        } else {
            time_fall(d, n, d.trigger_centre[k], d.trigger_swing[k]);
        }
        d.last_trigger = n;
    }
}

// Once the polarity is settled on the only channel still followed, the
// triggers of the other direction need no timing, and those of the kept
// one feed the period list alone (no regularity is counted, no polarity
// judged): time_rise and time_fall reduce to this, over every other
// trigger, with room for the chunk's periods made once.
template <bool rising>
void time_kept_triggers(edge_detector& d, int32_t triggers, bool first_rising) {
    period_list& list = rising ? d.rise_periods : d.fall_periods;
    // Held in locals for the loop: the periods' stores could otherwise
    // alias them, and they would be reloaded at every period.
    ring_tail ring = rising ? d.rise_ring : d.fall_ring;
    const float pause_samples = d.pause_samples;
    const float ring_samples = d.ring_samples;
    const int64_t start = d.chunk_start;
    double last = rising ? d.last_rise : d.last_fall;
    float* const values = list.values;
    int64_t count = list.count;
    int64_t previous = d.last_trigger;
    int32_t k = first_rising == rising ? 0 : 1;
    if (k == 1 && triggers > 0) previous = start + d.trigger_sample[0];
    for (; k < triggers; k += 2) {
        const int64_t n = start + d.trigger_sample[k];
        const double t = crossing_before<rising>(d, n, previous, d.trigger_centre[k]);
        if (last >= 0.0) {
            add_period(values, count, ring, last, t, d.trigger_swing[k], pause_samples, ring_samples);
        }
        last = t;
        if (k + 1 < triggers) previous = start + d.trigger_sample[k + 1];
    }
    list.count = count;
    (rising ? d.rise_ring : d.fall_ring) = ring;
    (rising ? d.last_rise : d.last_fall) = last;
    if (triggers > 0) d.last_trigger = start + d.trigger_sample[triggers - 1];
}

void trigger_chunk(edge_detector& d, int32_t count) {
    trigger_pass p{d.history + edge_history, count, 0, d.peak, d.level, 0, d.trigger_sample, d.trigger_centre,
                   d.trigger_swing, d.floor_at};
    const bool first_rising = d.state < 0;
    // A low half-wave in progress ends first; then high and low alternate.
    const bool ended = first_rising && !next_trigger<-1>(p);
    int32_t state = -1;
    if (!ended) {
        state = 1;
        while (next_trigger<1>(p)) {
            if (!next_trigger<-1>(p)) {
                state = -1;
                break;
            }
        }
    }
    d.state = state;
    d.peak = p.peak;
    d.level = p.level;
    // The floor of the blocks after the chunk's last trigger.
    d.level.band_floor = d.chunk_end_floor;
    period_list& kept = d.keep > 0 ? d.rise_periods : d.fall_periods;
    if (d.keep != 0 && d.only_channel && period_list_reserve(kept, p.triggers / 2 + 1)) {
        if (d.keep > 0) {
            time_kept_triggers<true>(d, p.triggers, first_rising);
        } else {
            time_kept_triggers<false>(d, p.triggers, first_rising);
        }
    } else {
        time_triggers(d, p.triggers, first_rising);
    }
}

template <typename sample_type>
void feed_samples(edge_detector& d, const sample_type* samples, int32_t count, int32_t stride) {
    for (int32_t done = 0; done < count;) {
        const int32_t n = std::min(detector_chunk, count - done);
        filter_chunk(d, samples + static_cast<int64_t>(done) * stride, n, stride);
        if constexpr (std::is_same_v<sample_type, int16_t>) {
            measure_finite_noise(d, n);
        } else {
            measure_noise(d, n);
        }
        trigger_chunk(d, n);
        // The chunk's last edge_history samples stay as the next one's past.
        if constexpr (std::is_same_v<sample_type, int16_t>) {
            std::memmove(d.codes, d.codes + n, sizeof(int32_t) * edge_history);
            std::memmove(d.running_sum, d.running_sum + n, sizeof(uint32_t) * edge_history);
        } else {
            std::memmove(d.input, d.input + n, sizeof(float) * edge_history);
        }
        std::memmove(d.history, d.history + n, sizeof(float) * edge_history);
        d.chunk_start += n;
        done += n;
    }
}

}  // namespace

void edge_detector_feed(edge_detector& d, const float* samples, int32_t count, int32_t stride) {
    feed_samples(d, samples, count, stride);
}

void edge_detector_feed_pcm16(edge_detector& d, const int16_t* samples, int32_t count, int32_t stride) {
    feed_samples(d, samples, count, stride);
}

bool edge_detector_rising(const edge_detector& d) {
    if (d.keep != 0) return d.keep > 0;
    const bool rising = mean_change(d.rise_periods, d.cycles_per_sample) >=
                        mean_change(d.fall_periods, d.cycles_per_sample);
    return rising != d.invert;
}

void periods_to_pulses(const float* periods, int64_t count, double factor, uint32_t* pulses) {
    double total = 0.0;
    int64_t written_to = 0;
    for (int64_t i = 0; i < count; ++i) {
        total += static_cast<double>(periods[i]) * factor;
        // A pulse is at least one cycle; the next one is shortened by as much.
        const int64_t length = std::max<int64_t>(1, static_cast<int64_t>(total + 0.5) - written_to);
        written_to += length;
        pulses[i] = static_cast<uint32_t>(std::min<int64_t>(length, UINT32_MAX));
    }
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

int32_t merge_lead_in(uint32_t* pulses, int32_t count, float cycles_per_sample) {
    constexpr int32_t tone = 256;
    int32_t run = 0;
    int32_t start = -1;
    for (int32_t i = 1; i < count && start < 0; ++i) {
        const float previous = static_cast<float>(pulses[i - 1]);
        const float cycles = static_cast<float>(pulses[i]);
        const float tolerance = std::max(pilot_tolerance * previous, 0.75f * cycles_per_sample);
        const bool regular = cycles >= pilot_shortest && cycles <= pilot_longest &&
                             std::fabs(cycles - previous) <= tolerance;
        run = regular ? run + 1 : 0;
        if (run == tone) start = i - tone;
    }
    if (start <= 1) return count;
    uint64_t lead_in = 0;
    for (int32_t i = 0; i < start; ++i) lead_in += pulses[i];
    pulses[0] = static_cast<uint32_t>(std::min<uint64_t>(lead_in, UINT32_MAX));
    std::memmove(pulses + 1, pulses + start, static_cast<size_t>(count - start) * sizeof(uint32_t));
    return count - start + 1;
}

int32_t keep_as_tap_pulses(uint32_t** pulses, int32_t count) {
    uint32_t* list = *pulses;
    // The kept pulses so far run ahead of the detected ones by -4 to 4
    // cycles (the carry), so a pulse's wanted length, less the carry, is -4
    // or more. Counted as ahead = 4 - carry (0 to 8), wanted + 4 is the
    // pulse plus ahead, never negative, and the nearest unit and what is
    // left over are its bits: a chain of an addition, a mask and a choice
    // from one pulse to the next.
    int64_t ahead = 4;
    int64_t entries = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t wanted_plus_4 = static_cast<int64_t>(list[i]) + ahead;
        if (wanted_plus_4 >= int64_t{tap_shortest_exact} + 4) {
            list[i] = static_cast<uint32_t>(std::min<int64_t>(wanted_plus_4 - 4, UINT32_MAX));
            ahead = 4;
            entries += (list[i] + tap_longest_entry - 1) / tap_longest_entry;
            continue;
        }
        // A glitch of a few cycles is lengthened to one unit, and no more
        // than 4 cycles of that are taken out of the pulses after it.
        const bool glitch = wanted_plus_4 < 8;
        list[i] = glitch ? 8u : static_cast<uint32_t>(wanted_plus_4 & ~int64_t{7});
        ahead = glitch ? 0 : wanted_plus_4 & 7;
        ++entries;
    }
    if (entries == count) return count;
    if (entries > INT32_MAX) return -1;
    auto* grown = static_cast<uint32_t*>(std::realloc(list, static_cast<size_t>(entries) * sizeof(uint32_t)));
    if (grown == nullptr) return -1;
    // Cut from the back, so no pulse is overwritten before it is moved.
    int64_t to = entries;
    for (int32_t i = count - 1; i >= 0; --i) {
        const uint32_t length = grown[i];
        uint32_t left = length;
        const int64_t parts = (length + tap_longest_entry - 1) / tap_longest_entry;
        to -= parts;
        for (int64_t k = 0; k < parts; ++k) {
            const uint32_t part = std::min(left, tap_longest_entry);
            grown[to + k] = part;
            left -= part;
        }
    }
    *pulses = grown;
    return static_cast<int32_t>(entries);
}
