// Recordings from strangers' archives and from pipes in scripts: formats a
// pipe cannot carry, samples that are no number, recordings shorter than
// they declare, outputs that are devices, FIFOs or links, hours of sound
// without a tape signal, and options given where they mean nothing. Each
// reproducer is made here, small; the inspector runs as a user runs it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "inspect/inspect_support.h"
#include "sample/master/tap_format.h"

namespace {

command_result render(const std::string& tap, const std::string& out, const std::vector<std::string>& options = {}) {
    std::vector<std::string> words = {QUORLINGS_RENDER_PATH, sample_path(tap), out};
    words.insert(words.end(), options.begin(), options.end());
    return run_command(shell_words(words));
}

// The inspector reading path through a pipe, given up after a minute so that
// a reader that never finishes fails the test instead of hanging it.
command_result inspect_through_pipe(const std::string& path, const std::vector<std::string>& words) {
    std::vector<std::string> command = {"timeout", "60", QUORLINGS_INSPECT_PATH};
    command.insert(command.end(), words.begin(), words.end());
    return run_command(shell_words({"cat", path}) + " | " + shell_words(command));
}

// One second of a 1 kHz tone in the given format, written by libsndfile.
bool write_tone(const std::string& path, int format, int frames = 44100) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    std::vector<float> tone(static_cast<size_t>(frames));
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(0.1425f * static_cast<float>(i));
    sf_writef_float(file, tone.data(), frames);
    return sf_close(file) == 0;
}

// The recording at from written again by libsndfile in another format.
bool rewrite(const std::string& from, const std::string& to, int format) {
    SF_INFO info{};
    SNDFILE* in = sf_open(from.c_str(), SFM_READ, &info);
    if (in == nullptr) return false;
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(in, samples.data(), info.frames);
    sf_close(in);
    info.format = format;
    SNDFILE* out = sf_open(to.c_str(), SFM_WRITE, &info);
    if (out == nullptr) return false;
    sf_writef_float(out, samples.data(), static_cast<sf_count_t>(samples.size()) / info.channels);
    return sf_close(out) == 0;
}

// Offset of a WAV file's "data" chunk body, 0 when there is none.
size_t wav_data_offset(const std::vector<uint8_t>& wav) {
    for (size_t at = 12; at + 8 <= wav.size();) {
        uint32_t size = 0;
        std::memcpy(&size, wav.data() + at + 4, 4);
        if (std::memcmp(wav.data() + at, "data", 4) == 0) return at + 8;
        at += 8 + size + (size & 1);
    }
    return 0;
}

// The first pulse count in the output: "..., 170765 pulses" of `tap`,
// "OUT: 170765 pulses from channel 1, ..." of `convert`.
long pulses_of_tap_line(const std::string& output) {
    const size_t end = output.find(" pulses");
    size_t begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(output[begin - 1]))) --begin;
    return end == std::string::npos || begin == end ? -1 : std::stol(output.substr(begin, end - begin));
}

TEST(HostileRecording, FormatsAPipeCannotCarryAreRefusedAtOnce) {
    scratch_dir dir;
    const struct {
        const char* name;
        int format;
    } formats[] = {
        {"tone.sds", SF_FORMAT_SDS | SF_FORMAT_PCM_16},
        {"tone.8svx", SF_FORMAT_SVX | SF_FORMAT_PCM_16},
        {"tone.au", SF_FORMAT_AU | SF_FORMAT_G723_24},
        {"tone.wav", SF_FORMAT_WAV | SF_FORMAT_G721_32},
    };
    for (const auto& f : formats) {
        const std::string path = dir / f.name;
        ASSERT_TRUE(write_tone(path, f.format)) << f.name << ": " << sf_strerror(nullptr);
        // As a file each is read at once (a tone without a tape signal).
        const command_result as_file = run_inspect({"tap", path});
        EXPECT_NE(as_file.output.find("no tape signal found"), std::string::npos) << f.name << ": " << as_file.output;
        const command_result piped = inspect_through_pipe(path, {"tap", "/dev/stdin"});
        EXPECT_EQ(piped.status, 2) << f.name << ": " << piped.output;
        EXPECT_NE(piped.output.find("/dev/stdin: this kind of recording cannot be read from a pipe; give it as a file"),
                  std::string::npos)
            << f.name << ": " << piped.output;
    }
    // Text through a pipe is still neither a TAP image nor a recording.
    const std::string text = dir / "notes.txt";
    std::ofstream(text) << "a list of tapes, not a tape at all\n";
    const command_result piped = inspect_through_pipe(text, {"tap", "/dev/stdin"});
    EXPECT_EQ(piped.status, 2) << piped.output;
    EXPECT_EQ(piped.output.find("pipe"), std::string::npos) << piped.output;
}

