// The audio rendition of TAP images: its periods against the pulses, what
// each flaw does to the samples, the files it writes and the command's
// errors. Small synthetic images throughout.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "sample/master/audio_render.h"
#include "sample/master/tap_format.h"
#include "sample/sample_support.h"

namespace {

// Renders lists of pulse lengths, given in PAL clock cycles, to audio and measures the result. The
// renderer's blocks are gathered into one interleaved vector; its upward zero crossings give
// edges, the edges give periods, and pal_hz turns these back into cycles to compare with the
// pulses. Checks of level, silence and added flaws look at the samples directly. The file tests
// compare what is read back with the rendition in memory or with a second run, and the last test
// runs the command itself.
constexpr double pal_hz = 985248.0;

// ROM and turbo pulse lengths, odd lengths, a glitch-sized pulse and a
// pause, so that periods of every kind meet.
pulse_vector mixed_pulses() {
    pulse_vector pulses;
    for (int i = 0; i < 60; ++i) pulses.push_back(384);
    for (uint32_t p : {688u, 528u, 384u, 528u, 528u, 384u, 232u, 520u, 232u, 208u, 448u, 1000u,
                       391u, 2040u, 150u, 384u}) {
        pulses.push_back(p);
    }
    pulses.push_back(98528);  // a pause of 0.1 s
    for (int i = 0; i < 40; ++i) pulses.push_back(i % 3 == 0 ? 520 : 232);
    return pulses;
}

std::vector<double> render(const pulse_vector& pulses, const audio_render_options& options) {
    audio_renderer renderer;
    audio_renderer_start(&renderer, pulses.data(), static_cast<int32_t>(pulses.size()), options);
    std::vector<double> samples;
    std::vector<double> block(1000 * static_cast<size_t>(options.channels));
    // The call returns the number of frames made, and 0 ends the loop. A block may be short, so
    // only made * channels values are taken: 250 frames of 3 channels are 750 values.
    while (const int32_t made = audio_render_block(&renderer, block.data(), 1000)) {
        samples.insert(samples.end(), block.begin(), block.begin() + made * options.channels);
    }
    return samples;
}

std::vector<double> channel_of(const std::vector<double>& frames, int32_t channels, int32_t c) {
    std::vector<double> out;
    // Starts at channel c and steps one frame at a time; channels must be above zero, or the loop
    // would not advance.
    for (size_t i = static_cast<size_t>(c); i < frames.size(); i += static_cast<size_t>(channels)) {
        out.push_back(frames[i]);
    }
    return out;
}

// Where the signal rises through zero, in samples, interpolated linearly.
// A sample of exactly zero counts as not yet risen, so the start of a tone
// after silence is found as well.
std::vector<double> rising_edges(const std::vector<double>& samples) {
    std::vector<double> edges;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] <= 0.0 && samples[i] > 0.0) {
            // The fraction is the way from the lower sample up to zero: -0.25 followed by 0.75 at
            // i = 10 gives 9 + 0.25 = 9.25. The divisor cannot be zero, as one sample is above
            // zero and the other is not.
            edges.push_back(static_cast<double>(i - 1) +
                            samples[i - 1] / (samples[i - 1] - samples[i]));
        }
    }
    return edges;
}

// The periods between successive rising edges, in PAL cycles.
std::vector<double> periods_in_cycles(const std::vector<double>& samples, int32_t rate) {
    const std::vector<double> edges = rising_edges(samples);
    std::vector<double> periods;
    // n edges give n - 1 periods, and fewer than two give none. At 44100 Hz a period of 10 samples
    // is 10 * 985248 / 44100, about 223 cycles.
    for (size_t i = 1; i < edges.size(); ++i) {
        periods.push_back((edges[i] - edges[i - 1]) * pal_hz / rate);
    }
    return periods;
}

