// Reading a recording's samples into a pulse list (see recording_samples.h).
#include "tape/recording_samples.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tape/audio_pulses.h"
#include "tape/pulse_repair.h"

namespace {

// Samples per read, all channels together: 128 KiB of 16-bit PCM, on which
// the kernel spends a sixth less per byte than on reads of 32 KiB.
constexpr int32_t block_samples = 65536;
// Below this peak level a recording without a pilot is called too quiet.
constexpr double quiet_peak = 0.01;  // -40 dBFS
// Above this share of clipped samples one without a pilot is called clipped.
constexpr double clipped_share = 0.05;

constexpr auto& fail = recording_fail;

}  // namespace

__attribute__((format(printf, 3, 4)))
int recording_fail(char* message, int32_t message_size, const char* format, ...) {
    if (message != nullptr && message_size > 0) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, static_cast<size_t>(message_size), format, args);
        va_end(args);
    }
    return 1;
}

bool side_b_options(const recording_options& options, const recording_facts& side_a_facts,
                    const uint32_t* side_a_pulses, int32_t side_a_count, recording_options* side_b) {
    *side_b = options;
    if (!options.speed_auto) return true;
    side_b->speed_auto = false;
    if (side_a_facts.is_recording) {
        side_b->speed_percent = side_a_facts.applied_speed_percent;
        return true;
    }
    return measure_leader_speed(side_a_pulses, side_a_count, &side_b->speed_percent);
}

bool recording_cut_short_text(const recording_facts& facts, char* text, int32_t text_size) {
    if (!facts.is_recording || facts.declared_seconds <= facts.seconds) return false;
    const char* what = facts.streamed ? "stream" : "file";
    std::snprintf(text, static_cast<size_t>(text_size),
                  "the %s is cut short: its header declares %.1f s of sound, the %s %s %.1f s", what,
                  facts.declared_seconds, what, facts.streamed ? "held" : "holds", facts.seconds);
    return true;
}

const char* recording_polarity_name(const recording_facts& facts) {
    if (facts.rising_edges) return facts.inverted_by_user ? "rising edges (--invert)" : "rising edges";
    return facts.inverted_by_user ? "falling edges (--invert)" : "falling edges";
}

int check_recording_format(const recording_facts& f, const char* name, const recording_options& options,
                           char* message, int32_t message_size) {
    if (f.channels < 1) return fail(message, message_size, "%s: no channels", name);
    if (f.sample_rate < lowest_sample_rate) {
        return fail(message, message_size, "%s: sample rate %d Hz is too low for tape pulses", name,
                    f.sample_rate);
    }
    if (options.channel > f.channels || options.channel < 0) {
        return fail(message, message_size, "%s: no channel %d (the recording has %d)", name,
                    options.channel, f.channels);
    }
    return 0;
}

namespace {

// Until a channel shows a pilot, its periods are noise or a silence before
// the tape, and every channel keeps both directions: so that memory stays
// bounded however long that lasts, only the last lead_periods_kept periods
// of each list are kept as they were, and those before them are joined
// into one, as the pause before the tone they become (merge_lead_in). A list
// is folded at 3 * lead_periods_kept, before its block grows beyond 4 *
// lead_periods_kept (a read block adds fewer than that), so a channel holds
// at most 8 MB then.
constexpr int64_t lead_periods_kept = int64_t{1} << 18;

void fold_old_periods(period_list& list) {
    if (list.count < 3 * lead_periods_kept) return;
    const int64_t folded = list.count - lead_periods_kept;
    double pause = 0.0;
    for (int64_t i = 0; i < folded; ++i) pause += list.values[i];
    list.values[0] = static_cast<float>(pause);
    std::memmove(list.values + 1, list.values + folded, static_cast<size_t>(lead_periods_kept) * sizeof(float));
    list.count = 1 + lead_periods_kept;
}

void fold_periods_before_pilot(edge_detector& d) {
    if (d.longest_run >= pilot_pulses) return;
    fold_old_periods(d.rise_periods);
    fold_old_periods(d.fall_periods);
}

// A float sample that is no number (NaN, or infinite) carries no level: it
// is taken as silence, so that one bad value neither ends the tape there
// (the filter's running window sum would stay NaN from it on) nor spoils
// the level facts.
void silence_non_finite(float* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(samples[i])) samples[i] = 0.0f;
    }
}

}  // namespace

