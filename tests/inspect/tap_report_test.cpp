// `quorlings-inspect tap` on the sample's recordings, clean and worn, on a
// side A whose first header copy is damaged, and on a header that does not
// describe a PAL C64 image; and the report page's text escaped and its
// timeline in pulses without the tapes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "inspect_support.h"
#include "sample/master/tap_format.h"
#include "support/rom_damage.h"
#include "support/scratch_dir.h"
#include "tape/tape.h"

namespace {

// Runs the command and parses its output without exceptions: malformed text gives a discarded
// value, which is no object. Callers that assert is_object() therefore stop with a normal test
// failure. The status is only expected, not asserted, because a fatal assertion cannot be used in
// a function that returns a value.
nlohmann::json tap_json(const std::string& path) {
    const command_result run = run_inspect({"tap", "--json", path});
    EXPECT_EQ(run.status, 0) << run.output;
    return nlohmann::json::parse(run.output, nullptr, false);
}

// "side_a pulses 170765" in the manifest of the images' directory.
long long manifest_pulses(const std::string& images, const std::string& side) {
    std::istringstream manifest(read_text(sample_path(images + "manifest.txt")));
    std::string line;
    while (std::getline(manifest, line)) {
        // rfind with position 0 matches only at the start of the line. The 8 is the length of "
        // pulses ", so for "side_a pulses 170765" the number is read from index 6 + 8 = 14.
        if (line.rfind(side + " pulses ", 0) == 0) return std::stoll(line.substr(side.size() + 8));
    }
    // Marks the test as failed without leaving the function; the -1 that follows can equal no
    // pulse count, so the caller's comparison fails as well.
    ADD_FAILURE() << "no " << side << " pulses in the manifest";
    return -1;
}

pulse_vector side_a_pulses() {
    return sample_pulses("side_a.tap");
}

TEST(TapReport, CleanAndWornSidesReportTheirHeaderLengthAndSoundBlocks) {
    // The prefix picks both the recording and the manifest beside it, so a worn side is compared
    // with the pulse count of its own directory.
    for (const std::string images : {"", "worn/"}) {
        for (const std::string side : {"side_a", "side_b"}) {
            const std::string what = images + side;
            const nlohmann::json a = tap_json(sample_path(images + side + ".tap"));
            ASSERT_TRUE(a.is_object()) << what;
            EXPECT_EQ(a["schema"], "quorlings-inspect-tap");
            EXPECT_EQ(a["version"], 1);
            EXPECT_EQ(a["header"]["version"], 1) << what;
            EXPECT_EQ(a["header"]["machine_name"], "C64") << what;
            EXPECT_EQ(a["header"]["video_name"], "PAL") << what;
            EXPECT_EQ(a["header"]["declared_length"], a["header"]["actual_length"]) << what;
            EXPECT_EQ(a["warnings"], nlohmann::json::array()) << what;
            EXPECT_EQ(a["pulses"].get<long long>(), manifest_pulses(images, side)) << what;
            // 985248 is the PAL C64's clock in cycles per second; the duration must follow from
            // the cycle total at that rate.
            const double seconds = a["seconds"].get<double>();
            EXPECT_NEAR(seconds, a["cycles"].get<double>() / 985248.0, 1e-6) << what;
            const int whole = static_cast<int>(seconds);
            // Minutes and two-digit seconds with the fraction dropped: 65.9 seconds gives whole =
            // 65 and the text "1:05". Without the padding it would read "1:5".
            EXPECT_EQ(a["length"], std::to_string(whole / 60) + ":" + (whole % 60 < 10 ? "0" : "") +
                                       std::to_string(whole % 60))
                << what;
            // Pulses beyond the last histogram bin are counted apart in "longer", so the sum has
            // to start from that figure to reach the pulse total.
            int64_t histogram_total = a["histogram"]["longer"].get<int64_t>();
            for (const auto& count : a["histogram"]["counts"]) histogram_total += count.get<int64_t>();
            EXPECT_EQ(histogram_total, a["pulses"].get<int64_t>()) << what << ": every pulse counted once";

            if (side == "side_b") {
                // The turbo side has no standard blocks and not the three ROM pulse lengths.
                EXPECT_FALSE(a["rom_classes"]["found"].get<bool>()) << what;
                EXPECT_TRUE(a["rom_classes"]["medium_from"].is_null()) << what;
                EXPECT_EQ(a["copies"].size(), 0u) << what;
                continue;
            }
            const auto& classes = a["rom_classes"];
            ASSERT_TRUE(classes["found"].get<bool>()) << what;
            // The peaks lie near the recorded 384, 528 and 688 cycles, the
            // thresholds between them.
            const int expected[3] = {384, 528, 688};
            // The recorded lengths are 144 and 160 cycles apart, so a tolerance of 24 leaves room
            // for wear but cannot take one peak for its neighbour.
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(classes["peaks"][k]["cycles"].get<int>(), expected[k], 24) << what << " peak " << k;
            }
            EXPECT_GT(classes["medium_from"].get<int>(), 384);
            EXPECT_LT(classes["medium_from"].get<int>(), 528);
            EXPECT_GT(classes["long_from"].get<int>(), 528);
            EXPECT_LT(classes["long_from"].get<int>(), 688);

            ASSERT_EQ(a["copies"].size(), 4u) << what;
            // Tape order: the header and its repeat, then the program and its repeat. Copies 0 and
            // 1 thus make up block 0, copies 2 and 3 block 1.
            const char* kinds[4] = {"first copy", "repeat", "first copy", "repeat"};
            for (int c = 0; c < 4; ++c) {
                EXPECT_EQ(a["copies"][c]["kind"], kinds[c]) << what;
                EXPECT_TRUE(a["copies"][c]["checksum_holds"].get<bool>()) << what;
            }
            const auto& header = a["copies"][0]["header"];
            EXPECT_EQ(header["type"], 3) << what;
            EXPECT_EQ(header["start"], "$029F");
            EXPECT_EQ(header["end"], "$033B");
            // The name is 16 characters, padded with spaces at the end; its lead byte $08 is not
            // printable and appears as {$08}.
            EXPECT_EQ(header["name"], "{$08}BRISTLY GOOPS  ");
            ASSERT_EQ(a["blocks"].size(), 2u) << what;
            EXPECT_EQ(a["blocks"][0]["content"], "header");
            EXPECT_EQ(a["blocks"][1]["content"], "program");
            // The end address is exclusive: $033B - $029F = $9C, or 156 bytes.
            EXPECT_EQ(a["blocks"][1]["data_bytes"], 0x033B - 0x029F);
            for (const auto& block : a["blocks"]) {
                EXPECT_TRUE(block["copies_agree"].get<bool>()) << what;
                EXPECT_EQ(block["first_copy"]["state"], "sound") << what;
                EXPECT_EQ(block["repeat"]["state"], "sound") << what;
                EXPECT_EQ(block["damage"], nlohmann::json::array()) << what;
            }
        }
    }
}