// A sample that is no number, three quarters into side A as 32-bit float:
// it counts as silence, so the pulses are those of the clean recording but
// for the few around it, and nothing reports a level of "nan".
TEST(HostileRecording, ASampleThatIsNoNumberIsSilence) {
    scratch_dir dir;
    const std::string clean = dir / "clean.wav";
    ASSERT_EQ(render("side_a.tap", clean, {"--bits", "float"}).status, 0);
    const command_result reference = run_inspect({"convert", clean, dir / "clean.tap"});
    ASSERT_EQ(reference.status, 0) << reference.output;
    const long clean_pulses = pulses_of_tap_line(reference.output);

    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    for (const float value : values) {
        std::vector<uint8_t> wav = read_whole_file(clean);
        const size_t data = wav_data_offset(wav);
        ASSERT_NE(data, 0u);
        const size_t at = data + (wav.size() - data) / 4 * 3 / 4 * 4;
        std::memcpy(wav.data() + at, &value, sizeof value);
        const std::string spoilt = dir / "spoilt.wav";
        write_bytes(spoilt, wav);

        const command_result convert = run_inspect({"convert", spoilt, dir / "spoilt.tap"});
        ASSERT_EQ(convert.status, 0) << value << ": " << convert.output;
        EXPECT_NEAR(pulses_of_tap_line(convert.output), clean_pulses, 4)
            << value << ": " << convert.output << " against " << reference.output;
        const command_result tap = run_inspect({"tap", spoilt});
        EXPECT_EQ(tap.status, 0) << value << ": " << tap.output;
        EXPECT_EQ(tap.output.find("nan"), std::string::npos) << value << ": " << tap.output;
        EXPECT_EQ(tap.output.find("inf"), std::string::npos) << value << ": " << tap.output;
    }
}

// `convert` writes through the inspector's one writer: a FIFO's reader
// gets the image, a symbolic link is written through and stays a link.
TEST(HostileRecording, ConvertWritesIntoFifosAndThroughLinks) {
    scratch_dir dir;
    const std::string wav = dir / "side_a.wav";
    ASSERT_EQ(render("side_a.tap", wav).status, 0);
    const std::string reference = dir / "reference.tap";
    ASSERT_EQ(run_inspect({"convert", wav, reference}).status, 0);
    const std::vector<uint8_t> image = read_whole_file(reference);

    const std::string fifo = dir / "out.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string received = dir / "received.tap";
    const command_result through_fifo =
        // The reader gives up after a minute if the FIFO is replaced instead.
        run_command(shell_words({"timeout", "60", "cat", fifo}) + " > " + shell_words({received}) + " & " +
                    shell_words({QUORLINGS_INSPECT_PATH, "convert", wav, fifo}) + "; status=$?; wait; exit $status");
    EXPECT_EQ(through_fifo.status, 0) << through_fifo.output;
    struct stat info {};
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(read_whole_file(received), image);

    const std::string target = dir / "target.tap";
    const std::string link = dir / "link.tap";
    std::ofstream(target) << "old";
    std::filesystem::create_symlink("target.tap", link);
    const command_result through_link = run_inspect({"convert", wav, link});
    EXPECT_EQ(through_link.status, 0) << through_link.output;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_whole_file(target), image);
}

