// Extraction from sound recordings of the sample cassette, rendered from its
// TAP images with quorlings-render in the flaws real recordings have: each
// must load the same contents as the TAP images (diff status 0), and the
// detector must find the image's pulses: no pause split, at most two data
// pulses lost or added. A rendition through a lossy codec at a low bit rate
// may be refused instead, with the message that names the codec's damage;
// it too splits no pause, and loses or adds no more pulses than its row
// allows (the codec's own damage, measured with some margin left).
// What each rendition lost, added and split is printed for the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "inspect/inspect_support.h"
#include "sample/master/tap_format.h"
#include "tape/recording.h"
#include "tape/tape.h"

namespace {

struct rendition {
    const char* name;
    const char* extension;
    std::vector<std::string> render_options;
    std::vector<std::string> extract_options;
    // A lossy codec at a low rate: the load may be refused (with the
    // codec's message), and the codec loses and adds pulses of its own.
    bool lossy = false;
    // Every side-B file's load must begin at the TAP's pulse.
    bool same_load_pulses = false;
    // Pulses a side may lose or add against the image.
    int64_t most_lost_or_added = 2;
    // Encoded by the lame command at this bit rate from a WAV rendition
    // (0: written by quorlings-render itself).
    int32_t lame_kbps = 0;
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
    // The head's treble loss with the sound card's white hiss after it: the
    // hiss in a pause is as strong as the weakened turbo waves' ripple.
    {"lowpass_3k_white_hiss_30db", "wav", {"--lowpass", "3000", "--noise-snr", "30", "--white-hiss"}, {}, false,
     true},
    // The codecs' damage as measured: MP3 64k (libsndfile's encoder) side A
    // 4 pulses lost, side B 132 lost and 24 added; Ogg q3 4 and 37 lost;
    // MP3 64k by lame 3, and 109 lost and 19 added.
    {"mp3_64k", "mp3", {"--bitrate", "64"}, {}, true, false, 200},
    {"ogg_q3", "ogg", {"--quality", "0.3"}, {}, true, false, 60},
    // The encoder most MP3 files are made with, where it is installed.
    {"lame_mp3_64k", "mp3", {}, {}, true, false, 200, 64},
};

// The detected pulses of one side against the image's. Both lists are
// walked together in groups: a group grows on the shorter side until the
// two sums agree (within 48 cycles or 1.5 %), so a group of one source
// pulse and two detected ones is a split, of two and one a merge, and
// the walk is back in step after it. It starts at the first pause, where
// both lists are sure to be in step, and goes back from there to the
// first tone; the lead-in before the first tone (one merged pulse) is left
// out, and pulses after the last tone split the final pause (the run-out,
// whose end no edge marks, is not compared). A pause is split when a detected
// edge falls into its silence, more than a pulse's worth from its ends
// (a codec's ringing that moves the pause's opening edge does not count).
struct pulse_comparison {
    int64_t merged = 0;        // source pulses joined into a neighbour
    int64_t split = 0;         // detected pulses more than the source's
    int64_t pauses_split = 0;
    double mean_error = 0.0;   // cycles, over the pulses in step
    uint32_t worst_error = 0;
};

constexpr uint32_t pause_cycles = 2048;

bool pause_split(const std::vector<uint32_t>& src, size_t si, size_t i, const std::vector<uint32_t>& det,
                 size_t sj, size_t j) {
    // Edges as cycles from the group's start, both sides.
    uint64_t at = 0;
    std::vector<std::pair<uint64_t, uint64_t>> silences;
    for (size_t k = si; k < i; ++k) {
        if (src[k] >= pause_cycles) silences.emplace_back(at + pause_cycles, at + src[k] - pause_cycles);
        at += src[k];
    }
    uint64_t edge = 0;
    for (size_t k = sj; k + 1 < j; ++k) {
        edge += det[k];
        for (const auto& [from, to] : silences) {
            if (edge > from && edge < to) return true;
        }
    }
    return false;
}

// Returns how many detected pulses are left when the source's run out.
size_t walk(const std::vector<uint32_t>& src, const std::vector<uint32_t>& det, pulse_comparison& c,
            double& error_sum, int64_t& in_step) {
    size_t i = 0;
    size_t j = 0;
    while (i < src.size() && j < det.size()) {
        const size_t si = i;
        const size_t sj = j;
        uint64_t a = src[i++];
        uint64_t b = det[j++];
        const auto apart = [&] {
            const uint64_t larger = std::max(a, b);
            return (a > b ? a - b : b - a) > std::max<double>(48.0, 0.015 * static_cast<double>(larger));
        };
        while (apart()) {
            if (a < b ? i >= src.size() : j >= det.size()) break;
            if (a < b) {
                a += src[i++];
            } else {
                b += det[j++];
            }
        }
        const size_t ns = i - si;
        const size_t nd = j - sj;
        if (ns > nd) c.merged += static_cast<int64_t>(ns - nd);
        if (nd > ns) c.split += static_cast<int64_t>(nd - ns);
        if (nd > 1 && pause_split(src, si, i, det, sj, j)) ++c.pauses_split;
        if (ns == 1 && nd == 1 && src[si] < pause_cycles) {
            const auto error = static_cast<uint32_t>(a > b ? a - b : b - a);
            error_sum += error;
            ++in_step;
            c.worst_error = std::max(c.worst_error, error);
        }
    }
    return det.size() - j;
}

pulse_comparison compare_pulses(std::vector<uint32_t> src, const pulse_list& detected) {
    std::vector<uint32_t> det(detected.pulses, detected.pulses + detected.count);
    pulse_comparison c;
    while (!src.empty() && src.back() >= pause_cycles) src.pop_back();
    while (!det.empty() && det.back() >= pause_cycles) det.pop_back();
    const auto first_pause = [](const std::vector<uint32_t>& list, uint32_t like) -> size_t {
        for (size_t k = 1; k < list.size(); ++k) {
            const bool near = like == 0 || std::abs(static_cast<double>(list[k]) - like) <= 0.02 * like;
            if (list[k] >= pause_cycles && list[k - 1] < pause_cycles && near) return k;
        }
        return list.size();
    };
    const size_t source_pause = first_pause(src, 0);
    const size_t detected_pause = source_pause < src.size() ? first_pause(det, src[source_pause]) : det.size();
    if (source_pause >= src.size() || detected_pause >= det.size()) {
        ADD_FAILURE() << "the first pause of the image is not among the detected pulses";
        return c;
    }
    double error_sum = 0.0;
    int64_t in_step = 0;
    // Pulses after the last tone split the final pause, which runs out.
    const size_t after_last = walk({src.begin() + static_cast<std::ptrdiff_t>(source_pause), src.end()},
                                   {det.begin() + static_cast<std::ptrdiff_t>(detected_pause), det.end()}, c,
                                   error_sum, in_step);
    if (after_last > 0) {
        c.split += static_cast<int64_t>(after_last);
        ++c.pauses_split;
    }
    const auto lead = [](const std::vector<uint32_t>& list) { return list[0] >= pause_cycles ? 1 : 0; };
    walk({src.rbegin() + static_cast<std::ptrdiff_t>(src.size() - source_pause), src.rend() - lead(src)},
         {det.rbegin() + static_cast<std::ptrdiff_t>(det.size() - detected_pause), det.rend() - lead(det)}, c,
         error_sum, in_step);
    c.mean_error = in_step == 0 ? 0.0 : error_sum / static_cast<double>(in_step);
    return c;
}

// The extractor's "file  3:  2048 bytes written, from side B pulse 191070"
// lines, for the pulses at which the files' loads began.
std::vector<std::string> load_lines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find("from side B pulse");
        if (line.rfind("file ", 0) == 0 && at != std::string::npos) lines.push_back(line);
    }
    return lines;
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
    if (r.lame_kbps != 0 && run_command("command -v lame").status != 0) {
        GTEST_SKIP() << "the lame command is not installed: no lame-written MP3 to read";
    }
    for (int s = 0; s < 2; ++s) {
        recordings[s] = dir / (sides[s] + "." + r.extension);
        const std::string rendered = r.lame_kbps != 0 ? dir / (sides[s] + ".wav") : recordings[s];
        std::vector<std::string> words = {QUORLINGS_RENDER_PATH, sample_path(sides[s] + ".tap"), rendered};
        words.insert(words.end(), r.render_options.begin(), r.render_options.end());
        const command_result render = run_command(shell_words(words));
        if (r.lossy && render.status != 0 && render.output.find("cannot write") != std::string::npos) {
            GTEST_SKIP() << "libsndfile on this machine does not write " << r.extension << ": " << render.output;
        }
        ASSERT_EQ(render.status, 0) << render.output;
        if (r.lame_kbps != 0) {
            const command_result lame = run_command(shell_words(
                {"lame", "--quiet", "-b", std::to_string(r.lame_kbps), rendered, recordings[s]}));
            ASSERT_EQ(lame.status, 0) << lame.output;
        }
    }

    std::vector<std::string> words = {QUORLINGS_TOOL_PATH};
    words.insert(words.end(), r.extract_options.begin(), r.extract_options.end());
    words.insert(words.end(), {recordings[0], recordings[1], dir.path});
    const command_result extract = run_command(shell_words(words));
    if (r.lossy && extract.status != 0) {
        // Refused: the run says which recording its codec has damaged.
        EXPECT_EQ(extract.status, 2) << extract.output;
        EXPECT_NE(extract.output.find("is a lossy recording"), std::string::npos) << extract.output;
        EXPECT_NE(extract.output.find("too damaged by its codec to be read; a lossless copy (WAV or FLAC)"),
                  std::string::npos)
            << extract.output;
    } else {
        ASSERT_EQ(extract.status, 0) << extract.output;
        EXPECT_NE(extract.output.find("side B: " + recordings[1] + ": channel"), std::string::npos)
            << extract.output;
        const command_result diff = run_inspect({"diff", sample_extraction(""), dir.path});
        EXPECT_EQ(diff.status, 0) << diff.output;
        EXPECT_NE(diff.output.find("contents agree"), std::string::npos) << diff.output;
        if (r.same_load_pulses) {
            const std::string from_taps = dir / "from_taps";
            ASSERT_EQ(run_command("mkdir " + from_taps).status, 0);
            const command_result taps =
                run_tool(sample_path("side_a.tap"), sample_path("side_b.tap"), from_taps);
            ASSERT_EQ(taps.status, 0) << taps.output;
            const std::vector<std::string> expected = load_lines(taps.output);
            EXPECT_EQ(expected.size(), 11u) << taps.output;
            EXPECT_EQ(load_lines(extract.output), expected) << extract.output;
        }
        // The report page reads both recordings with the same options, as
        // the extractor reads them (side B at side A's speed).
        std::vector<std::string> report = {QUORLINGS_INSPECT_PATH, "report", dir.path, "--tap", recordings[0],
                                           recordings[1], "-o", dir / "report.html"};
        report.insert(report.end(), r.extract_options.begin(), r.extract_options.end());
        const command_result page = run_command(shell_words(report));
        EXPECT_EQ(page.status, 0) << page.output;
    }

    // The pulses against the image's; the figures are printed for the record.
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
        const pulse_comparison c = compare_pulses(sample_pulses(sides[s] + ".tap"), detected);
        free_pulse_list(detected.pulses);
        std::printf("%s %s: %lld pulses lost in a merge, %lld added by a split, %lld pauses split; "
                    "%d joined and %d cut by the classes; mean error %.2f cycles, worst %u\n",
                    r.name, sides[s].c_str(), static_cast<long long>(c.merged), static_cast<long long>(c.split),
                    static_cast<long long>(c.pauses_split), facts.pulses_joined, facts.pulses_cut, c.mean_error,
                    c.worst_error);
        EXPECT_EQ(c.pauses_split, 0) << sides[s];
        EXPECT_LE(c.merged + c.split, r.most_lost_or_added) << sides[s];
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

