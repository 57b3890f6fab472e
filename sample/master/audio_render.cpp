// Audio renditions of TAP images: the tape timeline, the signal chain from
// head to sound card, and the file written through libsndfile.
#include "sample/master/audio_render.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double pal_cycles_per_second = 985248.0;
// Quiet tape before the first pulse and after the closing period.
constexpr uint32_t run_in_cycles = 985248 / 4;
// The longest pulse a TAP byte holds (255 units of 8 cycles); anything
// longer is a pause.
constexpr uint32_t longest_tone = 2040;
// The period that opens a pause when no ordinary pulse came before it: a
// short pulse of the standard ROM format.
constexpr uint32_t default_tone = 384;
constexpr int32_t block_frames = 4096;

constexpr double two_pi = 2.0 * std::numbers::pi;

enum stage { stage_lead_in, stage_pulses, stage_closing, stage_run_out, stage_done };

double decibels_to_ratio(double db) { return std::pow(10.0, db / 20.0); }

// The segment after the current one on the tape timeline.
void advance_segment(audio_renderer* r) {
    const uint64_t start = r->segment.start + r->segment.length;
    if (r->pending_silence > 0) {
        r->segment = {start, r->pending_silence, false};
        r->pending_silence = 0;
        return;
    }
    if (r->stage == stage_lead_in) r->stage = stage_pulses;
    while (r->stage == stage_pulses && r->next_pulse < r->count) {
        const uint32_t pulse = r->pulses[r->next_pulse++];
        if (pulse == 0) continue;  // takes no time on the tape
        r->any_pulse = true;
        if (pulse <= longest_tone) {
            r->last_tone = pulse;
            r->segment = {start, pulse, true};
        } else {
            // A pause: its opening edge, then silence to the next pulse.
            const uint32_t opening = std::min(r->last_tone, pulse / 2);
            r->segment = {start, opening, true};
            r->pending_silence = pulse - opening;
        }
        return;
    }
    if (r->stage == stage_pulses && r->any_pulse) {
        r->stage = stage_closing;
        r->segment = {start, r->last_tone, true};
        return;
    }
    if (r->stage == stage_pulses || r->stage == stage_closing) {
        r->stage = stage_run_out;
        r->segment = {start, run_in_cycles, false};
        return;
    }
    r->stage = stage_done;
    r->segment = {start, UINT32_MAX, false};
}

// Position on the tape, in cycles, of the moment t seconds into the
// recording. The deck's speed is (1 + speed) (1 + wow sin(2 pi f t)); its
// integral is worked out in closed form, so that the position depends on t
// alone and not on the samples before it.
double tape_position(const audio_renderer* r, double t) {
    const audio_render_options& o = r->options;
    double seconds = t;
    if (o.wow_percent > 0.0) {
        const double w = two_pi * o.wow_hz;
        seconds += o.wow_percent / 100.0 / w * (1.0 - std::cos(w * t));
    }
    return seconds * r->cycles_per_second;
}

// Level of the tape signal relative to full level at tape position tau.
double drift_gain(const audio_renderer* r, double t, double tau) {
    const audio_render_options& o = r->options;
    const double low = o.drift_percent / 100.0;
    if (low >= 1.0) return 1.0;
    if (o.drift_hz > 0.0) return 1.0 - (1.0 - low) * 0.5 * (1.0 - std::cos(two_pi * o.drift_hz * t));
    // From the first pulse to the end of the closing period.
    const double span = static_cast<double>(r->tape_end - 2ull * run_in_cycles);
    const double through = std::clamp((tau - run_in_cycles) / span, 0.0, 1.0);
    return 1.0 + (low - 1.0) * through;
}

