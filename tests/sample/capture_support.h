// Reading the tape files a run wrote and comparing what two runs recorded
// of a file, for the sample-cassette tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "extraction/record_files.h"

// The tape file at path (partial: a salvage's partial tape file); a test
// failure with the reader's message when it cannot be read.
inline std::unique_ptr<tape_capture> read_capture(const std::string& path, bool partial = false) {
    auto capture = std::make_unique<tape_capture>();
    char message[256] = {};
    const int result = partial ? read_partial_tape_file(path.c_str(), *capture, message, sizeof message)
                               : read_tape_file(path.c_str(), *capture, message, sizeof message);
    EXPECT_EQ(result, 0) << message;
    return capture;
}

// Whether two records of a file hold the same writes in the same order.
inline bool same_content(const file_capture& a, const file_capture& b) {
    return a.write_count == b.write_count &&
           std::memcmp(a.addresses, b.addresses, a.write_count * sizeof a.addresses[0]) == 0 &&
           std::memcmp(a.values, b.values, a.write_count) == 0;
}
