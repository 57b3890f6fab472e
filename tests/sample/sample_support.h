// Helpers of the sample-cassette tests: the committed images, a scratch
// directory, and running the tool or the mastering tool as the user would.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "tape/tape.h"

inline std::string sample_path(const std::string& name) {
    return std::string(QUORLINGS_SOURCE_DIR) + "/sample/" + name;
}

using sample_scratch = scratch_dir;

// The pulses of a committed sample image; empty (with a test failure) when
// it cannot be read.
inline std::vector<uint32_t> sample_pulses(const std::string& name) {
    char error[256] = {};
    int32_t count = 0;
    uint32_t* read = read_tap_image(sample_path(name).c_str(), &count, error, sizeof error);
    EXPECT_NE(read, nullptr) << error;
    if (read == nullptr) return {};
    std::vector<uint32_t> pulses(read, read + count);
    free_pulse_list(read);
    return pulses;
}

struct command_result {
    int status;          // exit status, or -1 when the command did not exit normally
    std::string output;  // standard output and standard error together
};

inline command_result run_command(const std::string& command) {
    command_result result{-1, {}};
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int raw = pclose(pipe);
    if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
    return result;
}

// The words quoted for the shell, separated by blanks.
inline std::string shell_words(const std::vector<std::string>& words) {
    std::string command;
    for (const std::string& word : words) {
        if (!command.empty()) command.push_back(' ');
        command.push_back('\'');
        command.append(word);
        command.push_back('\'');
    }
    return command;
}

inline command_result run_tool(const std::string& side_a, const std::string& side_b,
                               const std::string& out_dir) {
    return run_command(shell_words({QUORLINGS_TOOL_PATH, side_a, side_b, out_dir}));
}