void expect_periods_match(const std::vector<double>& periods, const pulse_vector& pulses,
                          double speed_factor, int32_t rate) {
    // The last pulse has a period only if one more rising edge follows it, so the rendition must
    // close with such an edge. A wrong count returns here, before an index could run past periods,
    // but the calling test goes on.
    ASSERT_EQ(periods.size(), pulses.size());
    const double one_sample = pal_hz / rate;
    for (size_t i = 0; i < pulses.size(); ++i) {
        EXPECT_NEAR(periods[i], pulses[i] / speed_factor, one_sample) << "pulse " << i;
    }
}

// Takes the half-open range from..to, which must lie within samples. An empty range gives 0.0, so
// a check for silence says something only when from is below to.
double peak_of(const std::vector<double>& samples, size_t from, size_t to) {
    double peak = 0.0;
    for (size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

}  // namespace

TEST(AudioRender, PeriodsMatchThePulsesWithinOneSampleAtEveryRate) {
    const pulse_vector pulses = mixed_pulses();
    for (int32_t rate : {22050, 44100, 48000, 96000, 192000}) {
        SCOPED_TRACE(rate);
        // The tolerance of one sample tightens as the rate grows: about 44.7 cycles at 22050 Hz,
        // 5.1 at 192000 Hz.
        audio_render_options options;
        options.sample_rate = rate;
        // The 150-cycle pulse lies above half of 22.05 kHz: no rate can show
        // it, and the check would only measure the aliasing.
        pulse_vector checked = pulses;
        if (rate < 2 * pal_hz / 150) {
            std::replace(checked.begin(), checked.end(), 150u, 300u);
        }
        expect_periods_match(periods_in_cycles(render(checked, options), rate), checked, 1.0, rate);
    }
}

TEST(AudioRender, NoRoundingAccumulatesOverAlongTape) {
    // A hundred thousand pulses of a length that is no whole number of
    // samples: the last edge still lies where the cycle count puts it.
    const pulse_vector pulses(100000, 232);
    audio_render_options options;
    // A pulse lasts 232 * 22050 / 985248 = 5.19 samples here. Rounding each one to 5 would put the
    // last edge about 19000 samples early, so the fraction has to be carried along.
    options.sample_rate = 22050;
    const std::vector<double> edges = rising_edges(render(pulses, options));
    ASSERT_EQ(edges.size(), pulses.size() + 1);
    // From the second pulse on: the first rises out of silence, where the
    // interpolation cannot place its edge closer than a sample.
    const double span = (edges.back() - edges[1]) * pal_hz / options.sample_rate;
    // From edges[1] to edges[100000] there are 99999 periods; the allowance for all of them
    // together is a quarter of a sample, about 11 cycles.
    EXPECT_NEAR(span, 232.0 * 99999, 0.25 * pal_hz / options.sample_rate);
}

TEST(AudioRender, SpeedErrorScalesEveryPeriod) {
    const pulse_vector pulses = mixed_pulses();
    for (double speed : {2.5, -3.0}) {
        SCOPED_TRACE(speed);
        audio_render_options options;
        // A tape running 2.5 % fast shortens 384 cycles to 384 / 1.025 = 374.6; at -3 % they
        // stretch to 384 / 0.97 = 395.9.
        options.speed_percent = speed;
        expect_periods_match(periods_in_cycles(render(pulses, options), options.sample_rate), pulses,
                             1.0 + speed / 100.0, options.sample_rate);
    }
}

TEST(AudioRender, WowSwingsTheSpeedByItsDepthAndAveragesOut) {
    // Four seconds of pilot: two wow cycles at 0.5 Hz. Each window of 200
    // periods (about 80 ms) shows the local speed.
    const pulse_vector pulses(10000, 384);
    audio_render_options options;
    options.wow_percent = 0.3;
    options.wow_hz = 0.5;
    const std::vector<double> periods = periods_in_cycles(render(pulses, options), options.sample_rate);
    ASSERT_EQ(periods.size(), pulses.size());
    // Both extremes start at 1.0, so a rendition without wow leaves them near there and misses the
    // expected 1.003 and 0.997.
    double fastest = 1.0, slowest = 1.0, total = 0.0;
    for (size_t at = 0; at + 200 <= periods.size(); at += 200) {
        double window = 0.0;
        // A change of 0.3 % is about 1.2 cycles in a 384-cycle period, less than one sample lasts
        // even at 192000 Hz. In a sum of 200 periods only the position errors of the two outer
        // edges remain.
        for (size_t i = at; i < at + 200; ++i) window += periods[i];
        const double speed = 384.0 * 200 / window;
        fastest = std::max(fastest, speed);
        slowest = std::min(slowest, speed);
    }
    for (double p : periods) total += p;
    EXPECT_NEAR(fastest, 1.003, 0.0005);
    EXPECT_NEAR(slowest, 0.997, 0.0005);
    // Whole wow cycles neither gain nor lose time.
    EXPECT_NEAR(total / (384.0 * 10000), 1.0, 0.0005);
}

TEST(AudioRender, InversionAndDcOffsetAreExact) {
    const pulse_vector pulses = mixed_pulses();
    audio_render_options plain;
    audio_render_options flawed = plain;
    flawed.invert = true;
    flawed.dc_offset = 0.125;
    const std::vector<double> a = render(pulses, plain);
    const std::vector<double> b = render(pulses, flawed);
    ASSERT_EQ(a.size(), b.size());
    // The sign is flipped before the offset is added; the other order would give -0.125 - a[i].
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(b[i], 0.125 - a[i]) << "sample " << i;
}

TEST(AudioRender, PauseIsSilenceAfterItsOpeningPeriod) {
    const pulse_vector pulses = {384, 528, 98528, 384, 384};
    audio_render_options options;
    const std::vector<double> samples = render(pulses, options);
    const double per_cycle = options.sample_rate / pal_hz;
    // The pause opens one sample period after the lead-in and two pulses,
    // then one 528-cycle period; the rest of it is exact silence.
    const double pause_start = (985248 / 4 + 384 + 528) * per_cycle;
    // The margins of one or two samples keep rounding from letting sound into the range that must
    // be exactly zero. With the lead-in of 985248 / 4 cycles, the pause starts at 246312 + 912 =
    // 247224 cycles.
    const size_t quiet_from = static_cast<size_t>(pause_start + 528 * per_cycle) + 2;
    const size_t quiet_to = static_cast<size_t>(pause_start + 98528 * per_cycle) - 1;
    EXPECT_GT(peak_of(samples, static_cast<size_t>(pause_start) + 2, quiet_from - 2), 0.5);
    EXPECT_EQ(peak_of(samples, quiet_from, quiet_to), 0.0);
    // Silence at exactly zero has no rise, so the whole pause counts as one period of 98528
    // cycles, ended by the next pulse.
    expect_periods_match(periods_in_cycles(samples, options.sample_rate), pulses, 1.0,
                         options.sample_rate);
}

TEST(AudioRender, ImageWithoutPulsesIsTheQuietEndsAlone) {
    audio_render_options options;
    // Zero-length pulses add neither sound nor time, so what is left is half a second of silence,
    // 22050 samples at 44100 Hz.
    const std::vector<double> samples = render(pulse_vector{0, 0}, options);
    EXPECT_NEAR(static_cast<double>(samples.size()), options.sample_rate / 2.0, 1.0);
    EXPECT_EQ(peak_of(samples, 0, samples.size()), 0.0);
}

TEST(AudioRender, LevelDriftAndLowPassShapeTheAmplitude) {
    const pulse_vector pilot(20000, 232);  // about 4.7 s at 4247 Hz
    struct level_case {
        const char* name;
        double level_dbfs, drift_percent, lowpass_hz;
        double start_peak, end_peak;  // relative to the level
    };
    const level_case cases[] = {
        {"level", -6.0, 100.0, 0.0, 1.0, 1.0},
        {"fade to 20 %", -3.0, 20.0, 0.0, 1.0, 0.2},
        // The corner at the tone's own frequency: 3 dB down.
        {"low-pass at the tone", -3.0, 100.0, pal_hz / 232, std::sqrt(0.5), std::sqrt(0.5)},
    };
    for (const level_case& c : cases) {
        SCOPED_TRACE(c.name);
        audio_render_options options;
        options.level_dbfs = c.level_dbfs;
        options.drift_percent = c.drift_percent;
        options.lowpass_hz = c.lowpass_hz;
        const std::vector<double> samples = render(pilot, options);
        // -6 dBFS is an amplitude of 0.501 and -3 dBFS one of 0.708; dividing by it lets the cases
        // share one relative tolerance.
        const double full = std::pow(10.0, c.level_dbfs / 20.0);
        const size_t second = static_cast<size_t>(options.sample_rate);
        // The first pulses once the filter has settled, and the last ones.
        const size_t start = second / 4 + second / 100;
        // Steps back over a quarter second of closing silence and 12 samples more, to stay clear
        // of the last period's end. The 100 samples before it span two periods of the tone even at
        // 192000 Hz, so crests fall inside.
        const size_t end = samples.size() - second / 4 - 12;
        EXPECT_NEAR(peak_of(samples, start, start + 100) / full, c.start_peak, 0.02);
        EXPECT_NEAR(peak_of(samples, end - 100, end) / full, c.end_peak, 0.02);
    }
}

TEST(AudioRender, HissHumAndDcAddWhatTheyAskFor) {
    const pulse_vector pulses(30000, 384);
    audio_render_options clean;
    clean.level_dbfs = -6.0;
    const std::vector<double> reference = render(pulses, clean);
    const double amplitude = std::pow(10.0, -6.0 / 20.0);
    struct flaw_case {
        const char* name;
        audio_render_options options;
        double expected_rms;  // of the difference from the clean rendition
    };
    std::vector<flaw_case> cases;
    audio_render_options o = clean;
    o.noise = true;
    o.noise_snr_db = 25.0;
    // A sine of amplitude 0.501 has an RMS of 0.354; 25 dB below that is 0.0199.
    cases.push_back({"hiss 25 dB", o, amplitude / std::sqrt(2.0) * std::pow(10.0, -25.0 / 20.0)});
    o = clean;
    o.hum = true;
    o.hum_db = -20.0;
    // -20 dB is a tenth of the signal's amplitude. The root is the RMS of two sines of different
    // frequency with amplitudes 1 and 0.5, sqrt(1.25 / 2) = 0.79, which gives about 0.0396.
    cases.push_back({"hum -20 dB", o, amplitude * 0.1 * std::sqrt((1.0 + 0.25) / 2.0)});
    o = clean;
    o.dc_offset = -0.2;
    cases.push_back({"DC -0.2", o, 0.2});
    for (const flaw_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> flawed = render(pulses, c.options);
        ASSERT_EQ(flawed.size(), reference.size());
        double sum = 0.0;
        for (size_t i = 0; i < flawed.size(); ++i) {
            sum += (flawed[i] - reference[i]) * (flawed[i] - reference[i]);
        }
        EXPECT_NEAR(std::sqrt(sum / flawed.size()) / c.expected_rms, 1.0, 0.03);
    }
}

TEST(AudioRender, SignalGoesToItsChannelAndTheOthersCarryOnlyHiss) {
    const pulse_vector pulses = mixed_pulses();
    const std::vector<double> mono = render(pulses, audio_render_options{});
    audio_render_options options;
    options.channels = 3;
    options.signal_channel = 1;
    const std::vector<double> three = render(pulses, options);
    // The signal channel must equal the mono rendition value for value, so the number of channels
    // may not alter the signal.
    EXPECT_EQ(channel_of(three, 3, 1), mono);
    EXPECT_EQ(peak_of(channel_of(three, 3, 0), 0, mono.size()), 0.0);
    EXPECT_EQ(peak_of(channel_of(three, 3, 2), 0, mono.size()), 0.0);

    options.noise = true;
    options.noise_snr_db = 30.0;
    const std::vector<double> noisy = render(pulses, options);
    const double hiss_peak = peak_of(channel_of(noisy, 3, 2), 0, mono.size());
    // Above zero shows that hiss reaches a channel without signal; below 0.2 shows that the much
    // louder signal does not.
    EXPECT_GT(hiss_peak, 0.0);
    EXPECT_LT(hiss_peak, 0.2);
    EXPECT_NE(channel_of(noisy, 3, 0), channel_of(noisy, 3, 2));  // independent hiss
}

TEST(AudioRender, FilesHoldTheRenditionInEachFormat) {
    const pulse_vector pulses = mixed_pulses();
    sample_scratch scratch;
    struct format_case {
        const char* file;
        audio_container container;
        audio_sample_format format;
        double step;  // largest difference from the rendition expected
    };
    const format_case cases[] = {
        {"u8.wav", audio_container::wav, audio_sample_format::pcm8, 1.0 / 127},
        {"s16.wav", audio_container::wav, audio_sample_format::pcm16, 1.0 / 32767},
        {"s24.wav", audio_container::wav, audio_sample_format::pcm24, 1.0 / 8388607},
        {"s32.wav", audio_container::wav, audio_sample_format::pcm32, 1e-9},
        {"float.wav", audio_container::wav, audio_sample_format::float32, 1e-7},
        {"s8.flac", audio_container::flac, audio_sample_format::pcm8, 1.0 / 127},
        {"s24.flac", audio_container::flac, audio_sample_format::pcm24, 1.0 / 8388607},
        {"lossy.ogg", audio_container::ogg, audio_sample_format::pcm16, 0.1},
    };
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.file);
        audio_render_options options;
        options.sample_rate = 48000;
        options.channels = 2;
        options.container = c.container;
        options.sample_format = c.format;
        const std::vector<double> expected = render(pulses, options);
        audio_render_stats stats;
        std::string error;
        ASSERT_TRUE(write_audio_rendition(pulses.data(), static_cast<int32_t>(pulses.size()),
                                          scratch / c.file, options, &stats, &error))
            << error;
        EXPECT_EQ(stats.frames * 2, static_cast<int64_t>(expected.size()));

        SF_INFO info{};
        SNDFILE* file = sf_open((scratch / c.file).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        std::vector<double> read(expected.size());
        const sf_count_t got = sf_readf_double(file, read.data(), stats.frames);
        // Closed before the checks, because a failed ASSERT leaves the test at once and would skip
        // the close.
        sf_close(file);
        EXPECT_EQ(info.samplerate, 48000);
        EXPECT_EQ(info.channels, 2);
        ASSERT_EQ(got, stats.frames);
        double worst = 0.0;
        // One largest error covers both channels. For 8 bits it may reach 1.5 / 127, about 0.0118;
        // for Ogg the limit is 0.15, since that coding is lossy.
        for (size_t i = 0; i < read.size(); ++i) worst = std::max(worst, std::fabs(read[i] - expected[i]));
        // libsndfile scales by 2^(bits-1) - 1 when it writes integers and
        // by 2^(bits-1) when it reads them, which adds up to half a step.
        EXPECT_LE(worst, 1.5 * c.step);
    }
}