// splitmix64: small, fast and the same on every machine.
uint64_t next_random(audio_renderer* r) {
    uint64_t z = (r->random_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A normal deviate (Box-Muller, both of each pair used).
double next_gaussian(audio_renderer* r) {
    if (r->spare_ready) {
        r->spare_ready = false;
        return r->spare;
    }
    // u1 in (0, 1], so the logarithm stays finite.
    const double u1 = (static_cast<double>(next_random(r) >> 11) + 1.0) * 0x1.0p-53;
    const double u2 = static_cast<double>(next_random(r) >> 11) * 0x1.0p-53;
    const double radius = std::sqrt(-2.0 * std::log(u1));
    r->spare = radius * std::sin(two_pi * u2);
    r->spare_ready = true;
    return radius * std::cos(two_pi * u2);
}

double low_pass(audio_renderer* r, int32_t channel, double x) {
    if (r->options.lowpass_hz <= 0.0) return x;
    double* s = r->filter_state[channel];  // x[n-1], x[n-2], y[n-1], y[n-2]
    const double y = r->b0 * x + r->b1 * s[0] + r->b2 * s[1] - r->a1 * s[2] - r->a2 * s[3];
    s[1] = s[0];
    s[0] = x;
    s[3] = s[2];
    s[2] = y;
    return y;
}

double clip(audio_renderer* r, double x) {
    if (x > 1.0) {
        ++r->clipped_samples;
        return 1.0;
    }
    if (x < -1.0) {
        ++r->clipped_samples;
        return -1.0;
    }
    return x;
}

int libsndfile_format(const audio_render_options& o) {
    if (o.container == audio_container::ogg) return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    if (o.container == audio_container::mp3) return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    const int major = o.container == audio_container::flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV;
    switch (o.sample_format) {
        case audio_sample_format::pcm8:
            return major | (major == SF_FORMAT_WAV ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8);
        case audio_sample_format::pcm16: return major | SF_FORMAT_PCM_16;
        case audio_sample_format::pcm24: return major | SF_FORMAT_PCM_24;
        case audio_sample_format::pcm32: return major | SF_FORMAT_PCM_32;
        case audio_sample_format::float32: return major | SF_FORMAT_FLOAT;
    }
    return major | SF_FORMAT_PCM_16;
}

// libsndfile sets an MP3 encoder's constant bit rate through the
// compression level, 0 giving 320 kbit/s and 1 giving 32 (MPEG-1 rates);
// the encoder takes the nearest rate it has. The level is aimed a little
// above the rate wanted, so rounding cannot fall to the rate below.
bool set_mp3_bit_rate(SNDFILE* file, int32_t kbps) {
    int mode = SF_BITRATE_MODE_CONSTANT;
    sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    if (sf_command(file, SFC_GET_BITRATE_MODE, nullptr, 0) != SF_BITRATE_MODE_CONSTANT) return false;
    double compression = (320.0 - (kbps + 0.5)) / (320.0 - 32.0);
    compression = std::clamp(compression, 0.0, 1.0);
    return sf_command(file, SFC_SET_COMPRESSION_LEVEL, &compression, sizeof compression) == SF_TRUE;
}

bool ends_with(const std::string& text, const std::string& tail) {
    if (text.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        const char c = text[text.size() - tail.size() + i];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != tail[i]) return false;
    }
    return true;
}

// CRC-32 of an Ogg page: polynomial 0x04C11DB7, not reflected, from 0.
uint32_t ogg_page_crc(const uint8_t* bytes, size_t size) {
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint32_t>(bytes[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    return crc;
}

// libsndfile gives an Ogg stream a random serial number, so two equal
// renditions would differ in it (and in every page's checksum). Sets the
// serial number of every page to a fixed one and mends the checksums, page
// by page in place. False when the file is not the Ogg stream it should be.
bool fix_ogg_serial_number(const std::string& path, uint32_t serial) {
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) return false;
    constexpr size_t header_size = 27;  // up to the segment count
    std::vector<uint8_t> page;
    bool sound = true;
    long at = 0;
    for (;;) {
        page.resize(header_size);
        const size_t got = std::fread(page.data(), 1, header_size, file);
        if (got == 0) break;
        if (got != header_size || std::memcmp(page.data(), "OggS", 4) != 0) {
            sound = false;
            break;
        }
        const size_t segments = page[26];
        page.resize(header_size + segments);
        if (std::fread(page.data() + header_size, 1, segments, file) != segments) {
            sound = false;
            break;
        }
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i) body += page[header_size + i];
        const size_t head = page.size();
        page.resize(head + body);
        if (std::fread(page.data() + head, 1, body, file) != body) {
            sound = false;
            break;
        }
        for (int i = 0; i < 4; ++i) {
            page[14 + i] = static_cast<uint8_t>(serial >> (8 * i));
            page[22 + i] = 0;
        }
        const uint32_t crc = ogg_page_crc(page.data(), page.size());
        for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<uint8_t>(crc >> (8 * i));
        // Only the first 26 bytes changed; write them back over the page.
        if (std::fseek(file, at, SEEK_SET) != 0 || std::fwrite(page.data(), 1, 26, file) != 26 ||
            std::fseek(file, at + static_cast<long>(page.size()), SEEK_SET) != 0) {
            sound = false;
            break;
        }
        at += static_cast<long>(page.size());
    }
    return std::fclose(file) == 0 && sound && at > 0;
}

}  // namespace

