// Recordings the extractor cannot use: each gets its own message, naming the
// side and the file, and status 2. One cut short is read as far as it goes;
// when the load then fails, the diagnosis names the cut.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "sample/sample_support.h"
#include "support/scratch_dir.h"

namespace {

bool write_wav(const std::string& path, int rate, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    return sf_close(file) == 0;
}

TEST(BadRecording, EachGetsItsMessageAndStatus2) {
    scratch_dir dir;
    const std::string silence = dir / "silence.wav";
    ASSERT_TRUE(write_wav(silence, 44100, std::vector<float>(88200, 0.0f)));
    std::vector<float> noise(88200);
    uint32_t state = 1;
    for (float& x : noise) {
        state = state * 1664525u + 1013904223u;
        x = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    const std::string hiss = dir / "noise.wav";
    ASSERT_TRUE(write_wav(hiss, 44100, noise));
    // A pilot tone that an 8 kHz recording cannot carry.
    std::vector<float> tone(16000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(static_cast<float>(i));
    const std::string slow = dir / "slow.wav";
    ASSERT_TRUE(write_wav(slow, 8000, tone));
    const std::string empty = dir / "empty.wav";
    std::ofstream(empty).close();
    const std::string text = dir / "text.wav";
    std::ofstream(text) << "not a recording at all, only some words\n";
    // A whole recording cut to its first 30000 bytes.
    std::vector<float> long_tone(441000);
    for (size_t i = 0; i < long_tone.size(); ++i) long_tone[i] = 0.5f * std::sin(0.6f * static_cast<float>(i));
    const std::string whole = dir / "whole.wav";
    ASSERT_TRUE(write_wav(whole, 44100, long_tone));
    const std::vector<uint8_t> bytes = read_whole_file(whole);
    const std::string cut = dir / "cut.wav";
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 30000);

    const struct {
        const char* name;
        std::string path;
        std::string message;
        bool read_on = false;  // read as far as it goes: the load fails, the diagnosis names the cause
    } cases[] = {
        {"silence", silence, "no tape signal found (peak level -inf dBFS: too quiet)"},
        {"noise only", hiss, "no tape signal found"},
        {"8 kHz", slow, "sample rate 8000 Hz is too low for tape pulses"},
        {"empty file", empty, "the file is empty"},
        {"not audio", text, "is not a recording that libsndfile reads"},
        {"truncated", cut,
         "\nside B: " + cut + ": the file is cut short: its header declares 10.0 s of sound, the file holds 0.3 s\n",
         true},
    };
    for (const auto& c : cases) {
        const command_result run = run_tool(sample_path("side_a.tap"), c.path, dir.path);
        EXPECT_EQ(run.status, 2) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find("error: side B: " + (c.read_on ? "" : c.path)), std::string::npos)
            << c.name << ": " << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << ": " << run.output;
    }
}

}  // namespace