// One rule for a file and a pipe: a recording shorter than its header
// declares is read as far as it goes, with a warning; a size left open (0 or
// all ones, as a recorder stopped early or a program writing into a pipe
// leaves it) is read to the end without one.
TEST(HostileRecording, ARecordingCutShortIsReadWithAWarningFromAFileAndAPipe) {
    scratch_dir dir;
    const std::string flac = dir / "side_a.flac";
    ASSERT_EQ(render("side_a.tap", flac).status, 0);
    const std::string wav = dir / "side_a.wav";
    ASSERT_EQ(render("side_a.tap", wav).status, 0);
    const std::string aiff = dir / "side_a.aiff";
    ASSERT_TRUE(rewrite(wav, aiff, SF_FORMAT_AIFF | SF_FORMAT_PCM_16));
    const std::vector<uint8_t> aiff_bytes = read_whole_file(aiff);
    const std::vector<uint8_t> flac_bytes = read_whole_file(flac);
    const std::vector<uint8_t> wav_bytes = read_whole_file(wav);
    const size_t data = wav_data_offset(wav_bytes);
    ASSERT_NE(data, 0u);
    const long whole_pulses = pulses_of_tap_line(run_inspect({"tap", wav}).output);

    const auto cut = [](std::vector<uint8_t> bytes, size_t size) {
        bytes.resize(size);
        return bytes;
    };
    const auto sizes_open = [&](uint32_t value) {
        std::vector<uint8_t> bytes = wav_bytes;
        std::memcpy(bytes.data() + 4, &value, 4);
        std::memcpy(bytes.data() + data - 4, &value, 4);
        return bytes;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* warning;  // after "the file" or "the stream"; null for none
    } cases[] = {
        {"flac.flac", cut(flac_bytes, flac_bytes.size() / 2), " is cut short: its header declares 64.6 s of sound"},
        {"cut.wav", cut(wav_bytes, 300000), " is cut short: its header declares 64.6 s of sound"},
        {"cut.aiff", cut(aiff_bytes, 2000000), " is cut short: its header declares 64.6 s of sound"},
        {"unknown.wav", sizes_open(0xffffffffu), nullptr},
        {"zero.wav", sizes_open(0), nullptr},
    };
    for (const auto& c : cases) {
        const std::string path = dir / c.name;
        write_bytes(path, c.bytes);
        const command_result as_file = run_inspect({"tap", path});
        const command_result piped = inspect_through_pipe(path, {"tap", "/dev/stdin"});
        for (const auto& [way, run] : {std::pair{"file", as_file}, std::pair{"stream", piped}}) {
            EXPECT_EQ(run.status, 0) << c.name << " as a " << way << ": " << run.output;
            if (c.warning != nullptr) {
                EXPECT_NE(run.output.find(std::string("warning: the ") + way + c.warning),
                          std::string::npos)
                    << c.name << " as a " << way << ": " << run.output;
            } else {
                EXPECT_EQ(run.output.find("warning"), std::string::npos) << c.name << " as a " << way << ": "
                                                                         << run.output;
                EXPECT_EQ(pulses_of_tap_line(run.output), whole_pulses) << c.name << " as a " << way << ": "
                                                                  << run.output;
            }
        }
        // Both ways see the same pulses.
        EXPECT_EQ(pulses_of_tap_line(as_file.output), pulses_of_tap_line(piped.output)) << c.name;
    }

    // `convert` writes what there is and warns.
    const command_result convert = run_inspect({"convert", dir / "cut.wav", dir / "cut.tap"});
    EXPECT_EQ(convert.status, 0) << convert.output;
    EXPECT_NE(convert.output.find("warning: " + dir / "cut.wav" + ": the file is cut short: its header declares 64.6 s "
                                  "of sound, the file holds 3.4 s"),
              std::string::npos)
        << convert.output;

    // A header and no sound at all: said in words.
    const std::string empty = dir / "empty.wav";
    write_bytes(empty, cut(wav_bytes, data));
    const command_result run = run_inspect({"tap", empty});
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(empty + ": the file is cut short: its header declares 64.6 s of sound, the file "
                                      "holds no samples"),
              std::string::npos)
        << run.output;
}

