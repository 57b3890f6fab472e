// The sample cassette with side B spoiled as real dumps are (a dropout, a
// burst of noise, a recording cut short, a misread bit in a file's
// checksum), through the whole tool. The default run fails as it always
// did and then says which file, where and why; --json-errors gives the same
// as numbers; --salvage keeps every other file exactly as a clean
// extraction has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <ostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "extraction/diagnosis.h"
#include "extraction/record_files.h"
#include "sample/master/tap_format.h"
#include "tests/sample/capture_support.h"
#include "tests/sample/sample_support.h"

namespace {

using json = nlohmann::json;

struct damaged_side_b {
    const char* name;
    void (*spoil)(pulse_vector& pulses);
    int file;                    // the file that fails, 0-10
    const char* cause;           // cause.kind
    const char* said;            // a phrase of the printed diagnosis
    int32_t damage_pulse;        // where the damage begins
    bool suspect_expected;       // pulses outside the classes there
    std::vector<int> missing;    // the files a salvage loses
};

// Pulses of side B as the manifest gives them: file 3's data runs from
// 193120 to 225896, file 5's from 295604 to 343612, file 7's from 410184 to
// 434192, and file 1's checksum byte is the 8 pulses before 44948.
void dropout(pulse_vector& p) {
    for (int32_t i = 210006; i < 210046; ++i) p[i] = 2040;
}
void noise(pulse_vector& p) {
    uint32_t seed = 5;
    for (int32_t i = 300000; i < 300060; ++i) {
        seed = seed * 1664525u + 1013904223u;
        p[i] = 40 + (seed >> 8) % 960;
    }
}
void cut_short(pulse_vector& p) {
    p.resize(420000);
}
void checksum_bit(pulse_vector& p) {
    p[44940] = p[44940] == 208 ? 480 : 208;
}

void PrintTo(const damaged_side_b& c, std::ostream* out) {
    *out << c.name;
}

const damaged_side_b cases[] = {
    {"dropout in file 3", dropout, 3, "tape ran out", "a dropout?", 210006, true, {3}},
    {"noise in file 5", noise, 5, "tape ran out", "noise?", 300000, true, {5}},
    {"side B cut short in file 7", cut_short, 7, "tape ran out", "stops too early?", 420000, false,
     {7, 8, 9, 10}},
    {"file 1's checksum misread", checksum_bit, 1, "tape ran out", "checksum did not match?", 44940,
     false, {1}},
};

std::string error_line(const std::string& output) {
    const size_t at = output.find("\nerror: ");
    if (at == std::string::npos) return "";
    const size_t end = output.find('\n', at + 1);
    return output.substr(at + 1, end - at - 1);
}

// One case per test, so that they run side by side.
class DamagedSideB : public testing::TestWithParam<damaged_side_b> {};

TEST_P(DamagedSideB, DiagnosisNamesTheFileTheStretchAndTheCauseAndSalvageKeepsTheRest) {
    const std::string side_a = sample_path("side_a.tap");
    sample_scratch clean_dir;
    ASSERT_EQ(run_tool(side_a, sample_path("side_b.tap"), clean_dir.path).status, 0);
    const auto clean = read_capture(clean_dir / "quorlings_tape.bin", false);

    const damaged_side_b& c = GetParam();
    pulse_vector pulses = sample_pulses("side_b.tap");
    ASSERT_FALSE(pulses.empty());
    c.spoil(pulses);
    sample_scratch dir;
    const std::string side_b = dir / "side_b.tap";
    ASSERT_TRUE(write_bytes(side_b, tap_image_v1(pulses)));

    // The default run: the message, the status and the files as before,
    // then the diagnosis.
    sample_scratch out;
    const command_result plain = run_tool(side_a, side_b, out.path);
    EXPECT_EQ(plain.status, 2) << plain.output;
    EXPECT_EQ(error_line(plain.output), "error: side B: file " + std::to_string(c.file + 1) +
                                            " of 11 could not be read");
    EXPECT_EQ(entries_of(out.path), std::vector<std::string>{});
    const std::string named = "side B, file " + std::to_string(c.file) + " (";
    EXPECT_NE(plain.output.find(named), std::string::npos) << plain.output;
    EXPECT_NE(plain.output.find(c.said), std::string::npos) << plain.output;

    // The salvage, with its JSON document.
    const std::string doc_path = dir / "errors.json";
    const command_result salvage = run_command(
        shell_words({QUORLINGS_TOOL_PATH, "--salvage", side_a, side_b, out.path, "--json-errors",
                     doc_path}));
    EXPECT_EQ(salvage.status, 4) << salvage.output;
    const json doc = json::parse(read_text(doc_path), nullptr, false);
    ASSERT_FALSE(doc.is_discarded());
    EXPECT_EQ(doc["schema"], "quorlings-extract-errors");
    EXPECT_EQ(doc["exit_status"], 4);
    EXPECT_EQ(doc["salvage"]["files_missing"], json(c.missing));
    const json& failure = doc["attempts"][0]["side_b"];
    EXPECT_EQ(failure["file"], c.file);
    EXPECT_EQ(failure["cause"]["kind"], c.cause);
    if (c.suspect_expected) {
        ASSERT_FALSE(failure["suspects"].empty()) << failure.dump(1);
        const int32_t first = failure["suspects"][0]["first_pulse"];
        EXPECT_NEAR(first, c.damage_pulse, 4);
        EXPECT_NEAR(failure["histogram"]["centre_pulse"].get<int32_t>(), c.damage_pulse, 4);
    } else {
        EXPECT_TRUE(failure["suspects"].empty()) << failure.dump(1);
        // The stretch is where the file's data stopped being stored.
        EXPECT_NEAR(failure["last_write"]["pulse"].get<int32_t>(), c.damage_pulse, 8);
    }
    EXPECT_LE(failure["rerecord"]["from_seconds"].get<double>(),
              tape_seconds(pulses.data(), static_cast<int32_t>(pulses.size()), c.damage_pulse));

    EXPECT_EQ(entries_of(out.path),
              (std::vector<std::string>{"quorlings_loader.bin", "quorlings_tape.partial.bin"}));
    const auto partial = read_capture(out / "quorlings_tape.partial.bin", true);
    for (int j = 0; j < side_b_file_count; ++j) {
        const file_capture& kept = partial->files[j];
        const bool lost = std::find(c.missing.begin(), c.missing.end(), j) != c.missing.end();
        if (!lost) {
            EXPECT_TRUE(same_content(kept, clean->files[j])) << "file " << j;
            continue;
        }
        EXPECT_EQ(kept.side_b_pulse, -1) << "file " << j;
        file_capture empty;
        std::memset(&empty, 0, sizeof empty);
        empty.side_b_pulse = -1;
        EXPECT_EQ(std::memcmp(&kept, &empty, sizeof empty), 0) << "file " << j;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedSideB, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<damaged_side_b>& info) {
                             std::string name;
                             for (const char* at = info.param.name; *at != '\0'; ++at) {
                                 if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
                             }
                             return name;
                         });

// Runs the tool on side B spoiled by spoil, with the options given; the
// side-B image and the JSON document lie in dir.
struct spoiled_run {
    command_result result;
    json document;
};

spoiled_run run_spoiled(void (*spoil)(pulse_vector&), const std::vector<std::string>& options,
                        const sample_scratch& dir, const std::string& out_dir) {
    pulse_vector pulses = sample_pulses("side_b.tap");
    spoil(pulses);
    const std::string side_b = dir / "side_b.tap";
    EXPECT_TRUE(write_bytes(side_b, tap_image_v1(pulses)));
    std::vector<std::string> words = {QUORLINGS_TOOL_PATH};
    words.insert(words.end(), options.begin(), options.end());
    const std::string doc_path = dir / "errors.json";
    for (const std::string& w : {sample_path("side_a.tap"), side_b, out_dir,
                                 std::string("--json-errors"), doc_path}) {
        words.push_back(w);
    }
    spoiled_run run = {run_command(shell_words(words)), nullptr};
    run.document = json::parse(read_text(doc_path), nullptr, false);
    return run;
}

// 2,000 pulses cut from the middle of file 6, as a spliced tape loses them:
// file 6's load runs on into file 7's pilot and header and stores its last
// byte there. The salvage looks for file 7 at the pilot tones after file
// 6's load began, so the splice costs file 6 alone.
void splice(pulse_vector& p) {
    p.erase(p.begin() + 370000, p.begin() + 372000);
}

TEST(Salvage, ASpliceCostsTheSplicedFileAloneAndTheSummarySaysWhereTheNextWasFound) {
    sample_scratch clean_dir;
    ASSERT_EQ(run_tool(sample_path("side_a.tap"), sample_path("side_b.tap"), clean_dir.path).status, 0);
    const auto clean = read_capture(clean_dir / "quorlings_tape.bin", false);

    sample_scratch dir;
    sample_scratch out;
    const spoiled_run run = run_spoiled(splice, {"--salvage"}, dir, out.path);
    EXPECT_EQ(run.result.status, 4) << run.result.output;
    EXPECT_NE(run.result.output.find("salvage: 1 file missing: 6; the other 10 loaded"),
              std::string::npos) << run.result.output;
    // File 7 lies 2,000 pulses earlier than on the clean side: its pilot
    // tone, with file 6's trailer and the pause before it, from 406,101.
    EXPECT_NE(run.result.output.find("salvage: file 7 found at pulse 406,101"), std::string::npos)
        << run.result.output;
    ASSERT_FALSE(run.document.is_discarded());
    EXPECT_EQ(run.document["salvage"]["files"][7]["found_after_loss"]["found"]["pulse"], 406101);
    EXPECT_TRUE(run.document["salvage"]["files"][8]["found_after_loss"].is_null());
    const auto partial = read_capture(out / "quorlings_tape.partial.bin", true);
    for (int j = 7; j < side_b_file_count; ++j) {
        EXPECT_TRUE(same_content(partial->files[j], clean->files[j])) << "file " << j;
    }
}

// Side B cut short in file 7: files 8-10 are not on the recording at all.
// File 8 is looked for from file 7's pilot tone and stores only the
// loader's bookkeeping while reading file 7's header; the stretch to record
// again is never that sound start alone: each lost file is sent on to the
// side's end.
TEST(Salvage, FilesPastACutAreToldToRecordOnToTheSidesEnd) {
    sample_scratch dir;
    sample_scratch out;
    const spoiled_run run = run_spoiled(cut_short, {"--salvage"}, dir, out.path);
    EXPECT_EQ(run.result.status, 4) << run.result.output;
    ASSERT_FALSE(run.document.is_discarded());
    EXPECT_EQ(run.document["salvage"]["files_missing"], json({7, 8, 9, 10}));
    for (const json& file : run.document["salvage"]["files"]) {
        if (file["loaded"].get<bool>()) continue;
        EXPECT_EQ(file["failure"]["rerecord"]["to_pulse"], 420000) << file["number"];
    }
}

// Damage in file 3 (a dropout of 40 pulses) and a bigger one in file 8 (60
// pulses of noise). File 3's load searches to the side's end and so runs
// over both; its diagnosis names its own dropout first and centres its
// histogram there, and lists the burst after it, as later on the tape.
void dropout_and_later_noise(pulse_vector& p) {
    dropout(p);
    uint32_t seed = 9;
    for (int32_t i = 440000; i < 440060; ++i) {
        seed = seed * 1664525u + 1013904223u;
        p[i] = 40 + (seed >> 8) % 960;
    }
}

TEST(Diagnosis, NamesTheFilesOwnDamageFirstAndLaterDamageAsLater) {
    sample_scratch dir;
    sample_scratch out;
    const spoiled_run run = run_spoiled(dropout_and_later_noise, {}, dir, out.path);
    EXPECT_EQ(run.result.status, 2) << run.result.output;
    const std::string& text = run.result.output;
    const size_t own = text.find("pulses 210,006-210,045");
    const size_t later_heading = text.find("later on the tape, past the file's own stretch");
    const size_t burst = text.find("pulses 440,000-");
    ASSERT_NE(own, std::string::npos) << text;
    ASSERT_NE(later_heading, std::string::npos) << text;
    ASSERT_NE(burst, std::string::npos) << text;
    EXPECT_LT(own, later_heading);
    EXPECT_LT(later_heading, burst);

    ASSERT_FALSE(run.document.is_discarded());
    const json& failure = run.document["attempts"][0]["side_b"];
    EXPECT_EQ(failure["file"], 3);
    EXPECT_EQ(failure["suspects"][0]["first_pulse"], 210006);
    EXPECT_EQ(failure["next_file"]["pulse"], 225895);  // file 3's trailer, the pause, file 4's pilot
    EXPECT_NEAR(failure["histogram"]["centre_pulse"].get<int32_t>(), 210006, 4);
    bool burst_later = false;
    for (const json& s : failure["suspects"]) {
        if (s["first_pulse"].get<int32_t>() >= 440000) {
            burst_later = s["where"] == "later on the tape";
        } else {
            EXPECT_NE(s["where"], "later on the tape") << s.dump();
        }
    }
    EXPECT_TRUE(burst_later) << failure["suspects"].dump(1);
    // The stretch to record again ends within file 3's own stretch.
    EXPECT_LT(failure["rerecord"]["to_pulse"].get<int32_t>(), 225895);
}

// A salvage that loses nothing is a normal run: the same files, status 0.
TEST(Salvage, OfACleanCassetteWritesTheNormalFiles) {
    sample_scratch plain;
    sample_scratch salvaged;
    const command_result normal =
        run_tool(sample_path("side_a.tap"), sample_path("side_b.tap"), plain.path);
    ASSERT_EQ(normal.status, 0) << normal.output;
    const command_result salvage = run_command(shell_words(
        {QUORLINGS_TOOL_PATH, sample_path("side_a.tap"), sample_path("side_b.tap"), salvaged.path,
         "--salvage", "--json-errors", salvaged / "errors.json"}));
    EXPECT_EQ(salvage.status, 0) << salvage.output;
    EXPECT_EQ(entries_of(salvaged.path),
              (std::vector<std::string>{"quorlings_loader.bin", "quorlings_tape.bin"}));
    EXPECT_TRUE(read_whole_file(plain / "quorlings_tape.bin") ==
                read_whole_file(salvaged / "quorlings_tape.bin"));
}

}  // namespace
