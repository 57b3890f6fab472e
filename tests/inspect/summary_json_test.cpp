// summary --json holds what docs/summary-schema.md promises, with the
// sample's figures where they are known.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "inspect_support.h"

namespace {

using json = nlohmann::json;

void expect_address(const json& value, const std::string& what) {
    ASSERT_TRUE(value.is_string()) << what;
    EXPECT_TRUE(std::regex_match(value.get<std::string>(), std::regex("\\$[0-9A-F]{4}"))) << what << " " << value;
}

void expect_registers(const json& r, const std::string& what) {
    for (const char* name : {"a", "x", "y", "p", "sp"}) {
        ASSERT_TRUE(r[name].is_number_unsigned()) << what << " " << name;
        EXPECT_LE(r[name].get<int>(), 255) << what << " " << name;
    }
    EXPECT_TRUE(std::regex_match(r["flags"].get<std::string>(), std::regex("[Nn][Vv]-[Bb][Dd][Ii][Zz][Cc]")))
        << what;
}

TEST(SummaryJson, HoldsTheDocumentedSchema) {
    const command_result run = run_inspect({"summary", "--json", sample_extraction(""), "--side-b",
                                            sample_path("side_b.tap")});
    ASSERT_EQ(run.status, 0) << run.output;
    const json s = json::parse(run.output);
    EXPECT_EQ(s["schema"], "quorlings-inspect-summary");
    EXPECT_EQ(s["version"], 1);
    EXPECT_TRUE(std::regex_match(s["fingerprint"].get<std::string>(), std::regex("[0-9a-f]{8}")));
    EXPECT_TRUE(s["source"].is_string());

    const json& base = s["base"];
    expect_address(base["pc"], "base pc");
    expect_registers(base["registers"], "base");
    for (const char* area : {"a000", "d000", "e000"}) EXPECT_TRUE(base["banking"][area].is_string()) << area;
    for (const char* timer : {"cia1_a", "cia1_b", "cia2_a", "cia2_b"}) {
        EXPECT_TRUE(base["timers_running"][timer].is_boolean()) << timer;
    }
    EXPECT_TRUE(base["raster_line"].is_number_integer());
    EXPECT_TRUE(base["frame"].is_number_integer());

    ASSERT_EQ(s["files"].size(), 11u);
    int64_t pulses = 0;
    for (size_t j = 0; j < 11; ++j) {
        const json& f = s["files"][j];
        const std::string what = "file " + std::to_string(j);
        EXPECT_EQ(f["number"], j);
        ASSERT_TRUE(f["length_pulses"].is_number_integer()) << what;
        EXPECT_EQ(f["side_b_pulse"].get<int64_t>(), pulses) << what << " begins where the last ended";
        pulses += f["length_pulses"].get<int64_t>();
        EXPECT_GT(f["length_seconds"].get<double>(), 1.0) << what;
        EXPECT_TRUE(f["addresses_recorded"].is_number_unsigned()) << what;
        for (const json& range : f["ranges"]) {
            EXPECT_TRUE(std::regex_match(range.get<std::string>(),
                                         std::regex("\\$[0-9A-F]{4}(-\\$[0-9A-F]{4})?")))
                << what << " " << range;
        }
        expect_registers(f["registers_after"], what);
        for (const json& reg : f["chip_registers_changed"]) expect_address(reg, what);
        EXPECT_TRUE(f["colour_ram_cells_changed"].is_number_integer()) << what;
    }
    EXPECT_EQ(pulses, 569880) << "the files' lengths add up to side B";
    // The sample's first file: 4000 bytes at $2000, and the loader's own
    // bookkeeping in the zero page and on the stack.
    EXPECT_EQ(s["files"][0]["addresses_recorded"], 4014);
    EXPECT_EQ(s["files"][0]["ranges"].back(), "$2000-$2F9F");

    const json& loader = s["loader"];
    EXPECT_EQ(loader["video_mode"], "standard text");
    EXPECT_EQ(loader["bank"], 0);
    EXPECT_EQ(loader["screen"], "$0400");
    EXPECT_EQ(loader["characters"], "$1000");
    EXPECT_EQ(loader["characters_in_rom"], true);
    EXPECT_TRUE(loader["bitmap"].is_null());
    EXPECT_TRUE(loader["border"].is_number_integer());
    EXPECT_EQ(loader["background"].size(), 4u);
}

TEST(SummaryJson, LeavesSecondsNullWithoutTheTapImage) {
    const command_result run = run_inspect({"summary", "--json", sample_extraction("")});
    ASSERT_EQ(run.status, 0) << run.output;
    const json s = json::parse(run.output);
    EXPECT_TRUE(s["files"][0]["length_seconds"].is_null());
    EXPECT_TRUE(s["files"][10]["length_pulses"].is_null()) << "the last file's end is unknown";
    EXPECT_TRUE(s["files"][9]["length_pulses"].is_number_integer());
}

}  // namespace
