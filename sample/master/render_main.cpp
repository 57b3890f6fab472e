// quorlings-render: plays a TAP image as a datasette head would give it to a
// sound card and writes the recording as WAV, FLAC or Ogg Vorbis, clean or
// with the flaws of real recordings (hiss, hum, DC offset, level drift,
// reversed polarity, a deck running fast or slow, wow, treble loss).
//
//   quorlings-render TAP OUT.{wav,flac,ogg} [options]
//
// The output depends on nothing but the image and the options: the same
// command gives the same bytes. Exit status: 0 written, 1 usage, 2 the image
// cannot be read, 3 the output cannot be written.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "sample/master/audio_render.h"
#include "tape/tape.h"

namespace {

// The help footer in main repeats these numbers as text, so a change here needs the same change
// there.
constexpr int usage_status = 1;
constexpr int input_status = 2;
constexpr int output_status = 3;

// "VALUE" or "VALUE@HZ"; false when either part is not a number.
bool parse_value_at(const std::string& text, double* value, double* hz) {
    const size_t at = text.find('@');
    try {
        size_t used = 0;
        const std::string head = text.substr(0, at);
        *value = std::stod(head, &used);
        // stod stops at the first character that does not belong to a number. For "6x" it reports
        // 1 character used out of 2, so trailing text is refused here instead of being dropped.
        if (used != head.size()) return false;
        // With no '@' the function leaves *hz untouched, so the caller's default frequency
        // survives.
        if (at != std::string::npos) {
            const std::string tail = text.substr(at + 1);
            *hz = std::stod(tail, &used);
            if (used != tail.size()) return false;
        }
    } catch (const std::exception&) {
        // stod throws invalid_argument when there are no digits (as in "@2" or "6@") and
        // out_of_range when the number is too large; both derive from std::exception. *value may
        // already have been overwritten by then, so the caller must not use it after false.
        return false;
    }
    return true;
}

const char* bits_name(audio_sample_format format) {
    switch (format) {
        case audio_sample_format::pcm8: return "8-bit";
        case audio_sample_format::pcm16: return "16-bit";
        case audio_sample_format::pcm24: return "24-bit";
        case audio_sample_format::pcm32: return "32-bit";
        case audio_sample_format::float32: return "float";
    }
    // Reached only by a value outside the enumerators; the switch has no default, which lets a
    // compiler warn when a new format lacks a case.
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Plays a TAP image as a datasette head would give it to a sound card and "
                 "writes the recording (WAV, FLAC, Ogg Vorbis or MP3). Equal inputs and options "
                 "give equal bytes.",
                 "quorlings-render"};
    app.footer("Exit status: 0 written, 1 usage, 2 the image cannot be read, 3 the output "
               "cannot be written.");

    // CLI11 keeps references to the bound variables and writes to them during parse, so they are
    // declared before the options and must outlive that call. Settings that need translating first
    // land in the locals below instead of in options.
    audio_render_options options;
    std::string tap_path, out_path, bits = "16", drift, wow;
    std::optional<std::string> format;
    // An optional keeps "not given" apart from a given 0, which is a valid level in dB.
    std::optional<double> noise_snr, hum;
    int signal_channel = 1;

