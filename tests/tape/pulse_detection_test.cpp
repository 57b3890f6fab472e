// The pulse detector on synthetic tape signals: pulses are one sine period
// each, as a head gives them, so the true length of every period is known.
// Fed in blocks of any size, as floats or as 16-bit PCM, it finds the same
// edges; a level that drops to a fifth, abruptly or slowly, loses and splits
// no pulse, also after a pause in hiss, which stays one pulse; a codec's
// ringing before a pause joins the pause, weak waves do not; noise where
// the signal dwells near zero splits none; and edge
// interpolation times a period far finer than a sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "tape/audio_pulses.h"
#include "tape/tape.h"

namespace {

constexpr int32_t rate = 44100;

// A short, a medium and a long pulse of the standard format and a turbo
// pulse, in an order that changes length often.
std::vector<double> mixed_pulses(int32_t count) {
    const double lengths[] = {384.0, 528.0, 384.0, 680.0, 232.0, 232.0, 528.0, 384.0, 232.0, 680.0, 528.0};
    std::vector<double> pulses(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) pulses[static_cast<size_t>(i)] = lengths[i % 11];
    return pulses;
}

// The pulses as one sine period each, after 10 ms of silence and followed by
// one closing period, whose rising edge ends the last pulse. shape maps the
// phase within a period (0..1) to the wave; level scales it by the time in
// seconds. Noise is uniform, of the given amplitude, deterministic.
std::vector<float> render(const std::vector<double>& pulses, const std::function<double(double)>& shape,
                          const std::function<double(double)>& level, double noise = 0.0) {
    std::vector<double> starts = {0.01 * pal_cycles_per_second};
    for (const double p : pulses) starts.push_back(starts.back() + p);
    starts.push_back(starts.back() + pulses.back());
    const auto frames = static_cast<size_t>((starts.back() / pal_cycles_per_second + 0.01) * rate);
    std::vector<float> samples(frames);
    uint32_t state = 12345;
    size_t k = 0;
    for (size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate * pal_cycles_per_second;
        while (k + 1 < starts.size() && starts[k + 1] <= t) ++k;
        double x = 0.0;
        if (t >= starts.front() && k + 1 < starts.size()) {
            x = shape((t - starts[k]) / (starts[k + 1] - starts[k])) * level(t / pal_cycles_per_second);
        }
        state = state * 1664525u + 1013904223u;
        x += noise * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
        samples[n] = static_cast<float>(x);
    }
    return samples;
}

double sine(double phase) { return 0.5 * std::sin(2.0 * std::numbers::pi * phase); }
double full_level(double) { return 1.0; }

// Periods between rising edges in cycles, the samples fed block samples at
// a time.
std::vector<double> periods_found(edge_detector& d) {
    std::vector<double> periods;
    for (int64_t i = 0; i < d.rise_periods.count; ++i) {
        periods.push_back(static_cast<double>(d.rise_periods.values[i]) * d.cycles_per_sample);
    }
    edge_detector_finish(d);
    return periods;
}

// The same as 16-bit PCM as stored, on the left of two channels (or the
// last of channels, the others holding other codes). The frames fill their
// memory exactly, so that a read past the last one is seen under
// AddressSanitizer.
std::vector<double> detect_pcm16(const std::vector<float>& samples, int32_t block = 1 << 30, int32_t channels = 2,
                                 bool last_channel = false) {
    const auto width = static_cast<size_t>(channels);
    const size_t signal = channels == 2 && !last_channel ? 0 : width - 1;
    std::vector<int16_t> frames(width * samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        for (size_t c = 0; c < width; ++c) frames[width * i + c] = static_cast<int16_t>((i * 7919 + c) % 200 - 100);
        frames[width * i + signal] =
            static_cast<int16_t>(std::lround(std::clamp(samples[i], -1.0f, 0.99f) * 32768.0f));
    }
    auto d = std::make_unique<edge_detector>();
    edge_detector_start(*d, rate, 1.0f / 32768.0f, false);
    for (size_t at = 0; at < samples.size(); at += static_cast<size_t>(block)) {
        const auto n = static_cast<int32_t>(std::min(samples.size() - at, static_cast<size_t>(block)));
        edge_detector_feed_pcm16(*d, frames.data() + width * at + signal, n, channels);
    }
    return periods_found(*d);
}

std::vector<double> detect(const std::vector<float>& samples, int32_t block = 1 << 30) {
    auto d = std::make_unique<edge_detector>();
    edge_detector_start(*d, rate, 1.0f / 32768.0f, false);
    for (size_t at = 0; at < samples.size(); at += static_cast<size_t>(block)) {
        const auto n = static_cast<int32_t>(std::min(samples.size() - at, static_cast<size_t>(block)));
        edge_detector_feed(*d, samples.data() + at, n, 1);
    }
    return periods_found(*d);
}

// How the detected periods follow the pulses: the mean and worst error in
// cycles. Noise in the silence before the tone gives edges of no meaning
// (the reader merges them into one pause), and the first and last few
// pulses are left out: a tone that starts or stops abruptly moves the mean
// taken off the signal while the 2 ms window spans the step. The rest must
// follow one to one: a pulse lost or split anywhere shifts every one after
// it by a whole period, an error of 232 cycles or more.
struct period_error {
    double mean;
    double worst;
};

period_error compare(const std::vector<double>& pulses, const std::vector<double>& periods) {
    constexpr size_t margin = 20;
    const auto aligned = [&](ptrdiff_t shift, size_t last) {
        period_error e{0.0, 0.0};
        for (size_t i = margin; i < last; ++i) {
            const ptrdiff_t j = static_cast<ptrdiff_t>(i) + shift;
            if (j < 0 || j >= static_cast<ptrdiff_t>(periods.size())) return period_error{1e9, 1e9};
            const double error = std::fabs(periods[static_cast<size_t>(j)] - pulses[i]);
            e.mean += error / static_cast<double>(last - margin);
            e.worst = std::max(e.worst, error);
        }
        return e;
    };
    const auto extra = static_cast<ptrdiff_t>(periods.size()) - static_cast<ptrdiff_t>(pulses.size());
    ptrdiff_t shift = extra;
    for (ptrdiff_t s = extra - 3; s <= extra + 3; ++s) {
        if (aligned(s, 2 * margin).worst < aligned(shift, 2 * margin).worst) shift = s;
    }
    return aligned(shift, pulses.size() - margin);
}

// Far below the shortest pulse: none lost or split.
constexpr double lost_or_split = 100.0;

TEST(PulseDetection, BlocksOfAnySizeAndBothSampleFormsGiveTheSameEdges) {
    const std::vector<double> pulses = mixed_pulses(3000);
    const std::vector<float> samples = render(pulses, sine, full_level, 0.02);
    const std::vector<double> at_once = detect(samples);
    EXPECT_LT(compare(pulses, at_once).worst, lost_or_split);
    // 16-bit samples read as stored are filtered in integers, exactly as the
    // float path sums them: the same edges.
    std::vector<float> quantised(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        quantised[i] = static_cast<float>(std::lround(std::clamp(samples[i], -1.0f, 0.99f) * 32768.0f)) / 32768.0f;
    }
    const std::vector<double> pcm_at_once = detect_pcm16(samples);
    EXPECT_TRUE(pcm_at_once == detect(quantised));
    // Mono, stereo and other layouts are taken apart in different ways.
    for (const int32_t channels : {1, 3, 5}) {
        EXPECT_TRUE(detect_pcm16(samples, 1 << 30, channels) == pcm_at_once) << channels << " channels";
    }
    // The right channel of stereo, ending on a whole group of eight frames.
    const std::vector<float> whole_groups(samples.begin(), samples.begin() + samples.size() / 8 * 8);
    EXPECT_TRUE(detect_pcm16(whole_groups, 1 << 30, 2, true) == detect_pcm16(whole_groups)) << "right channel";
    for (const int32_t block : {1, 7, 511, 512, 2047, 2048, 2049, 10000}) {
        EXPECT_TRUE(detect(samples, block) == at_once) << "blocks of " << block;
        EXPECT_TRUE(detect_pcm16(samples, block) == pcm_at_once) << "16-bit blocks of " << block;
    }
}

TEST(PulseDetection, LevelDroppingToAFifthLosesAndSplitsNoPulse) {
    const std::vector<double> pulses = mixed_pulses(4000);
    const double seconds = 0.01 + 4000 * 450.0 / pal_cycles_per_second;
    const struct {
        const char* name;
        std::function<double(double)> level;
    } cases[] = {
        {"abrupt drop", [](double t) { return t < 0.4 ? 1.0 : 0.2; }},
        {"slow fade", [seconds](double t) { return 1.0 - 0.8 * std::min(1.0, t / seconds); }},
        {"abrupt rise", [](double t) { return t < 0.4 ? 0.2 : 1.0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(compare(pulses, detect(render(pulses, sine, c.level, 0.002))).worst, lost_or_split);
    }
}

// After a pause in hiss has set the band's floor above the hiss, a block
// that fades or drops to a fifth of its level still gives every pulse, and
// the pause comes out as one pulse from the last edge before it to the
// signal's return.
TEST(PulseDetection, FadeToAFifthAfterAPauseInHissLosesNoPulse) {
    constexpr double hiss = 0.03;  // uniform: 26 dB below the sine's RMS
    const std::vector<double> first = mixed_pulses(2000);
    const std::vector<float> before = render(first, sine, full_level, hiss);
    const double silence = 0.3;
    const struct {
        const char* name;
        std::function<double(double)> level;
    } cases[] = {
        {"fade", [](double t) { return 1.0 - 0.8 * std::min(1.0, t / 0.5); }},
        {"drop", [](double t) { return t < 0.3 ? 1.0 : 0.2; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> second = mixed_pulses(3000);
        std::vector<float> samples = before;
        uint32_t state = 777;
        for (int32_t n = 0; n < static_cast<int32_t>(silence * rate); ++n) {
            state = state * 1664525u + 1013904223u;
            samples.push_back(static_cast<float>(hiss * (static_cast<double>(state >> 8) / 8388608.0 - 1.0)));
        }
        const std::vector<float> after = render(second, sine, c.level, hiss);
        samples.insert(samples.end(), after.begin(), after.end());

        // The pause: from the closing period after the first block's
        // pulses, through the rest of its render and the silence, to the
        // second block's first edge after its lead-in.
        double closing_start = 0.01 * pal_cycles_per_second;
        for (const double p : first) closing_start += p;
        const double pause = static_cast<double>(samples.size() - after.size()) / rate * pal_cycles_per_second -
                             closing_start + 0.01 * pal_cycles_per_second;
        // Hiss before the first tone gives edges of no meaning (the reader
        // merges them into one pulse); from the first block on, every pulse.
        const std::vector<double> found = detect(samples);
        const auto long_one = std::find_if(found.begin(), found.end(), [](double p) { return p > 10000.0; });
        ASSERT_NE(long_one, found.end()) << "the pause is split";
        EXPECT_NEAR(*long_one, pause, 50.0);
        EXPECT_LT(compare(first, {found.begin(), long_one}).worst, lost_or_split);
        const std::vector<double> tail(long_one + 1, found.end());
        EXPECT_EQ(tail.size(), second.size());
        EXPECT_LT(compare(second, tail).worst, lost_or_split);
    }
}

// A lossy codec lets a block's carrier ring on into the pause after it, at
// a fifth of the level or so and dying away within a few milliseconds: the
// pause starts at the block's last wave, and the ringing is part of it.
// Weak waves that keep their level up to the pause are the tape's own and
// stay pulses.
TEST(PulseDetection, CodecRingingBeforeAPauseIsPartOfThePause) {
    constexpr double hiss = 0.0005;
    const std::vector<double> block = mixed_pulses(2000);
    const std::vector<double> tail(24, 232.0);  // 5.6 ms of carrier
    std::vector<double> first = block;
    first.insert(first.end(), tail.begin(), tail.end());
    double tail_start = 0.01;
    for (const double p : block) tail_start += p / pal_cycles_per_second;
    const struct {
        const char* name;
        std::function<double(double)> level;
        bool ringing;
    } cases[] = {
        {"ringing", [tail_start](double t) { return t < tail_start ? 1.0 : 0.25 * std::exp((tail_start - t) / 0.002); },
         true},
        {"weak waves", [tail_start](double t) { return t < tail_start ? 1.0 : 0.3; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples = render(first, sine, c.level, hiss);
        const std::vector<float> after = render(mixed_pulses(1000), sine, full_level, hiss);
        samples.resize(samples.size() + static_cast<size_t>(0.1 * rate), 0.0f);
        samples.insert(samples.end(), after.begin(), after.end());
        const std::vector<double> found = detect(samples);
        const auto pause = std::find_if(found.begin(), found.end(), [](double p) { return p > 10000.0; });
        ASSERT_NE(pause, found.end());
        // Every pulse up to the pause, and none of the ringing.
        EXPECT_LT(compare(c.ringing ? block : first, {found.begin(), pause}).worst, lost_or_split);
    }
}

TEST(PulseDetection, NoiseWhereTheSignalDwellsNearZeroSplitsNoPulse) {
    // Each period a short high lobe, a long flat stretch, a short low lobe:
    // noise at a tenth of the peak rides on the flat stretches, crossing
    // zero many times.
    const auto lobes = [](double phase) {
        if (phase < 0.2) return 0.5 * std::sin(std::numbers::pi * phase / 0.2);
        if (phase < 0.8) return 0.0;
        return -0.5 * std::sin(std::numbers::pi * (phase - 0.8) / 0.2);
    };
    const std::vector<double> pulses(2000, 1200.0);
    EXPECT_LT(compare(pulses, detect(render(pulses, lobes, full_level, 0.05))).worst, lost_or_split);
}

TEST(PulseDetection, InterpolatedEdgesTimePeriodsFarFinerThanASample) {
    // 384 cycles are 17.19 samples: edges fall anywhere between samples.
    const double sample_cycles = pal_cycles_per_second / rate;  // 22.3
    const std::vector<double> pulses(5000, 384.0);
    const period_error e = compare(pulses, detect(render(pulses, sine, full_level)));
    EXPECT_LT(e.mean, 0.05 * sample_cycles) << "mean error " << e.mean << " cycles";
    EXPECT_LT(e.worst, 0.2 * sample_cycles) << "worst error " << e.worst << " cycles";
}

}  // namespace
