// Recordings in the web page. The browser decodes a recording (its audio
// decoders take WAV, FLAC, Ogg and MP3 at the file's own sample rate), and
// the page hands the samples over under the file's name before the
// extraction starts; the reader then takes them in blocks as it takes
// libsndfile's on the command line, so channel choice, level checks,
// polarity and speed are the same code.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tape/recording.h"
#include "tape/recording_samples.h"
#include "web/web_api.h"

namespace {

// One decoded recording: 16-bit codes where the file held 8- or 16-bit
// PCM (as libsndfile reads those), floats at full scale 1 otherwise.
struct decoded_recording {
    std::string name;
    std::string format;  // the container and codec, as the page tells them
    bool lossy;
    int32_t sample_rate;
    int32_t channels;
    int32_t bits;
    int32_t frames;
    double declared_frames;  // as a WAV header states them, 0 where none does
    void* samples;  // malloc'ed by the page, interleaved frames
};

// The two sides at most; a page run is one module instance, so the list
// lives as long as the run.
std::vector<decoded_recording> decoded;

// A read position in one decoded recording.
struct decoded_reading {
    const decoded_recording* recording;
    int32_t next_frame;
};

// The next frames, as many as are left: 16-bit codes or floats, as the
// recording holds them.
template <typename Sample>
int64_t read_decoded(void* user, Sample* into, int32_t frames) {
    auto& r = *static_cast<decoded_reading*>(user);
    const int32_t n = std::min(frames, r.recording->frames - r.next_frame);
    const size_t width = static_cast<size_t>(r.recording->channels);
    std::memcpy(into, static_cast<const Sample*>(r.recording->samples) + static_cast<size_t>(r.next_frame) * width,
                static_cast<size_t>(n) * width * sizeof(Sample));
    r.next_frame += n;
    return n;
}

const decoded_recording* decoded_named(const char* name) {
    for (const decoded_recording& r : decoded) {
        if (r.name == name) return &r;
    }
    return nullptr;
}

}  // namespace

int quorlings_web_add_recording(const char* name, const char* format, int32_t lossy, int32_t sample_rate,
                                int32_t channels, int32_t bits, void* samples, int32_t frames,
                                double declared_frames) {
    if (name == nullptr || format == nullptr || samples == nullptr || channels < 1 || frames < 0) return 1;
    decoded.push_back({name, format, lossy != 0, sample_rate, channels, bits, frames, declared_frames, samples});
    return 0;
}

int read_recording(const char* path, const uint8_t*, size_t, const recording_options& options, pulse_list* out,
                   recording_facts* facts, char* message, int32_t message_size) {
    recording_facts scratch;
    recording_facts& f = facts != nullptr ? *facts : scratch;
    f = recording_facts{};
    f.is_recording = true;
    const char* name = path != nullptr ? path : "recording";
    const decoded_recording* recording = path != nullptr ? decoded_named(path) : nullptr;
    if (recording == nullptr) {
        return recording_fail(message, message_size, "%s is not a recording that this browser decodes", name);
    }
    std::snprintf(f.format, sizeof f.format, "%s, decoded by the browser", recording->format.c_str());
    f.lossy = recording->lossy;
    f.sample_rate = recording->sample_rate;
    f.channels = recording->channels;
    f.bits = recording->bits;
    if (check_recording_format(f, name, options, message, message_size) != 0) return 1;
    // A WAV file cut short decodes as far as it goes; its header still says
    // how much sound it was to hold, and it is read as the command line
    // reads it: as far as it goes, said to be cut short.
    f.declared_seconds = recording->declared_frames / recording->sample_rate;
    decoded_reading reading{recording, 0};
    const sample_source source{&reading, read_decoded<int16_t>, read_decoded<float>, nullptr};
    return read_samples(source, name, options, out, f, message, message_size);
}

// The page's files are whole files in memory, never pipes.
int read_recording_stream(const char* name, std::FILE* stream, const uint8_t*, int32_t, const recording_options&,
                          pulse_list*, recording_facts* facts, char* message, int32_t message_size) {
    if (facts != nullptr) *facts = recording_facts{};
    std::fclose(stream);
    return recording_fail(message, message_size, "%s: this kind of recording cannot be read from a pipe", name);
}