TEST(AudioRender, EqualOptionsGiveEqualBytesAndTheSeedChangesTheHiss) {
    const pulse_vector pulses = mixed_pulses();
    sample_scratch scratch;
    // Hiss, hum, wow, low-pass and drift are all switched on, so each of them has to repeat
    // exactly from run to run.
    audio_render_options options;
    options.channels = 2;
    options.noise = true;
    options.noise_snr_db = 25.0;
    options.hum = true;
    options.wow_percent = 0.3;
    options.lowpass_hz = 6000.0;
    options.drift_percent = 20.0;
    std::string error;
    for (const char* name : {"float.wav", "s16.flac", "v.ogg"}) {
        SCOPED_TRACE(name);
        audio_render_options o = options;
        ASSERT_TRUE(audio_container_from_name(name, &o.container));
        if (o.container == audio_container::wav) o.sample_format = audio_sample_format::float32;
        const std::string base = std::string(name);
        for (const char* run : {"1-", "2-"}) {
            // The prefixes keep the second run from overwriting the first. An Ogg stream carries a
            // serial number, so v.ogg matches only if that repeats too.
            ASSERT_TRUE(write_audio_rendition(pulses.data(), static_cast<int32_t>(pulses.size()),
                                              scratch / (run + base), o, nullptr, &error))
                << error;
        }
        o.seed = 2;
        ASSERT_TRUE(write_audio_rendition(pulses.data(), static_cast<int32_t>(pulses.size()),
                                          scratch / ("seed-" + base), o, nullptr, &error))
            << error;
        const std::vector<uint8_t> first = read_whole_file(scratch / ("1-" + base));
        // Two empty results would compare equal, so emptiness is ruled out first.
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(first, read_whole_file(scratch / ("2-" + base)));
        EXPECT_NE(first, read_whole_file(scratch / ("seed-" + base)));
    }
}

