// Audio renditions of cassette recordings: the pulses of a TAP image played
// as a datasette head would hand them to a sound card, written as WAV, FLAC
// or Ogg Vorbis through libsndfile. Test recordings for the tools' pulse
// detection, with the flaws of real recordings on demand.
//
// Each pulse is one full period of the tape signal, edge to edge of the
// same direction, as the datasette measures it; it is rendered as one sine
// period, so every pulse opens with a rising zero crossing (a falling one
// with `invert`) and the signal stays band-limited apart from the small
// kinks where two periods of different length meet. The phase runs on
// across pulses. Time is kept as the exact cycle count from the start of
// the tape (PAL, 985248 cycles per second) and every sample's position on
// the tape is worked out afresh from its index, so no rounding accumulates
// however long the side.
//
// A pulse longer than a TAP byte can hold (a pause) is rendered as silence:
// one period of the last ordinary pulse's length opens it (the edge the
// datasette sees at its start), then the signal rests for the remainder.
// The recording opens and ends with a quarter second of silence; after the
// last pulse comes one closing period, whose edge ends that pulse, so a
// detector finds as many pulses as the image holds in either polarity.
//
// Samples are made block by block (audio_render_block) and written as they
// come: a whole side is never held in memory.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int32_t audio_max_channels = 8;

enum class audio_container { wav, flac, ogg, mp3 };
enum class audio_sample_format { pcm8, pcm16, pcm24, pcm32, float32 };

struct audio_render_options {
    int32_t sample_rate = 44100;  // 22050..192000
    audio_sample_format sample_format = audio_sample_format::pcm16;
    audio_container container = audio_container::wav;
    int32_t channels = 1;        // 1..audio_max_channels
    int32_t signal_channel = 0;  // 0-based; the others carry silence or hiss
    double level_dbfs = -3.0;    // peak of the tape signal at full level
    bool invert = false;         // the whole chain's polarity reversed

    // Deck speed: +2.5 plays 2.5 % fast, so every pulse is 2.5 % shorter in
    // time. Wow modulates that speed sinusoidally by wow_percent at wow_hz.
    double speed_percent = 0.0;
    double wow_percent = 0.0;
    double wow_hz = 0.5;

    // Tape hiss: white noise this many dB below the signal's RMS at full
    // level, on every channel (independent on each).
    bool noise = false;
    double noise_snr_db = 40.0;
    // The hiss enters after the low-pass, white: the recording chain's own
    // noise rather than the tape's.
    bool hiss_after_lowpass = false;
    // Mains hum: 50 Hz at hum_db relative to the signal's peak (-20 is a
    // tenth of it) and its third harmonic at half that amplitude.
    bool hum = false;
    double hum_db = -20.0;
    double dc_offset = 0.0;  // added to the signal channel, in full scale

    // Level drift: the tape signal fades from 100 % at the first pulse to
    // drift_percent at the last, or with drift_hz > 0 swings between the two as a slow
    // cosine at that frequency.
    double drift_percent = 100.0;
    double drift_hz = 0.0;

    // The head and amplifier's treble loss: a second-order Butterworth
    // low-pass on signal and hiss (hum and DC enter after it). 0: none.
    double lowpass_hz = 0.0;

    uint64_t seed = 1;  // of the hiss; equal options give equal bytes

    // Lossy containers: the Vorbis quality (0 lowest .. 1 highest) and the
    // constant bit rate of MP3 in kbit/s (32..320).
    double vorbis_quality = 0.9;  // keeps the tape signal's shape close
    int32_t mp3_kbps = 128;
};

// What a rendition came to.
struct audio_render_stats {
    int64_t frames = 0;
    int64_t clipped_samples = 0;  // samples beyond full scale, clipped
};

// A one-line description of the first option out of range, or empty.
std::string audio_render_options_problem(const audio_render_options& options);

// The container a file name implies (.wav, .flac, .ogg or .oga, .mp3); false for
// any other name.
bool audio_container_from_name(const std::string& path, audio_container* out);

// A rendition in progress. Fields are private to audio_render.cpp.
struct tape_segment {
    uint64_t start;   // cycles from the start of the tape
    uint32_t length;  // cycles
    bool tone;        // one sine period; else silence
};

struct audio_renderer {
    const uint32_t* pulses;
    int32_t count;
    audio_render_options options;

    // The tape timeline: lead-in, pulses, closing period, run-out.
    int32_t stage;
    int32_t next_pulse;
    uint32_t pending_silence;  // the rest of a pause after its opening period
    uint32_t last_tone;        // length of the last ordinary pulse
    bool any_pulse;            // one has been rendered: a closing period follows
    tape_segment segment;
    uint64_t tape_end;  // cycles

    int64_t frame;  // index of the next frame
    bool finished;

    double cycles_per_second;  // the deck's speed error included
    double amplitude;          // peak of the tape signal
    double hiss_sigma;
    double hum_amplitude;

    // Low-pass biquad: coefficients and two delayed inputs and outputs per
    // channel (at most audio_max_channels).
    double b0, b1, b2, a1, a2;
    double filter_state[audio_max_channels][4];

    uint64_t random_state;
    bool spare_ready;  // the second normal deviate of a Box-Muller pair
    double spare;

    int64_t clipped_samples;
};

// Prepares a rendition of the pulses (which must outlive it) with options
// that audio_render_options_problem accepts.
void audio_renderer_start(audio_renderer* renderer, const uint32_t* pulses, int32_t count,
                          const audio_render_options& options);
// Renders up to max_frames interleaved frames in full scale (-1..1, already
// clipped); returns how many, 0 once the rendition is complete.
int32_t audio_render_block(audio_renderer* renderer, double* frames, int32_t max_frames);

// Renders the pulses into the file at path. On failure returns false with a
// one-line message in error and leaves no file behind.
bool write_audio_rendition(const uint32_t* pulses, int32_t count, const std::string& path,
                           const audio_render_options& options, audio_render_stats* stats,
                           std::string* error);
