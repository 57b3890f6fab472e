// Export of the sample's extraction: every payload of the manifest comes
// back byte for byte from the files the export writes, and the index lists
// each of them with its hash.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "inspect/output.h"
#include "inspect_support.h"
#include "support/scratch_dir.h"

namespace {

struct payload {
    int file;
    uint32_t load;
    uint32_t length;
    uint32_t fnv;
};

std::vector<payload> manifest_payloads(const std::string& path) {
    std::vector<payload> payloads;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        payload p{};
        if (std::sscanf(line.c_str(), "file %d load $%x length %u fnv1a %x", &p.file, &p.load,
                        &p.length, &p.fnv) == 4) {
            payloads.push_back(p);
        }
    }
    return payloads;
}

class ExportOfTheSample : public testing::TestWithParam<const char*> {};

TEST_P(ExportOfTheSample, GivesEveryPayloadOfTheManifest) {
    const std::string images = GetParam();
    const std::vector<payload> payloads = manifest_payloads(sample_path(images + "manifest.txt"));
    ASSERT_EQ(payloads.size(), 11u);
    scratch_dir dest;
    const command_result run = run_inspect({"export", sample_extraction(images), dest.path});
    ASSERT_EQ(run.status, 0) << run.output;

    for (const payload& p : payloads) {
        char name[32];
        std::snprintf(name, sizeof name, "file_%02d.ram", p.file);
        const std::vector<uint8_t> image = read_whole_file(dest / name);
        ASSERT_EQ(image.size(), 65536u) << name;
        EXPECT_EQ(fnv1a(image.data() + p.load, p.length), p.fnv) << name;
        // One PRG holds the whole payload behind its load address, also under
        // the I/O area, where a byte stored at its base value is not recorded
        // and the PRG fills such gaps from the file's RAM image.
        std::snprintf(name, sizeof name, "file_%02d_%04x.prg", p.file, p.load);
        const std::vector<uint8_t> prg = read_whole_file(dest / name);
        ASSERT_GE(prg.size(), p.length + 2) << name;
        EXPECT_EQ(prg[0] | prg[1] << 8, static_cast<int>(p.load)) << name;
        EXPECT_EQ(fnv1a(prg.data() + 2, p.length), p.fnv) << name;
    }

    // The index names every file in the directory but itself, with its hash.
    const nlohmann::json index = nlohmann::json::parse(read_text(dest / "index.json"));
    EXPECT_EQ(index["version"], 1);
    std::vector<std::string> listed;
    for (const auto& entry : index["files"]) {
        const std::string name = entry["name"];
        listed.push_back(name);
        EXPECT_EQ(entry["sha256"], sha256_hex_of(read_whole_file(dest / name))) << name;
    }
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> present = entries_of(dest.path);
    present.erase(std::find(present.begin(), present.end(), "index.json"));
    EXPECT_EQ(listed, present);
}

INSTANTIATE_TEST_SUITE_P(CleanAndWorn, ExportOfTheSample, testing::Values("", "worn/"),
                         [](const auto& info) { return info.index == 0 ? "clean" : "worn"; });

}  // namespace
