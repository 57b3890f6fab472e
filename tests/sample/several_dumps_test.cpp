// Several dumps of the sample cassette, each spoiled in its own way,
// through the tool with --spare: the files the main side B loses come from
// the spares that load them, the whole side B is captured again from the
// mended pulses, side A's boot file comes from a side-A spare when the main
// side A holds no sound copy of a boot block, and the mended lists, written
// as TAP images, extract to the very same files. Spares that cannot help
// are named and left out.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "extraction/record_files.h"
#include "sample/master/sample_content.h"
#include "sample/master/tap_format.h"
#include "sample/master/turbo_format.h"
#include "support/rom_damage.h"
#include "tape/tape.h"
#include "tests/sample/capture_support.h"
#include "tests/sample/sample_support.h"

namespace {

using json = nlohmann::json;
using spoil_fn = std::function<void(pulse_vector&)>;

// Side B as the manifest gives it: file 3's data runs from 193120 to
// 225896, file 6's from 345694 to 408102, file 8's from 436274 to 452666.
spoil_fn dropout_at(int32_t first) {
    return [first](pulse_vector& p) {
        for (int32_t i = first; i < first + 40; ++i) p[i] = 2040;
    };
}
spoil_fn noise_at(int32_t first, uint32_t seed) {
    return [first, seed](pulse_vector& p) {
        uint32_t s = seed;
        for (int32_t i = first; i < first + 60; ++i) {
            s = s * 1664525u + 1013904223u;
            p[i] = 40 + (s >> 8) % 960;
        }
    };
}
// A spliced tape: 2,000 pulses of file 6 gone.
void splice_file_6(pulse_vector& p) {
    p.erase(p.begin() + 370000, p.begin() + 372000);
}
// Another deck: every pulse a TAP unit (8 cycles) off now and then.
void jitter(pulse_vector& p) {
    uint32_t s = 77;
    for (uint32_t& pulse : p) {
        s = s * 1664525u + 1013904223u;
        if (pulse < 1000 && (s >> 28) == 0) pulse += (s >> 27) & 1 ? 8 : -8;
    }
}
void cut_to_100000(pulse_vector& p) {
    p.resize(100000);
}
// Another deck, slower: every pulse 3 % longer.
void slow_deck(pulse_vector& p) {
    for (uint32_t& pulse : p) pulse = pulse * 103 / 100;
}
// Both copies of one of side A's boot blocks damaged (0: the header, 1:
// the program): the first misread, the repeat broken off.
spoil_fn boot_block_damaged(int block) {
    return [block](pulse_vector& p) {
        rom_block copies[4];
        ASSERT_EQ(decode_rom_blocks(p.data(), static_cast<int32_t>(p.size()), copies, 4), 4);
        damage_rom_byte(p, copies[2 * block].start_pulse, 9 + 14, rom_damage::misread_bit);
        damage_rom_byte(p, copies[2 * block + 1].start_pulse, 9 + 14, rom_damage::broken_frame);
    };
}
spoil_fn both(spoil_fn a, spoil_fn b) {
    return [a, b](pulse_vector& p) {
        a(p);
        b(p);
    };
}

// A cassette of another game in the same format: the same files and
// addresses, other bytes.
pulse_vector another_cassette() {
    pulse_vector out;
    for (int j = 0; j < sample_file_count; ++j) {
        out.push_back(98528);
        std::vector<uint8_t> data = sample_file_payload(j);
        for (uint8_t& b : data) b ^= 0x5A;
        turbo_append_block(out, side_b_timing, 2000, static_cast<uint8_t>(j),
                           sample_files[j].load_address, data, nullptr);
    }
    out.push_back(98528);
    out.insert(out.end(), 2000, side_b_timing.zero);
    out.push_back(98528);
    return out;
}

// One dump: a TAP image spoiled, or a rendition of one as a recording.
struct dump {
    std::string name;
    spoil_fn spoil;               // of the sample's side B; null: the sample as it is
    bool other_cassette = false;  // another game's side B instead
    std::vector<std::string> render;  // non-empty: rendered with these options
    bool side_a = false;              // of the sample's side A instead
};

struct dump_set {
    const char* name;
    dump main;
    std::vector<dump> spares;
    bool salvage;
    int status;
    // "file N: ... from NAME" per file taken from a spare, and other lines
    // the run summary must hold.
    std::vector<std::string> said;
    std::vector<int> mended;  // files taken from a spare
    spoil_fn side_a = nullptr;  // of the main side A; null: the sample's as it is
    bool boot_mended = false;   // side A's boot file taken from a spare
    bool swapped = false;       // the main sides given the other way round
};

void PrintTo(const dump_set& c, std::ostream* out) {
    *out << c.name;
}

std::string make_dump(const dump& d, const sample_scratch& dir) {
    pulse_vector pulses = d.other_cassette ? another_cassette()
                                           : sample_pulses(d.side_a ? "side_a.tap" : "side_b.tap");
    if (d.spoil) d.spoil(pulses);
    const std::string tap = dir / (d.name + (d.render.empty() ? "" : ".tap"));
    EXPECT_TRUE(write_bytes(tap, tap_image_v1(pulses)));
    if (d.render.empty()) return tap;
    const std::string recording = dir / d.name;
    std::vector<std::string> words = {QUORLINGS_RENDER_PATH, tap, recording};
    words.insert(words.end(), d.render.begin(), d.render.end());
    const command_result render = run_command(shell_words(words));
    EXPECT_EQ(render.status, 0) << render.output;
    return recording;
}

bool same_contents(const tape_capture& a, const tape_capture& b) {
    for (int j = 0; j < side_b_file_count; ++j) {
        if (!same_content(a.files[j], b.files[j])) return false;
    }
    return true;
}

const dump_set dump_sets[] = {
    {"two spares hold the two files the main dump loses",
     {"side_b.tap", both(dropout_at(210006), splice_file_6), false, {}},
     {{"side_b_2.tap", both(jitter, noise_at(380000, 3)), false, {}},
      {"side_b_3.wav", dropout_at(200000), false, {"--speed", "-3", "--noise-snr", "35"}}},
     false,
     0,
     {"file 3: pulses 191,038-225,895 from ", "/side_b_2.tap (from pulse 191,038 of ",
      "file 6: pulses 343,612-408,101 from ", "/side_b_3.wav (from pulse 343,613 of ",
      "/side_b_3.wav: its pulses taken 3."},
     {3, 6}},
    {"one file damaged in both dumps at different places",
     {"side_b.tap", dropout_at(200000), false, {}},
     {{"side_b_2.tap", both(jitter, noise_at(215000, 3)), false, {}}},
     false,
     0,
     {"file 3: put together from ", "/side_b.tap with pulses 199,984-200,055 of ",
      "/side_b_2.tap for its 199,984-200,055"},
     {3}},
    {"one file damaged at the same place in both dumps",
     {"side_b.tap", dropout_at(210006), false, {}},
     {{"side_b_2.tap", both(jitter, dropout_at(210006)), false, {}}},
     false,
     2,
     {"error: side B: file 4 of 11 could not be read",
      "file 3: damaged in both dumps: ", "side_b.tap at 1:09.4, ", "side_b_2.tap at 1:09.4"},
     {}},
    {"a spare of another cassette and one too short",
     {"side_b.tap", noise_at(440000, 5), false, {}},
     {{"other_game.tap", nullptr, true, {}}, {"first_minute.tap", cut_to_100000, false, {}}},
     true,
     4,
     {"/other_game.tap: not used: file 0 loads from it with other contents than from side B: "
      "another cassette",
      "/first_minute.tap: not used: too short"},
     {}},
    {"both copies of the boot header damaged and a side-A spare from a slow deck",
     {"side_b.tap", nullptr, false, {}},
     {{"side_a_2.tap", both(jitter, slow_deck), false, {}, true}},
     false,
     0,
     {"/side_a_2.tap: its pulses taken 2.", "% shorter to match side A's pulse classes",
      "side A: the boot file from pulses 0-47,474 of ", "/side_a_2.tap (no sound copy of its header on ",
      "/side_a.tap from its pulse 47,475 on (from pulse 47,475 of "},
     {},
     boot_block_damaged(0),
     true},
    {"both copies of the boot program damaged and a side-B file lost, spares of either side",
     {"side_b.tap", dropout_at(210006), false, {}},
     {{"side_b_2.tap", both(jitter, noise_at(380000, 3)), false, {}},
      {"side_a_2.tap", boot_block_damaged(0), false, {}, true},
      {"side_a_3.tap", jitter, false, {}, true}},
     false,
     0,
     {"/side_a_2.tap: not used: a dump of side A, but its boot file is damaged too (no sound copy "
      "of its header)",
      "side A: the boot file from pulses 0-47,474 of ", "/side_a_3.tap (no sound copy of its program on ",
      "file 3: pulses 191,038-225,895 from ", "/side_b_2.tap (from pulse 191,038 of "},
     {3},
     boot_block_damaged(1),
     true},
    {"the sides given swapped and one file damaged at the same place in both dumps",
     {"side_b.tap", dropout_at(210006), false, {}},
     {{"side_b_2.tap", both(jitter, dropout_at(210006)), false, {}}},
     false,
     2,
     {"with the sides swapped, side A booted and failed: side B: file 4 of 11 could not be read",
      "file 3: damaged in both dumps: ", "/side_b.tap at 1:09.4, ", "/side_b_2.tap at 1:09.4"},
     {},
     nullptr,
     false,
     true},
};

class SeveralDumps : public testing::TestWithParam<dump_set> {};

TEST_P(SeveralDumps, EachFileFromADumpThatLoadsItAndTheMendedTapeExtractsAlike) {
    const dump_set& c = GetParam();
    sample_scratch dir;
    const std::string side_a = c.side_a ? make_dump({"side_a.tap", c.side_a, false, {}, true}, dir)
                                        : sample_path("side_a.tap");
    const std::string main_dump = make_dump(c.main, dir);
    std::vector<std::string> words = {QUORLINGS_TOOL_PATH, c.swapped ? main_dump : side_a,
                                      c.swapped ? side_a : main_dump};
    sample_scratch out;
    words.push_back(out.path);
    for (const dump& d : c.spares) {
        words.push_back("--spare");
        words.push_back(make_dump(d, dir));
    }
    if (c.salvage) words.push_back("--salvage");
    words.push_back("--json-errors");
    words.push_back(dir / "errors.json");
    const command_result run = run_command(shell_words(words));
    EXPECT_EQ(run.status, c.status) << run.output;
    for (const std::string& line : c.said) {
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    }
    for (int j : c.mended) {
        EXPECT_NE(run.output.find("file " + std::to_string(j) + ": p"), std::string::npos) << run.output;
    }
    if (c.status == 2) {
        EXPECT_EQ(entries_of(out.path), std::vector<std::string>{});
        const json doc = json::parse(read_text(dir / "errors.json"), nullptr, false);
        ASSERT_FALSE(doc.is_discarded());
        EXPECT_EQ(doc["spares"]["spares"].size(), c.spares.size());
        EXPECT_TRUE(doc["spares"]["lost_from_main"][0]["source"].is_null());
    }
    if (c.status == 4) {
        const json doc = json::parse(read_text(dir / "errors.json"), nullptr, false);
        ASSERT_FALSE(doc.is_discarded());
        for (const json& spare : doc["spares"]["spares"]) {
            EXPECT_FALSE(spare["used"].get<bool>()) << spare.dump();
            EXPECT_TRUE(spare["message"].is_string());
        }
    }
    if (c.status != 0) return;

    // Complete, with the clean extraction's contents.
    sample_scratch clean_dir;
    ASSERT_EQ(run_tool(sample_path("side_a.tap"), sample_path("side_b.tap"), clean_dir.path).status, 0);
    const auto clean = read_capture(clean_dir / "quorlings_tape.bin");
    const auto mended = read_capture(out / "quorlings_tape.bin");
    EXPECT_TRUE(same_contents(*clean, *mended));
    // The mended sides, as TAP images, extract to the same two files.
    std::vector<std::string> written = {"quorlings_loader.bin", "quorlings_tape.bin"};
    if (c.boot_mended) written.insert(written.end(), {"side_a.mended.json", "side_a.mended.tap"});
    if (!c.mended.empty()) written.insert(written.end(), {"side_b.mended.json", "side_b.mended.tap"});
    EXPECT_EQ(entries_of(out.path), written);
    if (!c.mended.empty()) {
        const json sources = json::parse(read_text(out / "side_b.mended.json"), nullptr, false);
        ASSERT_FALSE(sources.is_discarded());
        EXPECT_EQ(sources["files"].size(), c.mended.size());
    }
    if (c.boot_mended) {
        const json sources = json::parse(read_text(out / "side_a.mended.json"), nullptr, false);
        ASSERT_FALSE(sources.is_discarded());
        EXPECT_EQ(sources["schema"], "quorlings-mended-side-a");
        EXPECT_NE(sources["boot_file"]["path"].get<std::string>().find("/side_a_"), std::string::npos);
    }
    sample_scratch again;
    const command_result rerun =
        run_tool(c.boot_mended ? out / "side_a.mended.tap" : side_a,
                 c.mended.empty() ? main_dump : out / "side_b.mended.tap", again.path);
    ASSERT_EQ(rerun.status, 0) << rerun.output;
    for (const char* name : {"quorlings_tape.bin", "quorlings_loader.bin"}) {
        EXPECT_TRUE(read_whole_file(out / name) == read_whole_file(again / name)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, SeveralDumps, testing::ValuesIn(dump_sets),
                         [](const testing::TestParamInfo<dump_set>& info) {
                             std::string name;
                             for (const char* at = info.param.name; *at != '\0'; ++at) {
                                 if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
                             }
                             return name;
                         });

// Without spares nothing changes, and a spare that is not needed is said
// to be so and changes nothing either.
TEST(SeveralDumps, ASpareOfASoundDumpIsNotNeeded) {
    sample_scratch plain;
    sample_scratch with_spare;
    ASSERT_EQ(run_tool(sample_path("side_a.tap"), sample_path("side_b.tap"), plain.path).status, 0);
    const command_result run = run_command(
        shell_words({QUORLINGS_TOOL_PATH, sample_path("side_a.tap"), sample_path("side_b.tap"),
                     with_spare.path, "--spare", sample_path("worn/side_b.tap")}));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("not used: not needed: every file loads from side B"), std::string::npos)
        << run.output;
    EXPECT_EQ(entries_of(with_spare.path),
              (std::vector<std::string>{"quorlings_loader.bin", "quorlings_tape.bin"}));
    EXPECT_TRUE(read_whole_file(plain / "quorlings_tape.bin") ==
                read_whole_file(with_spare / "quorlings_tape.bin"));
}

}  // namespace
