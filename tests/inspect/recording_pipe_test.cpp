// Recordings handed over as pipes (a FIFO, or a process substitution's
// /dev/fd entry): read once, from the start, they load and analyse as the
// same files do; a format that libsndfile reads only by seeking is named
// as such, status 2 (a stream cut short reads with a warning, as a file
// does: hostile_recordings_test.cpp).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "inspect/inspect_support.h"

namespace {

command_result render(const std::string& tap, const std::string& out) {
    return run_command(shell_words({QUORLINGS_RENDER_PATH, sample_path(tap), out}));
}

// A FIFO fed with file by a background writer, which is released (its open
// completed, its writes broken off) by release_fifo whether or not the
// tool read it, so that a failing run leaves nothing waiting.
std::string fifo_feeding(const std::string& fifo, const std::string& file) {
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;
    return shell_words({"cat", file}) + " > " + shell_words({fifo}) + " 2>/dev/null & ";
}

void release_fifo(const std::string& fifo) {
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes, size_t count) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(std::min(count, bytes.size())));
}

void put_be(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

// An AIFF file whose COMM chunk follows the sound data (the format allows
// chunks in any order): a stream shows the header only after the sound,
// here more than the reader keeps of a stream's start to seek back in.
std::vector<uint8_t> aiff_with_header_last() {
    constexpr uint32_t frames = 600000;
    std::vector<uint8_t> ssnd = {'S', 'S', 'N', 'D'};
    put_be(ssnd, 8 + 2 * frames, 4);
    put_be(ssnd, 0, 8);  // offset, block size
    for (uint32_t i = 0; i < frames; ++i) put_be(ssnd, (i % 20 < 10) ? 12000 : 0xffff - 12000, 2);
    std::vector<uint8_t> comm = {'C', 'O', 'M', 'M'};
    put_be(comm, 18, 4);
    put_be(comm, 1, 2);       // channels
    put_be(comm, frames, 4);  // frames
    put_be(comm, 16, 2);      // bits
    // 44100 as an 80-bit extended float.
    for (const uint8_t b : {0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0}) comm.push_back(b);
    std::vector<uint8_t> file = {'F', 'O', 'R', 'M'};
    put_be(file, 4 + ssnd.size() + comm.size(), 4);
    for (const char c : {'A', 'I', 'F', 'F'}) file.push_back(static_cast<uint8_t>(c));
    file.insert(file.end(), ssnd.begin(), ssnd.end());
    file.insert(file.end(), comm.begin(), comm.end());
    return file;
}

TEST(RecordingThroughPipe, LoadsAndAnalysesLikeTheFile) {
    scratch_dir dir;
    const std::string wavs[2] = {dir / "side_a.wav", dir / "side_b.wav"};
    ASSERT_EQ(render("side_a.tap", wavs[0]).status, 0);
    ASSERT_EQ(render("side_b.tap", wavs[1]).status, 0);

    const std::string fifos[2] = {dir / "side_a.fifo", dir / "side_b.fifo"};
    const std::string out = dir / "out";
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    const std::string feeders = fifo_feeding(fifos[0], wavs[0]) + fifo_feeding(fifos[1], wavs[1]);
    const command_result extract = run_command(feeders + shell_words({QUORLINGS_TOOL_PATH, fifos[0], fifos[1], out}));
    release_fifo(fifos[0]);
    release_fifo(fifos[1]);
    ASSERT_EQ(extract.status, 0) << extract.output;
    const command_result diff = run_inspect({"diff", sample_extraction(""), out});
    EXPECT_EQ(diff.status, 0) << diff.output;
    EXPECT_NE(diff.output.find("contents agree"), std::string::npos) << diff.output;

    // The analysis through a pipe is the file's, but for the name.
    const command_result from_file = run_inspect({"tap", wavs[0]});
    const command_result from_pipe =
        run_command(shell_words({"cat", wavs[0]}) + " | " + shell_words({QUORLINGS_INSPECT_PATH, "tap", "/dev/stdin"}));
    ASSERT_EQ(from_pipe.status, 0) << from_pipe.output;
    EXPECT_EQ(from_pipe.output.substr(from_pipe.output.find('\n')),
              from_file.output.substr(from_file.output.find('\n')));
}

TEST(RecordingThroughPipe, WhatAPipeCannotCarryIsNamed) {
    scratch_dir dir;
    const std::string aiff = dir / "header_last.aiff";
    write_bytes(aiff, aiff_with_header_last(), SIZE_MAX);

    const struct {
        const char* name;
        std::string path;
        std::string message;
    } cases[] = {
        {"header after the sound", aiff, "this kind of recording cannot be read from a pipe; give it as a file"},
    };
    for (const auto& c : cases) {
        // As a file it reads.
        const command_result as_file = run_inspect({"tap", c.path});
        EXPECT_EQ(as_file.output.find("pipe"), std::string::npos) << c.name << ": " << as_file.output;
        const command_result run = run_command(shell_words({"cat", c.path}) + " | " +
                                               shell_words({QUORLINGS_INSPECT_PATH, "tap", "/dev/stdin"}));
        EXPECT_EQ(run.status, 2) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find("/dev/stdin: " + c.message), std::string::npos) << c.name << ": " << run.output;
    }
}

}  // namespace
