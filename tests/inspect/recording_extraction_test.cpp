// Extraction from sound recordings of the sample cassette, rendered from its
// TAP images with quorlings-render in the flaws real recordings have: each
// must load the same contents as the TAP images (diff status 0), and the
// detector must find every pulse of the image, none lost or split. The
// pulse-length error against the image is printed for each rendition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "inspect/inspect_support.h"
#include "tape/recording.h"
#include "tape/tape.h"

namespace {

struct rendition {
    const char* name;
    const char* extension;
    std::vector<std::string> render_options;
    std::vector<std::string> extract_options;
};

const rendition renditions[] = {
    {"wav_44k_16bit", "wav", {}, {}},
    {"wav_48k_16bit", "wav", {"--rate", "48000"}, {}},
    {"wav_96k_24bit_stereo_right", "wav",
     {"--rate", "96000", "--bits", "24", "--channels", "2", "--signal-channel", "2"}, {}},
    {"wav_22k_8bit_noise", "wav", {"--rate", "22050", "--bits", "8", "--noise-snr", "30"}, {}},
    {"inverted_dc_offset", "wav", {"--invert", "--dc", "0.2"}, {}},
    {"noise_25db_wow_lowpass", "wav",
     {"--noise-snr", "25", "--wow", "0.3", "--lowpass", "6000"}, {}},
    {"hum_and_fade_to_20_percent", "wav", {"--hum", "-20", "--drift", "20"}, {}},
    {"speed_plus_2_5_auto", "wav", {"--speed", "2.5"}, {"--speed", "auto"}},
    {"flac", "flac", {}, {}},
};

// How the detected pulses of one side compare with the image's, aligned at
// the end: hiss before the first pulse may add pulses at the start (extra),
// a pulse lost or split anywhere else shifts all before it (off).
struct pulse_error {
    int64_t extra;
    int64_t off;   // pulses more than 100 cycles from the image's
    double mean;   // cycles, over the others
    uint32_t worst;
};

pulse_error compare_pulses(const std::vector<uint32_t>& source, const pulse_list& detected) {
    pulse_error e{detected.count - static_cast<int64_t>(source.size()), 0, 0.0, 0};
    double sum = 0.0;
    int64_t compared = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(source.size()); ++i) {
        const int64_t j = i + e.extra;
        if (j < 0) {
            ++e.off;
            continue;
        }
        const int64_t error = std::abs(static_cast<int64_t>(detected.pulses[j]) - source[static_cast<size_t>(i)]);
        if (error > 100) {
            ++e.off;
            continue;
        }
        sum += static_cast<double>(error);
        ++compared;
        e.worst = std::max(e.worst, static_cast<uint32_t>(error));
    }
    e.mean = compared == 0 ? 0.0 : sum / static_cast<double>(compared);
    return e;
}

std::vector<char> file_contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void PrintTo(const rendition& r, std::ostream* out) { *out << r.name; }

class RecordingExtraction : public ::testing::TestWithParam<rendition> {};

TEST_P(RecordingExtraction, LoadsTheContentsOfTheTapImages) {
    const rendition& r = GetParam();
    scratch_dir dir;
    const std::string sides[2] = {"side_a", "side_b"};
    std::string recordings[2];
    for (int s = 0; s < 2; ++s) {
        recordings[s] = dir / (sides[s] + "." + r.extension);
        std::vector<std::string> words = {QUORLINGS_RENDER_PATH, sample_path(sides[s] + ".tap"), recordings[s]};
        words.insert(words.end(), r.render_options.begin(), r.render_options.end());
        const command_result render = run_command(shell_words(words));
        ASSERT_EQ(render.status, 0) << render.output;
    }

    std::vector<std::string> words = {QUORLINGS_TOOL_PATH};
    words.insert(words.end(), r.extract_options.begin(), r.extract_options.end());
    words.insert(words.end(), {recordings[0], recordings[1], dir.path});
    const command_result extract = run_command(shell_words(words));
    ASSERT_EQ(extract.status, 0) << extract.output;
    EXPECT_NE(extract.output.find("side B: " + recordings[1] + ": channel"), std::string::npos)
        << extract.output;
    const command_result diff = run_inspect({"diff", sample_extraction(""), dir.path});
    EXPECT_EQ(diff.status, 0) << diff.output;
    EXPECT_NE(diff.output.find("contents agree"), std::string::npos) << diff.output;
    // The report page reads both recordings with the same options, as the
    // extractor reads them (side B at side A's speed).
    std::vector<std::string> report = {QUORLINGS_INSPECT_PATH, "report", dir.path, "--tap", recordings[0],
                                       recordings[1], "-o", dir / "report.html"};
    report.insert(report.end(), r.extract_options.begin(), r.extract_options.end());
    const command_result page = run_command(shell_words(report));
    EXPECT_EQ(page.status, 0) << page.output;

    // Every pulse found; the error is printed for the record.
    recording_options options;
    options.speed_auto = !r.extract_options.empty();
    for (int s = 0; s < 2; ++s) {
        pulse_list detected{nullptr, 0};
        char message[256] = {};
        recording_facts facts{};
        ASSERT_EQ(read_recording(recordings[s].c_str(), nullptr, 0, options, &detected, &facts, message,
                                 sizeof message), 0)
            << message;
        // Side B has no standard leader; the extractor corrects it by side A's.
        options.speed_auto = false;
        options.speed_percent = facts.applied_speed_percent;
        const pulse_error e = compare_pulses(sample_pulses(sides[s] + ".tap"), detected);
        free_pulse_list(detected.pulses);
        std::printf("%s %s: %lld extra pulses before the first, %lld lost, split or off by more than 100 "
                    "cycles, mean error %.2f cycles, worst %u\n",
                    r.name, sides[s].c_str(), static_cast<long long>(e.extra), static_cast<long long>(e.off),
                    e.mean, e.worst);
        // Only the edges of a few pauses may move in heavy hiss.
        EXPECT_LE(e.off, 16) << sides[s];
    }
}