// Byte 14 of the header's first copy is data byte 5, the name's lead byte
// $08: a misread bit keeps the frame whole and only the checksum shows it.
// A broken frame at byte 30 splits the copy into a short first copy and a
// piece, so every later copy moves up by one.
TEST(TapReport, DamagedFirstHeaderCopyNamesTheDamageAndTheSoundRepeat) {
    // One kind of damage with what the report must say of it. byte counts from the start of the
    // copy, whose first 9 bytes precede the data, so byte 14 is data byte 5 and byte 30 comes
    // after 21 whole data bytes. sound_copy is the repeat's index in the list of copies, which
    // depends on how many pieces the damaged copy leaves.
    struct damage_case {
        rom_damage kind;
        int32_t byte;
        const char* state;
        const char* damage;
        int sound_copy;
    };
    const damage_case cases[] = {
        {rom_damage::misread_bit, 14, "checksum fails",
         "the first copy (copy 0): its checksum does not hold; it differs from the other copy in 1 "
         "byte, first at data byte 5 ($09 against $08)",
         1},
        {rom_damage::broken_frame, 30, "cut short",
         "the first copy (copy 0): a byte frame that is no byte at pulse 27736 cuts it off after 21 of "
         "192 data bytes; the rest follows as 1 piece (copy 1)",
         2},
    };
    for (const damage_case& c : cases) {
        // Read afresh for each case, so that one case's damage does not carry over into the next.
        pulse_vector pulses = side_a_pulses();
        // A byte takes 20 pulses, so this asks for 40 bytes after the copy's start, enough for the
        // furthest damage at byte 30. That byte begins at 27136 + 30 * 20 = 27736, the pulse named
        // in the expected text.
        ASSERT_GT(pulses.size(), 27136u + 20 * 40);
        damage_rom_byte(pulses, 27136, c.byte, c.kind);  // the header's first copy starts there
        scratch_dir dir;
        ASSERT_TRUE(write_bytes(dir / "damaged.tap", tap_image_v1(pulses)));

        const nlohmann::json a = tap_json(dir / "damaged.tap");
        ASSERT_TRUE(a.is_object());
        ASSERT_FALSE(a["blocks"].empty());
        const auto& block = a["blocks"][0];
        EXPECT_EQ(block["content"], "header") << c.state;
        // The two states differ because a misread bit leaves a copy of full length with a wrong
        // checksum, while a broken frame ends the copy early.
        EXPECT_EQ(block["first_copy"]["state"], c.state);
        EXPECT_EQ(block["repeat"]["state"], "sound") << c.state;
        EXPECT_FALSE(block["copies_agree"].get<bool>()) << c.state;
        EXPECT_EQ(block["sound_copy"], c.sound_copy) << c.state;
        // Two sentences are expected: the first says what is wrong with the damaged copy, the
        // second which copy still gives the block.
        ASSERT_EQ(block["damage"].size(), 2u) << block.dump(1);
        EXPECT_EQ(block["damage"][0], c.damage);
        const std::string sound = "copy " + std::to_string(c.sound_copy) +
                                  " (the repeat) is sound: a loader takes the block from it";
        EXPECT_EQ(block["damage"][1], sound);
        EXPECT_EQ(block["header"]["name"], "{$08}BRISTLY GOOPS  ") << "read from the sound repeat";
        EXPECT_TRUE(a["blocks"][1]["copies_agree"].get<bool>()) << "the program is untouched";

        // The same image again without --json: the readable report must carry both sentences word
        // for word.
        const command_result text = run_inspect({"tap", dir / "damaged.tap"});
        EXPECT_EQ(text.status, 0);
        EXPECT_NE(text.output.find(c.damage), std::string::npos) << text.output;
        EXPECT_NE(text.output.find(sound), std::string::npos) << text.output;
    }
}

