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

// A WAV whose sound chunk has the size 0, as a recorder stopped before it
// wrote the size leaves it: libsndfile would read no sound at all, so the
// field is shown to it as all ones, "unknown", and it reads to the end.
// Returns the field's offset among the first size bytes of a file, -1 for
// none, or size_not_seen_yet while the first bytes do not tell.
constexpr sf_count_t size_not_seen_yet = -2;

sf_count_t open_wav_size_field(const uint8_t* bytes, sf_count_t size) {
    if (size < 12) return size_not_seen_yet;
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return -1;
    for (sf_count_t at = 12; at + 8 <= size;) {
        const uint32_t length = uint32_t{bytes[at + 4]} | uint32_t{bytes[at + 5]} << 8 |
                                uint32_t{bytes[at + 6]} << 16 | uint32_t{bytes[at + 7]} << 24;
        if (std::memcmp(bytes + at, "data", 4) == 0) return length == 0 ? at + 4 : -1;
        at += 8 + sf_count_t{length} + (length & 1);
    }
    return size_not_seen_yet;
}

// Shows the size field at `field` as all ones in the count bytes read from
// offset.
void show_size_open(sf_count_t field, uint8_t* bytes, sf_count_t offset, sf_count_t count) {
    if (field < 0) return;
    for (sf_count_t k = std::max(field, offset); k < std::min(field + 4, offset + count); ++k) bytes[k - offset] = 0xff;
}

// A recording held in memory, read through libsndfile's virtual I/O.
struct memory_source {
    const uint8_t* data;
    sf_count_t size;
    sf_count_t position;
    sf_count_t open_field = -1;  // open_wav_size_field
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
    show_size_open(m->open_field, static_cast<uint8_t*>(into), m->position, n);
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
    sf_count_t open_field = size_not_seen_yet;  // open_wav_size_field of the head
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

sf_count_t stream_read_as_stored(stream_source* s, void* into, sf_count_t count);

// The bytes as libsndfile is shown them: a WAV's sound chunk size of 0 as
// unknown.
sf_count_t stream_read(void* into, sf_count_t count, void* user) {
    auto* s = static_cast<stream_source*>(user);
    const sf_count_t from = s->position;
    const sf_count_t got = stream_read_as_stored(s, into, count);
    if (s->open_field == size_not_seen_yet) {
        s->open_field = open_wav_size_field(s->head.data(), static_cast<sf_count_t>(s->head.size()));
        // Beyond the head the sound chunk has begun, if there is one.
        if (s->open_field == size_not_seen_yet && s->consumed >= stream_head_limit) s->open_field = -1;
    }
    show_size_open(s->open_field, static_cast<uint8_t*>(into), from, got);
    return got;
}

sf_count_t stream_read_as_stored(stream_source* s, void* into, sf_count_t count) {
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

// Bytes a frame of one channel takes where each sample is stored alike;
// 0 for a compressed encoding.
int32_t stored_sample_bytes(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
    }
}

// A sound chunk's size field that says nothing of the length: a recorder
// writes 0 or all ones before it knows it (and leaves them when it is
// stopped), and a program writing into a pipe puts them there for "unknown".
bool size_left_open(long long bytes) { return bytes == 0 || bytes >= 0xffffffffLL; }

// Frames the header declares, or -1 where it leaves the length open. For a
// WAV or AIFF file libsndfile reads what the file holds and notes the sound
// chunk's size in its log ("data : declared (should be held)", likewise
// " SSND : "); for other formats, and for a stream, the header's word is
// SF_INFO's frames, but for a length libsndfile guessed from the source's
// size (a stream's has none) and for MPEG, whose length is an estimate.
int64_t declared_frames(SNDFILE* file, const SF_INFO& info) {
    char log[2048] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    const char* data_line = std::strstr(log, "\ndata : ");
    const bool aiff = data_line == nullptr;
    if (aiff) data_line = std::strstr(log, " SSND : ");
    long long declared = 0;
    long long held = 0;
    const int fields = data_line != nullptr ? std::sscanf(data_line + 8, "%lld (should be %lld)", &declared, &held) : 0;
    if (fields >= 1) {
        if (size_left_open(declared)) return -1;
        // An AIFF sound chunk begins with 8 bytes of offset and block size.
        const long long bytes = aiff ? declared - 8 : declared;
        const int32_t sample_bytes = stored_sample_bytes(info.format);
        if (sample_bytes != 0) return std::max(0LL, bytes) / (static_cast<long long>(sample_bytes) * info.channels);
        if (fields == 2 && held > 0 && info.frames > 0) {
            return static_cast<int64_t>(static_cast<double>(bytes) / static_cast<double>(held) *
                                        static_cast<double>(info.frames));
        }
        return info.frames;
    }
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) return -1;
    // Beyond a year of sound at the highest rate: no header's word.
    constexpr int64_t no_declared_length = int64_t{1} << 42;
    return info.frames > 0 && info.frames < no_declared_length ? info.frames : -1;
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
    // One rule for a file and a stream: a recording shorter than its header
    // declares is read as far as it goes and said to be cut short.
    f.streamed = stream != nullptr;
    const int64_t declared = declared_frames(file.get(), info);
    if (declared > 0) f.declared_seconds = static_cast<double>(declared) / info.samplerate;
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

// A WAV file whose sound chunk has the size 0 (open_wav_size_field).
bool wav_size_left_zero(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    uint8_t start[4096];
    const size_t got = std::fread(start, 1, sizeof start, file);
    std::fclose(file);
    return open_wav_size_field(start, static_cast<sf_count_t>(got)) >= 0;
}

// From a pipe only containers whose header stands before the sound are
// opened: a WAV, an AIFF, an AU, a FLAC or an Ogg stream. The readers of
// other formats that libsndfile knows walk their headers to the end of the
// source, whose length a pipe cannot tell, so they would never finish.
bool streamable_container(const uint8_t* prefix, int32_t size) {
    const auto at = [&](int32_t offset, const char* text) {
        const auto n = static_cast<int32_t>(std::strlen(text));
        return size >= offset + n && std::memcmp(prefix + offset, text, static_cast<size_t>(n)) == 0;
    };
    return ((at(0, "RIFF") || at(0, "RIFX")) && at(8, "WAVE")) || (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) ||
           at(0, ".snd") || at(0, "fLaC") || at(0, "OggS");
}

// Whether libsndfile takes the first bytes for a format it reads (it tells
// them by their first twelve): tried on those bytes alone, which holds the
// reader to them.
bool known_to_libsndfile(const uint8_t* prefix, int32_t size) {
    memory_source source{prefix, size, 0};
    SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &source);
    if (file != nullptr) {
        sf_close(file);
        return true;
    }
    return sf_error(nullptr) != SF_ERR_UNRECOGNISED_FORMAT;
}

