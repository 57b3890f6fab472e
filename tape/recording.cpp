// Sound recordings read through libsndfile into pulse lists (see recording.h).
#include "tape/recording.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tape/audio_pulses.h"

namespace {

constexpr int32_t block_samples = 16384;  // per read, all channels together
// Below this peak level a recording without a pilot is called too quiet.
constexpr double quiet_peak = 0.01;  // -40 dBFS
// Above this share of clipped samples one without a pilot is called clipped.
constexpr double clipped_share = 0.05;

__attribute__((format(printf, 3, 4)))
int fail(char* message, int32_t message_size, const char* format, ...) {
    if (message != nullptr && message_size > 0) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, static_cast<size_t>(message_size), format, args);
        va_end(args);
    }
    return 1;
}

// A recording held in memory, read through libsndfile's virtual I/O.
struct memory_source {
    const uint8_t* data;
    sf_count_t size;
    sf_count_t position;
};

sf_count_t memory_length(void* user) { return static_cast<memory_source*>(user)->size; }

sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<memory_source*>(user);
    sf_count_t to = offset;
    if (whence == SEEK_CUR) to += m->position;
    if (whence == SEEK_END) to += m->size;
    m->position = std::clamp<sf_count_t>(to, 0, m->size);
    return m->position;
}

sf_count_t memory_read(void* into, sf_count_t count, void* user) {
    auto* m = static_cast<memory_source*>(user);
    const sf_count_t n = std::clamp<sf_count_t>(count, 0, m->size - m->position);
    std::memcpy(into, m->data + m->position, static_cast<size_t>(n));
    m->position += n;
    return n;
}

sf_count_t memory_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t memory_tell(void* user) { return static_cast<memory_source*>(user)->position; }

struct sndfile_closer {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// Bits of a PCM encoding; 0 for float and compressed ones.
int32_t pcm_bits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    default: return 0;
    }
}

void describe_format(SNDFILE* file, int format, char* text, size_t size) {
    SF_FORMAT_INFO major{};
    major.format = format & SF_FORMAT_TYPEMASK;
    SF_FORMAT_INFO encoding{};
    encoding.format = format & SF_FORMAT_SUBMASK;
    const bool have_major = sf_command(file, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0;
    const bool have_encoding = sf_command(file, SFC_GET_FORMAT_INFO, &encoding, sizeof encoding) == 0;
    std::snprintf(text, size, "%s, %s", have_major ? major.name : "audio",
                  have_encoding ? encoding.name : "unknown encoding");
}

}  // namespace

const char* recording_polarity_name(const recording_facts& facts) {
    if (facts.rising_edges) return facts.inverted_by_user ? "rising edges (--invert)" : "rising edges";
    return facts.inverted_by_user ? "falling edges (--invert)" : "falling edges";
}

int read_recording(const char* path, const uint8_t* data, size_t size,
                   const recording_options& options, pulse_list* out, recording_facts* facts,
                   char* message, int32_t message_size) {
    recording_facts ignored{};
    recording_facts& f = facts != nullptr ? *facts : ignored;
    f = recording_facts{};
    f.is_recording = true;
    const char* name = path != nullptr ? path : "recording";

    SF_INFO info{};
    memory_source source{data, static_cast<sf_count_t>(size), 0};
    SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
    std::unique_ptr<SNDFILE, sndfile_closer> file(
        data != nullptr ? sf_open_virtual(&io, SFM_READ, &info, &source) : sf_open(path, SFM_READ, &info));
    if (file == nullptr) {
        return fail(message, message_size, "%s is not a recording that libsndfile reads (%s)", name,
                    sf_strerror(nullptr));
    }
    describe_format(file.get(), info.format, f.format, sizeof f.format);
    f.sample_rate = info.samplerate;
    f.channels = info.channels;
    f.bits = pcm_bits(info.format);
    if (info.channels < 1) return fail(message, message_size, "%s: no channels", name);
    if (info.samplerate < lowest_sample_rate) {
        return fail(message, message_size, "%s: sample rate %d Hz is too low for tape pulses", name,
                    info.samplerate);
    }
    if (options.channel > info.channels || options.channel < 0) {
        return fail(message, message_size, "%s: no channel %d (the recording has %d)", name,
                    options.channel, info.channels);
    }
    // libsndfile reads a WAV or AIFF file cut short as far as it goes and
    // notes the size its header declares in the file's log.
    char log[2048] = {};
    sf_command(file.get(), SFC_GET_LOG_INFO, log, sizeof log);
    const char* data_line = std::strstr(log, "\ndata : ");
    if (data_line == nullptr) data_line = std::strstr(log, "\nSSND : ");
    long long declared = 0;
    long long held = 0;
    if (data_line != nullptr && std::sscanf(data_line + 8, "%lld (should be %lld)", &declared, &held) == 2 &&
        held < declared) {
        const double bytes_per_second = static_cast<double>(held) / std::max(1.0, static_cast<double>(info.frames)) *
                                        info.samplerate;
        return fail(message, message_size,
                    "%s: the file is cut short: its header declares %.1f s of sound, the file holds %.1f s",
                    name, static_cast<double>(declared) / bytes_per_second,
                    static_cast<double>(info.frames) / info.samplerate);
    }
    // Float and compressed data are judged on the step of 16-bit PCM.
    const float quantum = std::ldexp(1.0f, 1 - (f.bits != 0 ? f.bits : 16));

    // The channels followed: the one given, or all until one shows a pilot.
    const int32_t channels = info.channels;
    std::vector<edge_detector> detectors(static_cast<size_t>(options.channel != 0 ? 1 : channels));
    std::vector<int32_t> followed;
    if (options.channel != 0) {
        followed.push_back(options.channel - 1);
    } else {
        for (int32_t c = 0; c < channels; ++c) followed.push_back(c);
    }
    for (edge_detector& d : detectors) edge_detector_start(d, info.samplerate, quantum, options.invert);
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
        const sf_count_t got = as_pcm16 ? sf_readf_short(file.get(), block16.data(), block_frames)
                                        : sf_readf_float(file.get(), block.data(), block_frames);
        if (got <= 0) break;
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
    f.seconds = static_cast<double>(frames) / info.samplerate;
    if (frames > 0) {
        f.peak = d.peak_level;
        f.rms = std::sqrt(d.sum_squares / static_cast<double>(frames));
        f.dc_offset = d.sum / static_cast<double>(frames);
    }
    f.clipped_samples = d.clipped;

    if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
        return fail(message, message_size, "%s: read error after %.1f s: %s", name, f.seconds,
                    sf_strerror(file.get()));
    }
    if (frames == 0) return fail(message, message_size, "%s: the recording holds no samples", name);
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
    const double nominal = pal_cycles_per_second / info.samplerate;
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
    if (count < 0) {
        free_pulse_list(pulses);
        return fail(message, message_size, "out of memory reading %s", name);
    }
    out->pulses = pulses;
    out->count = count;
    return 0;
}