// A recording of two programs, the second after the first's turbo part, far
// beyond the pulses a boot looks at: both are listed, each header with its
// program.
TEST(TapReport, RecordingOfTwoProgramsListsBoth) {
    const pulse_vector side_a = side_a_pulses();
    // The appended part stops before side A's turbo pulses, so the second program consists of
    // standard blocks alone.
    const size_t rom_part = 47475 + 78;  // leader, header and program copies, the gap after the last
    ASSERT_GT(side_a.size(), rom_part);
    pulse_vector tape = side_a;
    tape.push_back(330000);  // a pause of a third of a second
    tape.insert(tape.end(), side_a.begin(), side_a.begin() + static_cast<std::ptrdiff_t>(rom_part));
    scratch_dir dir;
    ASSERT_TRUE(write_bytes(dir / "two.tap", tap_image_v1(tape)));
    // The tape is rendered to a WAV with noise and read back from there, so the blocks have to be
    // found in pulses measured from audio, not in the exact lengths of the TAP image.
    const command_result render =
        run_command(shell_words({QUORLINGS_RENDER_PATH, dir / "two.tap", dir / "two.wav", "--noise-snr", "30"}));
    ASSERT_EQ(render.status, 0) << render.output;

    const nlohmann::json a = tap_json(dir / "two.wav");
    ASSERT_TRUE(a.is_object());
    ASSERT_EQ(a["blocks"].size(), 4u) << a["blocks"].dump(1);
    // Blocks 0 and 2 are the headers, 1 and 3 the programs that follow them.
    for (size_t b = 0; b < 4; ++b) {
        const auto& block = a["blocks"][b];
        EXPECT_EQ(block["content"], b % 2 == 0 ? "header" : "program") << b;
        EXPECT_TRUE(block["damage"].empty()) << block.dump(1);
    }
    EXPECT_EQ(a["blocks"][2]["header"]["name"], "{$08}BRISTLY GOOPS  ");
    // The copy's index is taken from the block itself. Its start must lie beyond the length of the
    // original side, which shows that block 2 comes from the appended part and is not the first
    // header listed again.
    const auto& second = a["copies"][a["blocks"][2]["first_copy"]["copy"].get<size_t>()];
    EXPECT_GT(second["start_pulse"].get<size_t>(), side_a.size());

    const command_result text = run_inspect({"tap", dir / "two.wav"});
    // With two copies to a block and none broken into pieces, block 3 holds copies 2 * 3 = 6 and
    // 7.
    EXPECT_NE(text.output.find("block 3: program, 156 data bytes, copies 6 and 7 agree"), std::string::npos)
        << text.output;
}

