// summary --json holds what docs/summary-schema.md promises, with the
// sample's figures where they are known.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cctype>

#include "inspect_support.h"

namespace {

using json = nlohmann::json;

// Tests count characters starting at from; a digit passes in either case, a letter only in the
// case asked for, so "12ab" passes with upper false and fails with upper true. Text after the
// tested stretch is ignored, which is why callers compare the whole size themselves.
bool is_hex_text(const std::string& text, size_t from, size_t count, bool upper) {
    if (text.size() < from + count) return false;
    for (size_t i = from; i < from + count; ++i) {
        // The cast matters because the ctype functions are undefined for negative values, which a
        // plain char can hold.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c) || (std::isalpha(c) && (std::isupper(c) != 0) != upper)) return false;
    }
    return true;
}

// "$0800"
bool is_address(const std::string& text) {
    return text.size() == 5 && text[0] == '$' && is_hex_text(text, 1, 4, true);
}

// "$0800" or "$0800-$17FF"
bool is_range(const std::string& text) {
    // Eleven characters are two addresses of five and the dash at index 5. Only the form is
    // tested, not the order of the two ends.
    return is_address(text) ||
           (text.size() == 11 && text[5] == '-' && is_address(text.substr(0, 5)) &&
            is_address(text.substr(6)));
}

// "nv-bdIZC"
bool is_flags(const std::string& text) {
    // Each letter is tied to its position but may come in either case; the dash has no case, so
    // index 2 must be exactly a dash.
    const std::string names = "NV-BDIZC";
    if (text.size() != names.size()) return false;
    for (size_t i = 0; i < names.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != names[i]) return false;
    }
    return true;
}

void expect_address(const json& value, const std::string& what) {
    // The assertion comes first because get<std::string>() throws on a value of another type. It
    // leaves only this helper, so the calling test carries on with its next check.
    ASSERT_TRUE(value.is_string()) << what;
    EXPECT_TRUE(is_address(value.get<std::string>())) << what << " " << value;
}

void expect_registers(const json& r, const std::string& what) {
    for (const char* name : {"a", "x", "y", "p", "sp"}) {
        // A negative number parses as a signed integer and fails here, so together with the upper
        // bound below this holds the value to 0-255.
        ASSERT_TRUE(r[name].is_number_unsigned()) << what << " " << name;
        EXPECT_LE(r[name].get<int>(), 255) << what << " " << name;
    }
    EXPECT_TRUE(is_flags(r["flags"].get<std::string>())) << what;
}

TEST(SummaryJson, HoldsTheDocumentedSchema) {
    const command_result run = run_inspect({"summary", "--json", sample_extraction(""), "--side-b",
                                            sample_path("side_b.tap")});
    ASSERT_EQ(run.status, 0) << run.output;
    // This parse throws on malformed text, so the exit status is asserted first, with the output
    // as the message.
    const json s = json::parse(run.output);
    EXPECT_EQ(s["schema"], "quorlings-inspect-summary");
    EXPECT_EQ(s["version"], 2);
    const std::string fingerprint = s["fingerprint"];
    EXPECT_TRUE(fingerprint.size() == 8 && is_hex_text(fingerprint, 0, 8, false)) << fingerprint;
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

    // Asserted rather than expected, since the loop below indexes all eleven entries.
    ASSERT_EQ(s["files"].size(), 11u);
    // Running sum of the lengths so far: file 0 must begin at pulse 0, and each later file at the
    // sum of the lengths before it. A gap or an overlap between two files therefore fails at the
    // file where it occurs.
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
            EXPECT_TRUE(is_range(range.get<std::string>())) << what << " " << range;
        }
        expect_registers(f["registers_after"], what);
        for (const json& reg : f["chip_registers_changed"]) expect_address(reg, what);
        EXPECT_TRUE(f["colour_ram_cells_changed"].is_number_integer()) << what;
    }
    EXPECT_EQ(pulses, 569880) << "the files' lengths add up to side B";
    // The sample's first file: 4000 bytes at $2000, and the loader's own
    // bookkeeping in the zero page and on the stack.
    EXPECT_EQ(s["files"][0]["addresses_recorded"], 4014);
    // 4000 bytes from $2000 end at $2000 + $0FA0 - 1 = $2F9F. The other 14 of the 4014 addresses
    // must lie in earlier entries, as this range is expected last.
    EXPECT_EQ(s["files"][0]["ranges"].back(), "$2000-$2F9F");

    const json& loader = s["loader"];
    EXPECT_EQ(loader["video_mode"], "standard text");
    EXPECT_EQ(loader["bank"], 0);
    EXPECT_EQ(loader["screen"], "$0400");
    EXPECT_EQ(loader["characters"], "$1000");
    EXPECT_EQ(loader["characters_in_rom"], true);
    // The mode is a text mode, so there is no bitmap address to give and the key holds null.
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
    // File 9 still has a length because file 10's start marks its end; only the last file has no
    // successor to measure against.
    EXPECT_TRUE(s["files"][9]["length_pulses"].is_number_integer());
}

}  // namespace
