// Sound recordings read through libsndfile into pulse lists (see recording.h).
#include "tape/recording.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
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

// A stream read once from its start (a pipe). libsndfile seeks while it
// reads a header, so the bytes read so far are kept, up to
// stream_head_limit, and a seek back among them is served from memory; a
// seek ahead is taken by reading on. A read far beyond what has been read
// finds the end: that is a parser looking at what follows the sound data
// (the WAV reader does), which a stream cannot show before the sound is
// read; if libsndfile then finds no header, the format needs seeking.
// Anything else, a seek from the end or back to bytes no longer kept,
// is refused, and that format cannot be read from a stream.
constexpr sf_count_t stream_head_limit = sf_count_t{1} << 20;

struct stream_source {
    std::FILE* file;
    std::vector<uint8_t> head;  // the stream's first bytes, up to stream_head_limit
    sf_count_t consumed;        // bytes taken from the stream so far
    sf_count_t position;        // where the next read starts
    bool refused;
    bool looked_past;  // a read far ahead was answered with the end
};

// Takes up to count bytes from the stream, keeping those within the head.
sf_count_t stream_take(stream_source& s, uint8_t* into, sf_count_t count) {
    const size_t got = std::fread(into, 1, static_cast<size_t>(count), s.file);
    const sf_count_t kept = std::clamp<sf_count_t>(stream_head_limit - s.consumed, 0, static_cast<sf_count_t>(got));
    s.head.insert(s.head.end(), into, into + kept);
    s.consumed += static_cast<sf_count_t>(got);
    return static_cast<sf_count_t>(got);
}

sf_count_t stream_length(void*) {
    // Unknown until the end: as long as any header may say.
    return std::numeric_limits<sf_count_t>::max() / 2;
}

sf_count_t stream_seek(sf_count_t offset, int whence, void* user) {
    auto* s = static_cast<stream_source*>(user);
    const sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? s->position + offset : -1;
    if (to < 0) {
        s->refused = true;
        return -1;
    }
    s->position = to;
    return to;
}

sf_count_t stream_read(void* into, sf_count_t count, void* user) {
    auto* s = static_cast<stream_source*>(user);
    auto* bytes = static_cast<uint8_t*>(into);
    sf_count_t done = 0;
    if (s->position < s->consumed) {
        const auto kept = static_cast<sf_count_t>(s->head.size());
        const sf_count_t n = std::min(count, kept - s->position);
        if (n <= 0) {
            s->refused = true;
            return 0;
        }
        std::memcpy(bytes, s->head.data() + s->position, static_cast<size_t>(n));
        s->position += n;
        done = n;
        if (done == count) return done;
        if (s->position < s->consumed) {
            s->refused = true;
            return done;
        }
    }
    if (s->position > s->consumed) {
        if (s->position > stream_head_limit) {
            s->looked_past = true;
            return done;
        }
        uint8_t skipped[4096];
        while (s->consumed < s->position) {
            if (stream_take(*s, skipped, std::min<sf_count_t>(sizeof skipped, s->position - s->consumed)) == 0) {
                return done;
            }
        }
    }
    const sf_count_t got = stream_take(*s, bytes + done, count - done);
    s->position += got;
    return done + got;
}

sf_count_t stream_tell(void* user) { return static_cast<stream_source*>(user)->position; }

struct sndfile_closer {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// Codecs that keep the sound as heard rather than the waveform: they move
// and smear the edges of a tape signal.
bool lossy_encoding(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return true;
    default: return false;
    }
}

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

const char* recording_polarity_name(const recording_facts& facts) {
    if (facts.rising_edges) return facts.inverted_by_user ? "rising edges (--invert)" : "rising edges";
    return facts.inverted_by_user ? "falling edges (--invert)" : "falling edges";
}