std::string audio_render_options_problem(const audio_render_options& o) {
    auto outside = [](double value, double low, double high) {
        return !(value >= low && value <= high);  // NaN is outside too
    };
    if (o.sample_rate < 22050 || o.sample_rate > 192000) {
        return "sample rate must lie between 22050 and 192000 Hz";
    }
    if (o.channels < 1 || o.channels > audio_max_channels) return "channels must be 1 to 8";
    if (o.signal_channel < 0 || o.signal_channel >= o.channels) {
        return "the signal channel must be one of the channels";
    }
    if (o.container == audio_container::flac &&
        (o.sample_format == audio_sample_format::pcm32 ||
         o.sample_format == audio_sample_format::float32)) {
        return "FLAC holds 8, 16 or 24 bits per sample";
    }
    if (outside(o.level_dbfs, -60.0, 0.0)) return "level must lie between -60 and 0 dBFS";
    if (outside(o.speed_percent, -50.0, 50.0)) return "speed error must lie between -50 and 50 %";
    if (outside(o.wow_percent, 0.0, 10.0)) return "wow must lie between 0 and 10 %";
    if (outside(o.wow_hz, 0.01, 20.0)) return "wow frequency must lie between 0.01 and 20 Hz";
    if (o.noise && outside(o.noise_snr_db, -20.0, 120.0)) {
        return "noise SNR must lie between -20 and 120 dB";
    }
    if (o.hum && outside(o.hum_db, -120.0, 20.0)) return "hum must lie between -120 and 20 dB";
    if (outside(o.dc_offset, -1.0, 1.0)) return "DC offset must lie between -1 and 1";
    if (outside(o.drift_percent, 0.0, 100.0)) return "drift must lie between 0 and 100 %";
    if (outside(o.drift_hz, 0.0, 20.0)) return "drift frequency must lie between 0 and 20 Hz";
    if (outside(o.vorbis_quality, 0.0, 1.0)) return "quality must lie between 0 and 1";
    if (o.mp3_kbps < 32 || o.mp3_kbps > 320) return "MP3 bit rate must lie between 32 and 320 kbit/s";
    if (o.lowpass_hz != 0.0 && outside(o.lowpass_hz, 100.0, 0.45 * o.sample_rate)) {
        return "low-pass corner must lie between 100 Hz and 45 % of the sample rate";
    }
    return {};
}

bool audio_container_from_name(const std::string& path, audio_container* out) {
    if (ends_with(path, ".wav")) *out = audio_container::wav;
    else if (ends_with(path, ".flac")) *out = audio_container::flac;
    else if (ends_with(path, ".ogg") || ends_with(path, ".oga")) *out = audio_container::ogg;
    else if (ends_with(path, ".mp3")) *out = audio_container::mp3;
    else return false;
    return true;
}

void audio_renderer_start(audio_renderer* r, const uint32_t* pulses, int32_t count,
                          const audio_render_options& options) {
    *r = audio_renderer{};
    r->pulses = pulses;
    r->count = count;
    r->options = options;
    r->stage = stage_lead_in;
    r->next_pulse = 0;
    r->last_tone = default_tone;
    r->segment = {0, run_in_cycles, false};

    // Where the run-out ends: every pulse, the closing period and the two
    // quiet ends.
    uint64_t end = 2ull * run_in_cycles;
    uint32_t last = default_tone;
    bool any_pulse = false;
    for (int32_t i = 0; i < count; ++i) {
        end += pulses[i];
        any_pulse = any_pulse || pulses[i] != 0;
        if (pulses[i] != 0 && pulses[i] <= longest_tone) last = pulses[i];
    }
    r->tape_end = end + (any_pulse ? last : 0);

    r->cycles_per_second = pal_cycles_per_second * (1.0 + options.speed_percent / 100.0);
    r->amplitude = decibels_to_ratio(options.level_dbfs);
    r->hiss_sigma = options.noise
                        ? r->amplitude / std::numbers::sqrt2 * decibels_to_ratio(-options.noise_snr_db)
                        : 0.0;
    r->hum_amplitude = options.hum ? r->amplitude * decibels_to_ratio(options.hum_db) : 0.0;

    if (options.lowpass_hz > 0.0) {
        // Butterworth (Q = 1/sqrt 2) by the bilinear transform.
        const double w0 = two_pi * options.lowpass_hz / options.sample_rate;
        const double alpha = std::sin(w0) / std::numbers::sqrt2;
        const double a0 = 1.0 + alpha;
        r->b0 = (1.0 - std::cos(w0)) / 2.0 / a0;
        r->b1 = (1.0 - std::cos(w0)) / a0;
        r->b2 = r->b0;
        r->a1 = -2.0 * std::cos(w0) / a0;
        r->a2 = (1.0 - alpha) / a0;
    }
    r->random_state = options.seed;
}

