// Helpers of the inspector's tests: the sample cassette extracted once per
// test program by the real tool, and the inspector run as a user runs it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sample/sample_support.h"

// The output directory of the extractor run on the clean ("") or worn
// ("worn/") sample images, made on first use and kept until the program ends.
inline const std::string& sample_extraction(const std::string& images) {
    static std::map<std::string, std::unique_ptr<scratch_dir>> made;
    auto& dir = made[images];
    if (!dir) {
        dir = std::make_unique<scratch_dir>();
        const command_result run = run_tool(sample_path(images + "side_a.tap"),
                                            sample_path(images + "side_b.tap"), dir->path);
        EXPECT_EQ(run.status, 0) << run.output;
    }
    return dir->path;
}

inline command_result run_inspect(std::initializer_list<std::string> words) {
    std::vector<std::string> all = {QUORLINGS_INSPECT_PATH};
    all.insert(all.end(), words.begin(), words.end());
    return run_command(shell_words(all));
}

// FNV-1a, 32-bit, as the sample's manifest lists each payload.
inline uint32_t fnv1a(const uint8_t* bytes, size_t size) {
    uint32_t hash = 0x811C9DC5u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}