    app.add_option("TAP", tap_path, "TAP image to play")->required();
    app.add_option("OUT", out_path, "recording to write (.wav, .flac, .ogg, .mp3)")->required();
    // capture_default_str copies the value that the variable holds at this moment into the help
    // text, so defaults have to be set before this point.
    app.add_option("--rate", options.sample_rate, "sample rate in Hz (22050..192000)")
        ->capture_default_str();
    // IsMember refuses other words during parse, which is why the translation of bits further down
    // has no error branch.
    app.add_option("--bits", bits, "sample format; Ogg Vorbis ignores it")
        ->check(CLI::IsMember({"8", "16", "24", "32", "float"}))
        ->capture_default_str();
    app.add_option("--format", format, "container; by default from OUT's name")
        ->check(CLI::IsMember({"wav", "flac", "ogg", "mp3"}));
    app.add_option("--quality", options.vorbis_quality, "Ogg Vorbis quality, 0 (lowest) to 1")
        ->capture_default_str();
    app.add_option("--bitrate", options.mp3_kbps, "MP3 constant bit rate in kbit/s (32..320)")
        ->capture_default_str();
    app.add_option("--channels", options.channels, "number of channels (1..8)")
        ->capture_default_str();
    app.add_option("--signal-channel", signal_channel,
                   "the channel (from 1) that carries the tape; the others carry silence, or "
                   "hiss with --noise-snr")
        ->capture_default_str();
    app.add_option("--noise-snr", noise_snr, "tape hiss this many dB below the signal's RMS");
    app.add_flag("--white-hiss", options.hiss_after_lowpass,
                 "the hiss enters after --lowpass (the sound card's noise rather than the tape's)");
    app.add_option("--hum", hum,
                   "50 Hz mains hum (and its third harmonic at half) at this level in dB "
                   "relative to the signal's peak, e.g. -20");
    app.add_option("--dc", options.dc_offset, "DC offset in full scale (-1..1)");
    app.add_option("--drift", drift,
                   "PERCENT[@HZ]: the level fades to PERCENT % over the side, or swings "
                   "between 100 % and PERCENT % at HZ");
    app.add_flag("--invert", options.invert, "reverse the polarity");
    app.add_option("--speed", options.speed_percent,
                   "deck speed error in %: +2.5 plays 2.5 % fast (shorter pulses)");
    app.add_option("--wow", wow, "PERCENT[@HZ]: slow sinusoidal speed variation (default 0.5 Hz)");
    app.add_option("--lowpass", options.lowpass_hz, "head low-pass corner in Hz, e.g. 6000");
    app.add_option("--level", options.level_dbfs, "peak of the tape signal in dBFS")
        ->capture_default_str();
    app.add_option("--seed", options.seed, "seed of the hiss")->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // CallForHelp is itself a ParseError, so its handler has to come first. exit prints the
        // help and returns 0; in the other order --help would end with the usage status.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // exit prints the message, but the code it returns is CLI11's own; it is dropped to keep
        // the documented status 1.
        app.exit(e);
        return usage_status;
    }

    auto usage_error = [](const std::string& message) {
        std::fprintf(stderr, "quorlings-render: %s\n", message.c_str());
        return usage_status;
    };
    // "16" has no branch: the format that options starts with then stays in place.
    if (bits == "8") options.sample_format = audio_sample_format::pcm8;
    else if (bits == "24") options.sample_format = audio_sample_format::pcm24;
    else if (bits == "32") options.sample_format = audio_sample_format::pcm32;
    else if (bits == "float") options.sample_format = audio_sample_format::float32;
    // An explicit --format wins over the name: OUT "x.ogg" with --format flac gives a FLAC stream
    // in x.ogg. "wav" is the last arm, since the option's check lets nothing else through.
    if (format) {
        options.container = *format == "flac"  ? audio_container::flac
                            : *format == "ogg" ? audio_container::ogg
                            : *format == "mp3" ? audio_container::mp3
                                               : audio_container::wav;
    } else if (!audio_container_from_name(out_path, &options.container)) {
        return usage_error("cannot tell the format from " + out_path +
                           "; name it .wav, .flac, .ogg or .mp3, or give --format");
    }
    // The command line counts channels from 1, the renderer from 0: --signal-channel 2 becomes 1.
    options.signal_channel = signal_channel - 1;
    // The switch and the level are separate fields, and the presence of the option sets the
    // switch, so --noise-snr 0 still turns the hiss on. Hum works the same way.
    if (noise_snr) {
        options.noise = true;
        options.noise_snr_db = *noise_snr;
    }
    if (hum) {
        options.hum = true;
        options.hum_db = *hum;
    }
    if (!drift.empty() && !parse_value_at(drift, &options.drift_percent, &options.drift_hz)) {
        return usage_error("--drift takes PERCENT or PERCENT@HZ, not " + drift);
    }
    if (!wow.empty() && !parse_value_at(wow, &options.wow_percent, &options.wow_hz)) {
        return usage_error("--wow takes PERCENT or PERCENT@HZ, not " + wow);
    }
    // This check takes the whole set of options, so it has to follow all the translation above. It
    // also comes before any file is opened: a bad option gives status 1 even when the image cannot
    // be read.
    const std::string problem = audio_render_options_problem(options);
    if (!problem.empty()) return usage_error(problem);

    char read_error[512] = {};
    int32_t count = 0;
    // The returned list belongs to this function and goes back through free_pulse_list. Null means
    // failure, with the reason in read_error, whose zero fill keeps it a valid string.
    uint32_t* pulses = read_tap_image(tap_path.c_str(), &count, read_error, sizeof read_error);
    if (pulses == nullptr) {
        std::fprintf(stderr, "quorlings-render: %s\n", read_error);
        return input_status;
    }
    audio_render_stats stats;
    std::string error;
    const bool written = write_audio_rendition(pulses, count, out_path, options, &stats, &error);
    // Freed before the result is looked at, so that success and failure both release the list; the
    // report below needs only count and stats.
    free_pulse_list(pulses);
    if (!written) {
        std::fprintf(stderr, "quorlings-render: %s\n", error.c_str());
        return output_status;
    }
    const char* container = options.container == audio_container::flac ? "FLAC"
                            : options.container == audio_container::ogg ? "Ogg Vorbis"
                            : options.container == audio_container::mp3 ? "MP3"
                                                                        : "WAV";
    // The cast makes the division a floating one: 66150 frames at 44100 Hz print as 1.50 s. Ogg
    // Vorbis and MP3 show "lossy" because a sample format says nothing about what they store.
    std::printf("%s: %s, %.2f s, %d Hz, %s, %d channel%s, %d pulses", out_path.c_str(), container,
                static_cast<double>(stats.frames) / options.sample_rate, options.sample_rate,
                options.container == audio_container::ogg || options.container == audio_container::mp3
                    ? "lossy"
                    : bits_name(options.sample_format),
                options.channels, options.channels == 1 ? "" : "s", count);
    // Printed before the line break, so the whole report stays on one line.
    if (stats.clipped_samples > 0) {
        std::printf(", %lld samples clipped", static_cast<long long>(stats.clipped_samples));
    }
    std::printf("\n");
    return 0;
}
