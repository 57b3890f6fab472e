// Sound recordings read through libsndfile into pulse lists (see recording.h).
#include "tape/recording.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "tape/recording_samples.h"

namespace {

// libsndfile's messages take the sample reader's form.
constexpr auto& fail = recording_fail;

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

constexpr char pipe_refusal[] = "%s: this kind of recording cannot be read from a pipe; give it as a file";

// What the sample reader needs of the recording libsndfile has opened.
struct sndfile_reading {
    SNDFILE* file;
    const SF_INFO& info;
    const stream_source* stream;
};

int64_t read_sndfile_pcm16(void* user, int16_t* into, int32_t frames) {
    return sf_readf_short(static_cast<sndfile_reading*>(user)->file, into, frames);
}

int64_t read_sndfile_float(void* user, float* into, int32_t frames) {
    return sf_readf_float(static_cast<sndfile_reading*>(user)->file, into, frames);
}

// libsndfile's word on the reading, once the samples have ended.
int check_sndfile_reading(void* user, const recording_facts& f, const char* name, char* message,
                          int32_t message_size) {
    const sndfile_reading& r = *static_cast<sndfile_reading*>(user);
    if (r.stream != nullptr && r.stream->refused) return fail(message, message_size, pipe_refusal, name);
    if (sf_error(r.file) != SF_ERR_NO_ERROR) {
        return fail(message, message_size, "%s: read error after %.1f s: %s", name, f.seconds,
                    sf_strerror(r.file));
    }
    // A stream's length is not known beforehand, so libsndfile cannot tell
    // one cut short; the header's word is checked here for PCM (a
    // compressed stream's length is libsndfile's guess from the stream's
    // length), but for the largest size a WAV header holds, which a program
    // writing into a pipe puts there for "unknown".
    const int64_t frame_bytes = static_cast<int64_t>(r.info.channels) * (f.bits / 8);
    const bool size_declared = f.bits != 0 && r.info.frames < 0xffff0000LL / frame_bytes;
    if (r.stream != nullptr && size_declared && f.frames > 0 && f.frames < r.info.frames) {
        return fail(message, message_size,
                    "%s: the stream is cut short: its header declares %.1f s of sound, the stream held %.1f s",
                    name, static_cast<double>(r.info.frames) / r.info.samplerate, f.seconds);
    }
    return 0;
}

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
    if (check_recording_format(f, name, options, message, message_size) != 0) return 1;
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
    sndfile_reading reading{file.get(), info, stream};
    const sample_source source{&reading, read_sndfile_pcm16, read_sndfile_float, check_sndfile_reading};
    return read_samples(source, name, options, out, f, message, message_size);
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