TEST(AudioRender, CommandReportsEachMistakeWithItsStatusAndLeavesNoFile) {
    sample_scratch scratch;
    ASSERT_TRUE(write_bytes(scratch / "small.tap", tap_image_v1(mixed_pulses())));
    const std::string tap = scratch / "small.tap";
    struct command_case {
        std::vector<std::string> arguments;
        int status;
        const char* message;
        const char* output;  // must not exist afterwards
    };
    // Status 1 stands for a wrong option or file type, 2 for an input that cannot be opened, 3 for
    // an output that cannot be written. Each row makes one mistake, so its message points to that
    // alone.
    const command_case cases[] = {
        {{tap, scratch / "slow.wav", "--rate", "8000"}, 1, "sample rate", "slow.wav"},
        {{tap, scratch / "wide.flac", "--bits", "float"}, 1, "FLAC holds", "wide.flac"},
        {{tap, scratch / "out.mp4"}, 1, "cannot tell the format", "out.mp4"},
        {{tap, scratch / "wow.wav", "--wow", "0.3@x"}, 1, "--wow takes", "wow.wav"},
        {{tap, scratch / "ch.wav", "--channels", "2", "--signal-channel", "3"}, 1, "signal channel",
         "ch.wav"},
        {{scratch / "missing.tap", scratch / "m.wav"}, 2, "cannot open", "m.wav"},
        {{tap, scratch / "no/such/dir/x.wav"}, 3, "cannot write", "no/such/dir/x.wav"},
    };
    for (const command_case& c : cases) {
        std::vector<std::string> words = {QUORLINGS_RENDER_PATH};
        words.insert(words.end(), c.arguments.begin(), c.arguments.end());
        const command_result result = run_command(shell_words(words));
        SCOPED_TRACE(result.output);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.output.find(c.message), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(scratch / c.output));
    }

    // The same tap file converts without error here, which shows that the failures above come from
    // the arguments and not from the image.
    const command_result good =
        run_command(shell_words({QUORLINGS_RENDER_PATH, tap, scratch / "good.flac", "--bits", "24"}));
    EXPECT_EQ(good.status, 0) << good.output;
    EXPECT_NE(good.output.find("FLAC"), std::string::npos) << good.output;
    EXPECT_TRUE(std::filesystem::exists(scratch / "good.flac"));
}