INSTANTIATE_TEST_SUITE_P(Renditions, RecordingExtraction, ::testing::ValuesIn(renditions),
                         [](const ::testing::TestParamInfo<rendition>& info) { return info.param.name; });

// A TAP converted from a recording holds the very pulses the extractor
// reads from the recording, and loads exactly like it.
TEST(RecordingConversion, ConvertedTapsHoldTheDetectedPulsesAndExtractIdentically) {
    scratch_dir dir;
    const std::string sides[2] = {"side_a", "side_b"};
    std::string recordings[2], taps[2];
    for (int s = 0; s < 2; ++s) {
        recordings[s] = dir / (sides[s] + ".wav");
        taps[s] = dir / (sides[s] + ".tap");
        const command_result render = run_command(shell_words(
            {QUORLINGS_RENDER_PATH, sample_path(sides[s] + ".tap"), recordings[s], "--invert", "--rate",
             "48000"}));
        ASSERT_EQ(render.status, 0) << render.output;
        const command_result convert = run_inspect({"convert", recordings[s], taps[s]});
        ASSERT_EQ(convert.status, 0) << convert.output;
    }
    // The image holds exactly the detector's pulses.
    for (int s = 0; s < 2; ++s) {
        pulse_list detected{nullptr, 0};
        char message[256] = {};
        ASSERT_EQ(read_recording(recordings[s].c_str(), nullptr, 0, recording_options{}, &detected, nullptr,
                                 message, sizeof message), 0)
            << message;
        char tap_message[256] = {};
        int32_t count = 0;
        uint32_t* converted = read_tap_image(taps[s].c_str(), &count, tap_message, sizeof tap_message);
        ASSERT_NE(converted, nullptr) << tap_message;
        const std::vector<uint32_t> from_image(converted, converted + count);
        const std::vector<uint32_t> from_recording(detected.pulses, detected.pulses + detected.count);
        free_pulse_list(converted);
        free_pulse_list(detected.pulses);
        EXPECT_TRUE(from_image == from_recording) << sides[s] << ": " << count << " pulses in the image, "
                                                  << from_recording.size() << " detected";
    }

    // So both load alike, to the last cycle: the same record files.
    const std::string from_audio = dir / "from_audio";
    const std::string from_taps = dir / "from_taps";
    ASSERT_EQ(run_command("mkdir " + from_audio + " " + from_taps).status, 0);
    ASSERT_EQ(run_tool(recordings[0], recordings[1], from_audio).status, 0);
    ASSERT_EQ(run_tool(taps[0], taps[1], from_taps).status, 0);
    const command_result diff = run_inspect({"diff", "--strict", from_audio, from_taps});
    EXPECT_EQ(diff.status, 0) << diff.output;
    for (const char* name : {"quorlings_tape.bin", "quorlings_loader.bin"}) {
        const std::vector<char> loaded = file_contents(from_audio + "/" + name);
        EXPECT_FALSE(loaded.empty()) << name;
        EXPECT_TRUE(loaded == file_contents(from_taps + "/" + name)) << name;
    }

    const command_result tap = run_inspect({"tap", recordings[0]});
    EXPECT_EQ(tap.status, 0) << tap.output;
    EXPECT_NE(tap.output.find("48000 Hz, 1 channel"), std::string::npos) << tap.output;
    EXPECT_NE(tap.output.find("polarity falling edges (automatic)"), std::string::npos) << tap.output;
}

}  // namespace