// Encodings decoded as the bytes come. The ADPCM and G.72x decoders of
// libsndfile make as many frames as the header declares whether or not the
// bytes are there, which from a pipe is without end.
bool streamable_encoding(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS: return true;
    default: return stored_sample_bytes(format) != 0;
    }
}


}  // namespace

int read_recording(const char* path, const uint8_t* data, size_t size,
                   const recording_options& options, pulse_list* out, recording_facts* facts,
                   char* message, int32_t message_size) {
    recording_facts scratch;
    recording_facts& f = fresh_facts(facts, scratch);
    const char* name = path != nullptr ? path : "recording";
    SF_INFO info{};
    if (data == nullptr && wav_size_left_zero(path)) {
        // Read from its start as a pipe is, which shows the size as unknown.
        std::FILE* stream = std::fopen(path, "rb");
        uint8_t start[12] = {};
        if (stream == nullptr || std::fread(start, 1, sizeof start, stream) != sizeof start) {
            if (stream != nullptr) std::fclose(stream);
            return fail(message, message_size, "%s: cannot read", name);
        }
        const int status = read_recording_stream(name, stream, start, sizeof start, options, out, &f, message,
                                                 message_size);
        f.streamed = false;
        // An encoding that cannot be read so is read as libsndfile reads
        // the file: it then holds no samples.
        if (status != 2) return status;
        f = recording_facts{};
        f.is_recording = true;
    }
    memory_source source{data, static_cast<sf_count_t>(size), 0};
    if (data != nullptr) source.open_field = std::max<sf_count_t>(-1, open_wav_size_field(data, source.size));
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
    if (!streamable_container(prefix, prefix_size)) {
        std::fclose(stream);
        if (!known_to_libsndfile(prefix, prefix_size)) return not_a_recording(name, message, message_size);
        return fail(message, message_size, pipe_refusal, name) + 1;
    }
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
    } else if (!streamable_encoding(info.format)) {
        sf_close(file);
        status = fail(message, message_size, pipe_refusal, name) + 1;
    } else {
        status = read_opened(file, info, name, &source, options, out, f, message, message_size);
    }
    std::fclose(stream);
    return status;
}