TEST(TapReport, HeaderThatIsNoPalC64ImageGivesWarningsAndStillAReport) {
    std::vector<uint8_t> bytes = read_whole_file(sample_path("side_b.tap"));
    // The TAP header takes 20 bytes; this makes sure the bytes changed below exist and that data
    // follows them.
    ASSERT_GT(bytes.size(), 20u);
    bytes[12] = 2;   // version
    bytes[13] = 1;   // machine
    bytes[14] = 1;   // video standard
    // The length is stored with its low byte first, so flipping this bit puts the declared length
    // off by one from the actual one.
    bytes[16] ^= 1;  // declared length
    scratch_dir dir;
    ASSERT_TRUE(write_bytes(dir / "odd.tap", bytes));
    const command_result run = run_inspect({"tap", dir / "odd.tap"});
    // Doubtful header fields are only warned about: the command must still succeed.
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* warning : {"warning: version 2", "warning: recorded for machine 1 (VIC-20), not a C64",
                                "warning: video standard 1 (NTSC), not PAL", "warning: the header declares"}) {
        EXPECT_NE(run.output.find(warning), std::string::npos) << warning << "\n" << run.output;
    }
    // This is side B's full pulse count, so the changed header fields must not alter how the data
    // is counted.
    EXPECT_NE(run.output.find("569880 pulses"), std::string::npos) << run.output;
}

TEST(TapReport, ReportEscapesTextAndShowsPulsesWithoutTheTapes) {
    scratch_dir dir;
    // The directory's name holds all four characters that the page has to escape: <, >, & and the
    // double quote.
    const std::string odd = dir / "dump <b>&\"";
    std::filesystem::create_directory(odd);
    // Only the extraction's two files are copied, so the report has no tape beside it to take
    // times from.
    for (const char* name : {"quorlings_tape.bin", "quorlings_loader.bin"}) {
        std::filesystem::copy_file(sample_extraction("") + "/" + name, odd + "/" + name);
    }
    const command_result run = run_inspect({"report", odd, "-o", dir / "report.html"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string html = read_text(dir / "report.html");
    // The search covers the whole page, so the report must contain no <b> element of its own
    // either; otherwise this check would fail without an escaping error.
    EXPECT_EQ(html.find("<b>"), std::string::npos) << "the directory's name went in unescaped";
    EXPECT_NE(html.find("dump &lt;b&gt;&amp;&quot;"), std::string::npos);
    EXPECT_NE(html.find("pulse 34058"), std::string::npos) << "file 1's start in pulses";
    EXPECT_EQ(html.find("id=\"tapes\""), std::string::npos) << "no tape section without --tap";
    // The full listing is compared, so any extra entry left beside the page fails the test,
    // whatever its name.
    EXPECT_EQ(entries_of(dir.path), (std::vector<std::string>{"dump <b>&\"", "report.html"}))
        << "no temporary file left";
}

}  // namespace