// Side B has no standard leader, so --speed auto cannot measure it there:
// the message says where side A's figure is printed and how to give it.
TEST(RecordingConversion, SpeedAutoOnSideBSaysHowToGiveSideAsFigure) {
    scratch_dir dir;
    // The start of side B (its first two files) is enough to show it.
    pulse_vector pulses = sample_pulses("side_b.tap");
    pulses.resize(45000);
    const std::string tap = dir / "side_b_start.tap";
    ASSERT_TRUE(write_bytes(tap, tap_image_v1(pulses)));
    const std::string recording = dir / "side_b.wav";
    const command_result render =
        run_command(shell_words({QUORLINGS_RENDER_PATH, tap, recording, "--speed", "-2"}));
    ASSERT_EQ(render.status, 0) << render.output;

    const command_result automatic =
        run_inspect({"convert", "--speed", "auto", recording, dir / "auto.tap"});
    EXPECT_EQ(automatic.status, 2) << automatic.output;
    EXPECT_NE(automatic.output.find("no standard leader to measure the speed on (--speed auto)"),
              std::string::npos) << automatic.output;
    EXPECT_NE(automatic.output.find("`quorlings-inspect tap` on side A's recording"), std::string::npos)
        << automatic.output;
    EXPECT_NE(automatic.output.find("--speed PERCENT"), std::string::npos) << automatic.output;
    EXPECT_EQ(entries_of(dir.path).size(), 2u);

    // The figure given by hand corrects the pulses back to the image's.
    const std::string corrected = dir / "corrected.tap";
    const command_result given = run_inspect({"convert", "--speed", "-2", recording, corrected});
    ASSERT_EQ(given.status, 0) << given.output;
    const command_result report = run_inspect({"tap", corrected});
    EXPECT_NE(report.output.find("peak 208"), std::string::npos) << report.output;
}

}  // namespace