// Eight channels of a 10 kHz tone at 22.05 kHz (too short for any tape
// pulse, so no channel ever shows a pilot), fed through a pipe: the
// inspector's peak memory stays bounded instead of keeping every period of
// every channel.
TEST(HostileRecording, MemoryStaysBoundedWithoutATapeSignal) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "resident memory under the address sanitizer says nothing of the reader's";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "resident memory under the address sanitizer says nothing of the reader's";
#endif
#endif
    scratch_dir dir;
    constexpr int channels = 8;
    constexpr int rate = 22050;
    constexpr uint32_t frames = rate * 300;  // five minutes
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    // A reader that gives up early must not take the test with it.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string errors = dir / "errors.txt";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(feed[0], 0);
        close(feed[0]);
        close(feed[1]);
        const int out = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        execl(QUORLINGS_INSPECT_PATH, QUORLINGS_INSPECT_PATH, "tap", "/dev/stdin", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(feed[0]);
    // A WAV header of 16-bit PCM, then the tone in blocks.
    std::vector<uint8_t> header;
    const auto put = [&](uint32_t value, int bytes) {
        for (int k = 0; k < bytes; ++k) header.push_back(static_cast<uint8_t>(value >> (8 * k)));
    };
    const uint32_t data_bytes = frames * channels * 2;
    for (const char c : {'R', 'I', 'F', 'F'}) header.push_back(static_cast<uint8_t>(c));
    put(36 + data_bytes, 4);
    for (const char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}) header.push_back(static_cast<uint8_t>(c));
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * channels * 2, 4);
    put(channels * 2, 2);
    put(16, 2);
    for (const char c : {'d', 'a', 't', 'a'}) header.push_back(static_cast<uint8_t>(c));
    put(data_bytes, 4);
    bool written = write(feed[1], header.data(), header.size()) == static_cast<ssize_t>(header.size());
    std::vector<int16_t> block(4096 * channels);
    for (uint32_t done = 0; written && done < frames; done += 4096) {
        for (uint32_t i = 0; i < 4096; ++i) {
            const auto value = static_cast<int16_t>(9000.0 * std::sin(2.0 * M_PI * 10000.0 * (done + i) / rate));
            for (int c = 0; c < channels; ++c) block[i * channels + c] = value;
        }
        const size_t bytes = block.size() * sizeof(int16_t);
        written = write(feed[1], block.data(), bytes) == static_cast<ssize_t>(bytes);
    }
    close(feed[1]);
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    EXPECT_TRUE(written);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << read_text(errors);
    EXPECT_NE(read_text(errors).find("/dev/stdin: no tape signal found"), std::string::npos) << read_text(errors);
    // Every period kept would be some 200 MB here, an hour of it 2.4 GB.
    EXPECT_LT(usage.ru_maxrss, 120 * 1024) << "peak resident memory in KiB";
}

// Options given where they mean nothing, and inputs that are no file.
TEST(HostileRecording, OptionsAndInputsThatMeanNothingAreSaidInWords) {
    scratch_dir dir;
    const std::string wav = dir / "side_a.wav";
    ASSERT_EQ(render("side_a.tap", wav).status, 0);
    const std::string tap = sample_path("side_a.tap");
    const struct {
        const char* what;
        std::vector<std::string> words;
        int status;
        std::string shows;
    } cases[] = {
        {"channel 0", {"tap", "--channel", "0", wav}, 2, "--channel: Value 0 not in range 1 to 1024"},
        {"--channel= empty", {"tap", "--channel=", wav}, 2, "--channel: the value is missing"},
        {"--speed= empty", {"tap", "--speed=", wav}, 2, "--speed: the value is missing"},
        {"a directory", {"tap", dir.path}, 2, dir.path + " is a directory, not a TAP image or a recording"},
        {"--speed with a TAP image", {"tap", "--speed", "2", tap}, 0,
         "note: --channel, --invert and --speed apply to recordings only; this is a TAP image"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = {QUORLINGS_INSPECT_PATH};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const command_result run = run_command(shell_words(words));
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.output;
        EXPECT_NE(run.output.find(c.shows), std::string::npos) << c.what << ": " << run.output;
        EXPECT_LT(run.output.size(), 4000u) << c.what << ": " << run.output;
    }
}

}  // namespace