int read_samples(const sample_source& source, const char* name, const recording_options& options,
                 pulse_list* out, recording_facts& f, char* message, int32_t message_size) {
    // Float and compressed data are judged on the step of 16-bit PCM.
    const float quantum = std::ldexp(1.0f, 1 - (f.bits != 0 ? f.bits : 16));

    // The channels followed: the one given, or all until one shows a pilot.
    const int32_t channels = f.channels;
    std::vector<edge_detector> detectors(static_cast<size_t>(options.channel != 0 ? 1 : channels));
    std::vector<int32_t> followed;
    if (options.channel != 0) {
        followed.push_back(options.channel - 1);
    } else {
        for (int32_t c = 0; c < channels; ++c) followed.push_back(c);
    }
    for (edge_detector& d : detectors) edge_detector_start(d, f.sample_rate, quantum, options.invert);
    detectors[0].only_channel = detectors.size() == 1;
    // Whatever way the reading ends, the period lists still held are freed.
    struct detectors_finisher {
        std::vector<edge_detector>& list;
        ~detectors_finisher() {
            for (edge_detector& d : list) edge_detector_finish(d);
        }
    } finisher{detectors};
    // The detector of followed[k] is detectors[k] until the choice, then [0].
    const auto detector_of = [&](size_t k) -> edge_detector& { return detectors[k]; };

    const int32_t block_frames = std::max(1, block_samples / channels);
    // 8- and 16-bit PCM are read as stored, which costs libsndfile least;
    // the rest as float.
    const bool as_pcm16 = f.bits == 8 || f.bits == 16;
    const size_t block_size = static_cast<size_t>(block_frames) * static_cast<size_t>(channels);
    std::vector<float> block(as_pcm16 ? 0 : block_size);
    std::vector<int16_t> block16(as_pcm16 ? block_size : 0);
    int64_t frames = 0;
    for (;;) {
        const int64_t got = as_pcm16 ? source.read_pcm16(source.user, block16.data(), block_frames)
                                     : source.read_float(source.user, block.data(), block_frames);
        if (got <= 0) break;
        if (!as_pcm16) silence_non_finite(block.data(), static_cast<size_t>(got) * static_cast<size_t>(channels));
        for (size_t k = 0; k < followed.size(); ++k) {
            if (as_pcm16) {
                edge_detector_feed_pcm16(detector_of(k), block16.data() + followed[k],
                                         static_cast<int32_t>(got), channels);
            } else {
                edge_detector_feed(detector_of(k), block.data() + followed[k],
                                   static_cast<int32_t>(got), channels);
            }
        }
        frames += got;
        for (edge_detector& detector : detectors) fold_periods_before_pilot(detector);
        if (followed.size() > 1) {
            bool pilot = false;
            for (size_t k = 0; k < followed.size(); ++k) pilot |= detectors[k].longest_run >= pilot_pulses;
            if (pilot) {
                size_t best = 0;
                for (size_t k = 1; k < followed.size(); ++k) {
                    if (detectors[k].regular_pulses > detectors[best].regular_pulses) best = k;
                }
                if (best != 0) std::swap(detectors[0], detectors[best]);
                followed = {followed[best]};
                for (size_t k = 1; k < detectors.size(); ++k) edge_detector_finish(detectors[k]);
                detectors.resize(1);
                detectors[0].only_channel = true;
            }
        }
    }
    // A recording without a pilot anywhere: its strongest channel speaks for it.
    size_t best = 0;
    for (size_t k = 1; k < followed.size(); ++k) {
        if (detectors[k].regular_pulses > detectors[best].regular_pulses) best = k;
    }
    edge_detector& d = detectors[best];
    f.channel = followed[best] + 1;
    f.channel_chosen = options.channel == 0;
    f.frames = frames;
    f.seconds = static_cast<double>(frames) / f.sample_rate;
    if (frames > 0) {
        f.peak = d.peak_level;
        f.rms = std::sqrt(d.sum_squares / static_cast<double>(frames));
        f.dc_offset = d.sum / static_cast<double>(frames);
    }
    f.clipped_samples = d.clipped;

    if (source.after_reading != nullptr && source.after_reading(source.user, f, name, message, message_size) != 0) {
        return 1;
    }
    if (frames == 0) {
        // A header and no sound: said in words (the length it declares is
        // all there is to say of it).
        if (f.declared_seconds > 0.0) {
            return fail(message, message_size,
                        "%s: the %s is cut short: its header declares %.1f s of sound, the %s %s no samples",
                        name, f.streamed ? "stream" : "file", f.declared_seconds, f.streamed ? "stream" : "file",
                        f.streamed ? "held" : "holds");
        }
        return fail(message, message_size, "%s: the recording holds no samples", name);
    }
    if (d.longest_run < pilot_pulses) {
        if (f.peak < quiet_peak) {
            return fail(message, message_size,
                        "%s: no tape signal found (peak level %.1f dBFS: too quiet)", name,
                        f.peak > 0.0 ? 20.0 * std::log10(f.peak) : -INFINITY);
        }
        if (static_cast<double>(d.clipped) > clipped_share * static_cast<double>(frames)) {
            return fail(message, message_size,
                        "%s: no tape signal found (%.0f %% of its samples are clipped)", name,
                        100.0 * static_cast<double>(d.clipped) / static_cast<double>(frames));
        }
        return fail(message, message_size, "%s: no tape signal found", name);
    }

    f.rising_edges = edge_detector_rising(d);
    f.inverted_by_user = options.invert;
    period_list& periods = f.rising_edges ? d.rise_periods : d.fall_periods;
    if (d.out_of_memory || periods.count > INT32_MAX) {
        return fail(message, message_size, "out of memory reading %s", name);
    }
    const double nominal = pal_cycles_per_second / f.sample_rate;
    // The speed is measured on the start of the side, where a standard
    // leader stands.
    {
        const int64_t head_count = std::min<int64_t>(periods.count, 2 * rom_scan_limit);
        std::vector<uint32_t> head(static_cast<size_t>(head_count));
        periods_to_pulses(periods.values, head_count, nominal, head.data());
        f.leader_found = measure_leader_speed(head.data(), static_cast<int32_t>(head_count),
                                              &f.measured_speed_percent);
    }
    double correction = options.speed_percent;
    if (options.speed_auto) {
        if (!f.leader_found) {
            return fail(message, message_size,
                        "%s: no standard leader to measure the speed on (--speed auto)", name);
        }
        correction = f.measured_speed_percent;
    }
    f.applied_speed_percent = correction;
    // The pulses take the periods' place in their memory, which is handed over.
    static_assert(sizeof(float) == sizeof(uint32_t));
    if (periods.count == 0 && !period_list_push(periods, 0.0f)) {
        return fail(message, message_size, "out of memory reading %s", name);
    }
    auto* pulses = reinterpret_cast<uint32_t*>(periods.values);
    int32_t count = static_cast<int32_t>(f.rising_edges ? d.rise_periods.count : d.fall_periods.count);
    periods_to_pulses(periods.values, count, nominal * (1.0 + correction / 100.0), pulses);
    periods = period_list{nullptr, 0, 0};
    count = merge_lead_in(pulses, count, d.cycles_per_sample);
    count = keep_as_tap_pulses(&pulses, count);
    pulse_list list{pulses, count};
    pulse_repairs repairs{};
    if (count < 0 || !repair_pulses(&list, &repairs)) {
        free_pulse_list(list.pulses);
        return fail(message, message_size, "out of memory reading %s", name);
    }
    f.pulses_joined = repairs.joined;
    f.pulses_cut = repairs.cut;
    *out = list;
    return 0;
}