int32_t audio_render_block(audio_renderer* r, double* frames, int32_t max_frames) {
    const audio_render_options& o = r->options;
    const double sign = o.invert ? -1.0 : 1.0;
    int32_t made = 0;
    while (made < max_frames && !r->finished) {
        // The frame index is exact in a double; the moment is recomputed
        // from it for every frame.
        const double t = static_cast<double>(r->frame) / o.sample_rate;
        const double tau = tape_position(r, t);
        if (tau >= static_cast<double>(r->tape_end)) {
            r->finished = true;
            break;
        }
        while (tau >= static_cast<double>(r->segment.start + r->segment.length)) advance_segment(r);

        double tape = 0.0;
        if (r->segment.tone) {
            const double phase =
                (tau - static_cast<double>(r->segment.start)) / r->segment.length;
            tape = std::sin(two_pi * phase);
        }
        tape *= sign * r->amplitude * drift_gain(r, t, tau);

        double mains = o.dc_offset;
        if (o.hum) {
            mains += r->hum_amplitude * (std::sin(two_pi * 50.0 * t) +
                                         0.5 * std::sin(two_pi * 150.0 * t));
        }
        double* frame = frames + static_cast<std::ptrdiff_t>(made) * o.channels;
        for (int32_t c = 0; c < o.channels; ++c) {
            const double hiss = o.noise ? r->hiss_sigma * next_gaussian(r) : 0.0;
            // The tape's hiss passes the head's low-pass; the recording
            // chain's own comes after it, white.
            const double tape_hiss = o.hiss_after_lowpass ? 0.0 : hiss;
            const double chain_hiss = o.hiss_after_lowpass ? hiss : 0.0;
            if (c == o.signal_channel) {
                frame[c] = clip(r, low_pass(r, c, tape + tape_hiss) + chain_hiss + mains);
            } else {
                frame[c] = clip(r, low_pass(r, c, tape_hiss) + chain_hiss);
            }
        }
        ++r->frame;
        ++made;
    }
    return made;
}

bool write_audio_rendition(const uint32_t* pulses, int32_t count, const std::string& path,
                           const audio_render_options& options, audio_render_stats* stats,
                           std::string* error) {
    const std::string problem = audio_render_options_problem(options);
    if (!problem.empty()) {
        *error = problem;
        return false;
    }
    SF_INFO info{};
    info.samplerate = options.sample_rate;
    info.channels = options.channels;
    info.format = libsndfile_format(options);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        *error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    // A float WAV would otherwise carry a PEAK chunk stamped with the time
    // of writing, and equal renditions would differ.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (options.container == audio_container::ogg) {
        double quality = options.vorbis_quality;
        sf_command(file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
    }
    if (options.container == audio_container::mp3 && !set_mp3_bit_rate(file, options.mp3_kbps)) {
        sf_close(file);
        std::remove(path.c_str());
        *error = "cannot write " + path + ": the MP3 encoder refuses " + std::to_string(options.mp3_kbps) +
                 " kbit/s";
        return false;
    }

    audio_renderer renderer;
    audio_renderer_start(&renderer, pulses, count, options);
    std::vector<double> block(static_cast<size_t>(block_frames) * options.channels);
    bool written = true;
    for (;;) {
        const int32_t made = audio_render_block(&renderer, block.data(), block_frames);
        if (made == 0) break;
        if (sf_writef_double(file, block.data(), made) != made) {
            written = false;
            break;
        }
    }
    const std::string write_problem = written ? "" : sf_strerror(file);
    if (sf_close(file) != 0 && written) written = false;
    if (written && options.container == audio_container::ogg &&
        !fix_ogg_serial_number(path, static_cast<uint32_t>(options.seed))) {
        written = false;
    }
    if (!written) {
        std::remove(path.c_str());
        *error = "cannot write " + path + (write_problem.empty() ? "" : ": " + write_problem);
        return false;
    }
    if (stats != nullptr) {
        stats->frames = renderer.frame;
        stats->clipped_samples = renderer.clipped_samples;
    }
    return true;
}