namespace {

constexpr char pipe_refusal[] = "%s: this kind of recording cannot be read from a pipe; give it as a file";

// Reads the recording libsndfile has opened; stream is the pipe it reads
// from, if it does.
int read_opened(SNDFILE* opened, const SF_INFO& info, const char* name, const stream_source* stream,
                const recording_options& options, pulse_list* out, recording_facts& f, char* message,
                int32_t message_size) {
    const std::unique_ptr<SNDFILE, sndfile_closer> file(opened);
    describe_format(file.get(), info.format, f.format, sizeof f.format);
    f.sample_rate = info.samplerate;
    f.channels = info.channels;
    f.bits = pcm_bits(info.format);
    f.lossy = lossy_encoding(info.format);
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

    if (stream != nullptr && stream->refused) return fail(message, message_size, pipe_refusal, name);
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
        return fail(message, message_size, "%s: read error after %.1f s: %s", name, f.seconds,
                    sf_strerror(file.get()));
    }
    // A stream's length is not known beforehand, so libsndfile cannot tell
    // one cut short; the header's word is checked here for PCM (a
    // compressed stream's length is libsndfile's guess from the stream's
    // length), but for the largest size a WAV header holds, which a program
    // writing into a pipe puts there for "unknown".
    const int64_t frame_bytes = static_cast<int64_t>(info.channels) * (f.bits / 8);
    const bool size_declared = f.bits != 0 && info.frames < 0xffff0000LL / frame_bytes;
    if (stream != nullptr && size_declared && frames > 0 && frames < info.frames) {
        return fail(message, message_size,
                    "%s: the stream is cut short: its header declares %.1f s of sound, the stream held %.1f s",
                    name, static_cast<double>(info.frames) / info.samplerate, f.seconds);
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

// The facts to fill, the caller's or a scratch record, started afresh for a
// recording.
recording_facts& fresh_facts(recording_facts* facts, recording_facts& scratch) {
    recording_facts& f = facts != nullptr ? *facts : scratch;
    f = recording_facts{};
    f.is_recording = true;
    return f;
}

int not_a_recording(const char* name, char* message, int32_t message_size) {
    return fail(message, message_size, "%s is not a recording that libsndfile reads (%s)", name,
                sf_strerror(nullptr));
}

}  // namespace

int read_recording(const char* path, const uint8_t* data, size_t size,
                   const recording_options& options, pulse_list* out, recording_facts* facts,
                   char* message, int32_t message_size) {
    recording_facts scratch;
    recording_facts& f = fresh_facts(facts, scratch);
    const char* name = path != nullptr ? path : "recording";
    SF_INFO info{};
    memory_source source{data, static_cast<sf_count_t>(size), 0};
    SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
    SNDFILE* file = data != nullptr ? sf_open_virtual(&io, SFM_READ, &info, &source) : sf_open(path, SFM_READ, &info);
    if (file == nullptr) return not_a_recording(name, message, message_size);
    return read_opened(file, info, name, nullptr, options, out, f, message, message_size);
}

int read_recording_stream(const char* name, std::FILE* stream, const uint8_t* prefix, int32_t prefix_size,
                          const recording_options& options, pulse_list* out, recording_facts* facts,
                          char* message, int32_t message_size) {
    recording_facts scratch;
    recording_facts& f = fresh_facts(facts, scratch);
    stream_source source{stream, std::vector<uint8_t>(prefix, prefix + prefix_size), prefix_size, 0, false, false};
    SF_INFO info{};
    SF_VIRTUAL_IO io{stream_length, stream_seek, stream_read, memory_write, stream_tell};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &source);
    int status = 0;
    if (file == nullptr) {
        // A header that libsndfile could not find without looking past the
        // sound data (an AIFF whose COMM chunk follows it) needs seeking too.
        status = source.refused || source.looked_past ? fail(message, message_size, pipe_refusal, name) + 1
                                                      : not_a_recording(name, message, message_size);
    } else {
        status = read_opened(file, info, name, &source, options, out, f, message, message_size);
    }
    std::fclose(stream);
    return status;
}
