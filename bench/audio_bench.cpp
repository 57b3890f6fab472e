// Reading recordings against extracting: the two sides of the bundled sample
// cassette rendered as one 44.1 kHz 16-bit stereo recording each (the tape
// on the left channel, hiss on both), about four minutes together, are read
// and their pulses detected N times; the extraction of the same cassette
// from its TAP images is timed N times as well. Prints the medians and
// minima and the reading's share of the extraction's time.
//
// Usage: audio_bench [N] [DIR]
// N defaults to 5; the recordings are written to DIR (default: a fresh
// directory under the system's temporary directory, removed afterwards).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "extraction/extraction.h"
#include "sample/master/audio_render.h"
#include "tape/recording.h"

namespace {

const std::filesystem::path source_root =
    std::filesystem::path(__FILE__).parent_path().parent_path();

tape_capture capture;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool render(const std::string& tap, const std::string& wav, double* tape_seconds) {
    char message[256] = "";
    int32_t count = 0;
    uint32_t* pulses = read_tap_image(tap.c_str(), &count, message, sizeof message);
    if (pulses == nullptr) {
        std::fprintf(stderr, "%s\n", message);
        return false;
    }
    audio_render_options options;
    options.channels = 2;
    options.noise = true;
    options.noise_snr_db = 40.0;
    audio_render_stats stats;
    std::string error;
    const bool ok = write_audio_rendition(pulses, count, wav, options, &stats, &error);
    free_pulse_list(pulses);
    if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
    *tape_seconds += static_cast<double>(stats.frames) / options.sample_rate;
    return ok;
}

void print_times(const char* name, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("  %-28s median %8.4f s  min %8.4f s\n", name, times[times.size() / 2], times[0]);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const bool own_dir = argc <= 2;
    const std::filesystem::path dir =
        own_dir ? std::filesystem::temp_directory_path() / ("audio_bench_" + std::to_string(getpid()))
                : std::filesystem::path(argv[2]);
    std::filesystem::create_directories(dir);
    const std::string taps[2] = {(source_root / "sample/side_a.tap").string(),
                                 (source_root / "sample/side_b.tap").string()};
    const std::string wavs[2] = {(dir / "side_a.wav").string(), (dir / "side_b.wav").string()};
    double tape_seconds = 0.0;
    if (!render(taps[0], wavs[0], &tape_seconds) || !render(taps[1], wavs[1], &tape_seconds)) return 1;

    std::vector<double> reading, extracting;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        for (const std::string& wav : wavs) {
            char message[256] = "";
            pulse_list pulses{nullptr, 0};
            if (read_recording(wav.c_str(), nullptr, 0, recording_options{}, &pulses, nullptr, message,
                               sizeof message) != 0) {
                std::fprintf(stderr, "%s\n", message);
                return 1;
            }
            free_pulse_list(pulses.pulses);
        }
        reading.push_back(seconds_since(start));

        start = std::chrono::steady_clock::now();
        char message[256] = "";
        if (run_extraction(taps[0].c_str(), taps[1].c_str(), capture, nullptr, message, sizeof message) != 0) {
            std::fprintf(stderr, "extraction failed: %s\n", message);
            return 1;
        }
        extracting.push_back(seconds_since(start));
    }
    if (own_dir) std::filesystem::remove_all(dir);

    std::printf("%d runs; recordings: %.1f s of tape, 44100 Hz, 16-bit, 2 channels\n", runs, tape_seconds);
    print_times("read and detect both sides", reading);
    print_times("extraction from the TAPs", extracting);
    std::sort(reading.begin(), reading.end());
    std::sort(extracting.begin(), extracting.end());
    std::printf("  reading takes %.1f %% of the extraction's time (medians)\n",
                100.0 * reading[reading.size() / 2] / extracting[extracting.size() / 2]);
    return 0;
}
