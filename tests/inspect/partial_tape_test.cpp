// The partial tape file of a salvage that lost files, through every
// subcommand that reads the tape file: summary and report mark the missing
// files, export writes what loaded, diff compares what both have. The
// partial file is made here from the sample's clean extraction the way the
// salvage writes one: the lost file's record blank but for side_b_pulse -1,
// under the partial magic and name.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "extraction/record_files.h"
#include "sample/master/tap_format.h"
#include "inspect_support.h"
#include "support/rom_damage.h"
#include "support/scratch_dir.h"
#include "tape/tape.h"

namespace {

using json = nlohmann::json;

constexpr size_t first_record = 12 + sizeof(machine_state);

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The clean extraction's tape file with the records of the given files
// marked missing, under the partial magic.
std::vector<uint8_t> partial_bytes(std::initializer_list<int> missing) {
    std::vector<uint8_t> bytes = read_whole_file(sample_extraction("") + "/quorlings_tape.bin");
    std::memcpy(bytes.data(), partial_tape_file_magic, sizeof partial_tape_file_magic);
    for (int j : missing) {
        uint8_t* record = bytes.data() + first_record + sizeof(file_capture) * static_cast<size_t>(j);
        std::memset(record, 0, sizeof(file_capture));
        const int32_t mark = -1;
        std::memcpy(record + offsetof(file_capture, side_b_pulse), &mark, sizeof mark);
    }
    return bytes;
}

// A directory as a salvage leaves it: the partial tape file and the loader file.
void make_partial_extraction(const scratch_dir& dir, std::initializer_list<int> missing) {
    write_bytes(dir / "quorlings_tape.partial.bin", partial_bytes(missing));
    std::filesystem::copy_file(sample_extraction("") + "/quorlings_loader.bin", dir / "quorlings_loader.bin");
}

json summary_json(const std::string& dir) {
    const command_result run = run_inspect({"summary", "--json", dir});
    EXPECT_EQ(run.status, 0) << run.output;
    return run.status == 0 ? json::parse(run.output) : json::object();
}

TEST(PartialTape, SummaryMarksTheMissingFilesAndKeepsTheOthers) {
    scratch_dir dir;
    make_partial_extraction(dir, {4, 7});
    const json clean = summary_json(sample_extraction(""));
    const json partial = summary_json(dir.path);
    EXPECT_EQ(clean["complete"], true);
    EXPECT_EQ(clean["missing_files"], json::array());
    EXPECT_EQ(partial["complete"], false);
    EXPECT_EQ(partial["missing_files"], json({4, 7}));
    EXPECT_EQ(partial["base"], clean["base"]);
    for (int j = 0; j < 11; ++j) {
        const json& f = partial["files"][j];
        if (j == 4 || j == 7) {
            EXPECT_EQ(f["missing"], true) << j;
            EXPECT_TRUE(f["side_b_pulse"].is_null()) << j;
            EXPECT_TRUE(f["length_pulses"].is_null()) << j;
            EXPECT_EQ(f["addresses_recorded"], 0) << j;
        } else if (j == 3 || j == 6) {
            EXPECT_TRUE(f["length_pulses"].is_null()) << "file " << j << " runs up to a file that is missing";
            EXPECT_EQ(f["ranges"], clean["files"][j]["ranges"]) << j;
        } else {
            EXPECT_EQ(f, clean["files"][j]) << j;
        }
    }

    const command_result text = run_inspect({"summary", dir.path});
    EXPECT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find("partial: files 4 and 7 did not load"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("file 4: missing"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("file 5: from side-B pulse 293522"), std::string::npos) << text.output;
}

TEST(PartialTape, ADirectoryGivesTheCompleteFileFirstAndThePartialOneReadsByItsPath) {
    scratch_dir both;
    make_partial_extraction(both, {4});
    std::filesystem::copy_file(sample_extraction("") + "/quorlings_tape.bin", both / "quorlings_tape.bin");
    EXPECT_EQ(summary_json(both.path)["complete"], true);
    const std::string partial = both / "quorlings_tape.partial.bin";
    const command_result lost = run_inspect({"disasm", partial, "--file", "4", "E000"});
    EXPECT_EQ(lost.status, 2) << lost.output;
    EXPECT_NE(lost.output.find("file 4 did not load"), std::string::npos) << lost.output;
    EXPECT_EQ(run_inspect({"disasm", partial, "--file", "5", "8800"}).output,
              run_inspect({"disasm", both.path, "--file", "5", "8800"}).output);
}

TEST(PartialTape, DamagedMarksAreRefused) {
    struct fault {
        const char* what;
        const char* name;
        std::function<void(std::vector<uint8_t>&)> spoil;
        const char* message;
    };
    const size_t record_4 = first_record + sizeof(file_capture) * 4;
    const fault faults[] = {
        {"a missing file with a write count", "quorlings_tape.partial.bin",
         [&](auto& b) { b[record_4] = 1; }, "damaged: the record of file 4 cannot be a capture"},
        {"a missing file with a value left", "quorlings_tape.partial.bin",
         [&](auto& b) { b[record_4 + offsetof(file_capture, color_before) + 5] = 3; },
         "damaged: the record of file 4 cannot be a capture"},
        {"a pulse of -2", "quorlings_tape.partial.bin", [&](auto& b) { b[record_4 + 4] = 0xFE; },
         "damaged: file 4 begins at side-B pulse -2, before the start of side B"},
        {"the missing mark in a complete file", "quorlings_tape.bin",
         [&](auto& b) { std::memcpy(b.data(), tape_file_magic, 8); },
         "damaged: file 4 begins at side-B pulse -1, before the start of side B"},
        // The lost file's mark replaced by a start after file 3's, nothing
        // else written: every file would read as loaded.
        {"a lost file given a start pulse", "quorlings_tape.partial.bin",
         [&](auto& b) {
             int32_t pulse = 0;
             std::memcpy(&pulse, b.data() + record_4 - sizeof(file_capture) + 4, sizeof pulse);
             ++pulse;
             std::memcpy(b.data() + record_4 + 4, &pulse, sizeof pulse);
         },
         "damaged: a partial tape file in which no file is lost"},
        {"a partial file cut short", "quorlings_tape.partial.bin", [](auto& b) { b.resize(1000); },
         "too short: 1000 bytes, a partial tape file has 885076"},
    };
    for (const fault& f : faults) {
        scratch_dir dir;
        std::vector<uint8_t> bytes = partial_bytes({4});
        f.spoil(bytes);
        write_bytes(dir / f.name, bytes);
        std::filesystem::copy_file(sample_extraction("") + "/quorlings_loader.bin", dir / "quorlings_loader.bin");
        const command_result run = run_inspect({"summary", dir.path});
        EXPECT_EQ(run.status, 2) << f.what << ": " << run.output;
        EXPECT_NE(run.output.find(f.message), std::string::npos) << f.what << ": " << run.output;
    }
}

TEST(PartialTape, ExportWritesWhatLoadedAndTheIndexNamesTheRest) {
    scratch_dir dir, clean_dest, partial_dest;
    make_partial_extraction(dir, {4});
    ASSERT_EQ(run_inspect({"export", sample_extraction(""), clean_dest.path}).status, 0);
    const command_result run = run_inspect({"export", dir.path, partial_dest.path});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("file 4: missing"), std::string::npos) << run.output;

    std::vector<std::string> expected;
    for (const std::string& name : entries_of(clean_dest.path)) {
        if (name.rfind("file_04", 0) != 0) expected.push_back(name);
    }
    EXPECT_EQ(entries_of(partial_dest.path), expected);
    for (const char* name : {"file_05.ram", "file_05_8800.prg", "base.ram"}) {
        EXPECT_EQ(read_whole_file(partial_dest / name), read_whole_file(clean_dest / name)) << name;
    }
    const json index = json::parse(read_text(partial_dest / "index.json"));
    EXPECT_EQ(index["missing_files"], json({4}));
    EXPECT_EQ(json::parse(read_text(clean_dest / "index.json"))["missing_files"], json::array());
}

TEST(PartialTape, DiffComparesWhatBothHaveAndNamesWhatOneLacks) {
    scratch_dir lost_4, lost_4_and_9;
    make_partial_extraction(lost_4, {4});
    make_partial_extraction(lost_4_and_9, {4, 9});

    const command_result one_lacks = run_inspect({"diff", sample_extraction(""), lost_4.path});
    EXPECT_EQ(one_lacks.status, 1) << one_lacks.output;
    EXPECT_NE(one_lacks.output.find("file 4: missing in B, loaded in A"), std::string::npos) << one_lacks.output;
    EXPECT_NE(one_lacks.output.find("contents differ (1 content, 0 timing"), std::string::npos) << one_lacks.output;

    const command_result both_lack = run_inspect({"diff", lost_4_and_9.path, lost_4.path});
    EXPECT_EQ(both_lack.status, 1) << both_lack.output;
    EXPECT_NE(both_lack.output.find("file 4: missing in A and in B"), std::string::npos) << both_lack.output;
    EXPECT_NE(both_lack.output.find("file 9: missing in A, loaded in B"), std::string::npos) << both_lack.output;
    EXPECT_NE(both_lack.output.find("contents differ (1 content"), std::string::npos) << both_lack.output;

    const command_result same = run_inspect({"diff", "--strict", lost_4.path, lost_4.path});
    EXPECT_EQ(same.status, 0) << same.output;
}

// Without the error document the report takes what the partial file tells:
// the lost file's load began after the previous file's start, and the
// salvage went on with the next file from its last write; the side-B image
// shows what lies after that write.
TEST(PartialTape, ReportShowsTheMissingFileAndWhereToLook) {
    scratch_dir dir;
    make_partial_extraction(dir, {4});
    // A dropout in file 4's data. The partial file tells that file 4 lies
    // between file 3 and file 5 (from 293522 in the fixture), not where its
    // load stopped: the page gives that whole stretch, from file 3's end.
    pulse_vector pulses = sample_pulses("side_b.tap");
    std::fill(pulses.begin() + 260000, pulses.begin() + 260040, 2040u);
    write_bytes(dir / "dropout_b.tap", tap_image_v1(pulses));

    const command_result run = run_inspect({"report", dir.path, "--tap", sample_path("side_a.tap"),
                                            dir / "dropout_b.tap", "-o", dir / "report.html"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("1 failed load"), std::string::npos) << run.output;
    const std::string page = read_text(dir / "report.html");
    EXPECT_NE(page.find("Side-B file 4 (the 5th of 11) did not load"), std::string::npos);
    EXPECT_NE(page.find("<tr class=\"missing\">"), std::string::npos) << "the file table marks it";
    EXPECT_NE(page.find("rect class=\"span missing\""), std::string::npos) << "the timeline marks it";
    EXPECT_NE(page.find("<li>pulses 260,000–260,039 (1:25.7): 40 pulses of 2,040 cycles</li>"),
              std::string::npos);
    // From file 3's end (its trailer at 1:14.6) to file 5's start (1:37.0).
    EXPECT_NE(page.find("from <strong class=\"rerecord-from\">1:14</strong> (the end of the file before) to "
                        "<strong class=\"rerecord-to\">1:37</strong> (the next file's start)"),
              std::string::npos);

    // The clean side B: every pulse there fits a class.
    ASSERT_EQ(run_inspect({"report", dir.path, "--tap", sample_path("side_a.tap"), sample_path("side_b.tap"),
                           "-o", dir / "clean.html"})
                  .status,
              0);
    EXPECT_NE(read_text(dir / "clean.html").find("Every pulse of the stretch fits"), std::string::npos);
}

// The real thing: the extractor's salvage of a side B with a dropout in
// file 4's data, and its error document, through the inspector.
TEST(PartialTape, ARealSalvageReadsLikeTheMadeOne) {
    scratch_dir dir;
    pulse_vector pulses = sample_pulses("side_b.tap");
    std::fill(pulses.begin() + 260000, pulses.begin() + 260040, 2040u);
    write_bytes(dir / "side_b.tap", tap_image_v1(pulses));
    const command_result salvage = run_command(shell_words(
        {QUORLINGS_TOOL_PATH, "--salvage", "--json-errors", dir / "errors.json", sample_path("side_a.tap"),
         dir / "side_b.tap", dir.path}));
    ASSERT_EQ(salvage.status, 4) << salvage.output;
    ASSERT_TRUE(std::filesystem::exists(dir / "quorlings_tape.partial.bin")) << salvage.output;

    const json summary = summary_json(dir.path);
    EXPECT_EQ(summary["missing_files"], json({4}));
    EXPECT_EQ(summary["files"][5]["ranges"], summary_json(sample_extraction(""))["files"][5]["ranges"]);

    const command_result diff = run_inspect({"diff", sample_extraction(""), dir.path});
    EXPECT_EQ(diff.status, 1) << diff.output;
    EXPECT_NE(diff.output.find("file 4: missing in B, loaded in A"), std::string::npos) << diff.output;
    EXPECT_NE(diff.output.find("contents differ (1 content,"), std::string::npos)
        << "every other file loaded as in the clean dump:\n" << diff.output;

    const command_result report = run_inspect({"report", dir.path, "--errors", dir / "errors.json", "--tap",
                                               sample_path("side_a.tap"), dir / "side_b.tap", "-o",
                                               dir / "report.html"});
    ASSERT_EQ(report.status, 0) << report.output;
    const std::string page = read_text(dir / "report.html");
    EXPECT_NE(page.find("Side-B file 4 (the 5th of 11) did not load"), std::string::npos);
    EXPECT_NE(page.find("40 pulses of 2,040 cycles"), std::string::npos);
}

// A side B mended from a spare: summary and report say which file came
// from which dump, from the document the extractor writes beside the
// mended side B.
TEST(MendedSideB, SummaryAndReportMarkTheFilesTakenFromASpare) {
    scratch_dir dir;
    pulse_vector pulses = sample_pulses("side_b.tap");
    std::fill(pulses.begin() + 260000, pulses.begin() + 260040, 2040u);
    write_bytes(dir / "side_b.tap", tap_image_v1(pulses));
    const std::string spare = sample_path("worn/side_b.tap");
    const command_result run = run_command(shell_words(
        {QUORLINGS_TOOL_PATH, sample_path("side_a.tap"), dir / "side_b.tap", dir.path, "--spare", spare}));
    ASSERT_EQ(run.status, 0) << run.output;

    const json summary = summary_json(dir.path);
    ASSERT_TRUE(summary["mended"].is_object()) << summary.dump(1);
    EXPECT_EQ(summary["mended"]["files"].size(), 1u);
    EXPECT_EQ(summary["files"][4]["mended_from"]["path"], spare);
    EXPECT_TRUE(summary["files"][5]["mended_from"].is_null());
    const command_result text = run_inspect({"summary", dir.path});
    EXPECT_NE(text.output.find("  mended: pulses "), std::string::npos) << text.output;

    ASSERT_EQ(run_inspect({"report", dir.path, "--tap", sample_path("side_a.tap"), dir / "side_b.mended.tap", "-o",
                           dir / "report.html"})
                  .status,
              0);
    const std::string page = read_text(dir / "report.html");
    EXPECT_NE(page.find("<tr class=\"mended\">"), std::string::npos) << "the file table marks it";
    EXPECT_NE(page.find("rect class=\"span mended\""), std::string::npos) << "the timeline marks it";
    EXPECT_NE(page.find(" · mended: pulses "), std::string::npos);
}

// Side A's boot file taken from a side-A spare: summary and report say
// from which dump, from the document the extractor writes beside the
// mended side A.
TEST(MendedSideA, SummaryAndReportSayWhereTheBootFileCameFrom) {
    scratch_dir dir;
    pulse_vector pulses = sample_pulses("side_a.tap");
    rom_block copies[4];
    ASSERT_EQ(decode_rom_blocks(pulses.data(), static_cast<int32_t>(pulses.size()), copies, 4), 4);
    damage_rom_byte(pulses, copies[2].start_pulse, 9 + 14, rom_damage::broken_frame);
    damage_rom_byte(pulses, copies[3].start_pulse, 9 + 14, rom_damage::misread_bit);
    write_bytes(dir / "side_a.tap", tap_image_v1(pulses));
    const std::string spare = sample_path("side_a.tap");
    const command_result run = run_command(shell_words(
        {QUORLINGS_TOOL_PATH, dir / "side_a.tap", sample_path("side_b.tap"), dir.path, "--spare", spare}));
    ASSERT_EQ(run.status, 0) << run.output;

    const json summary = summary_json(dir.path);
    ASSERT_TRUE(summary["mended_side_a"].is_object()) << summary.dump(1);
    EXPECT_EQ(summary["mended_side_a"]["path"], spare);
    EXPECT_EQ(summary["mended_side_a"]["boot_block_lost"], "program");
    EXPECT_TRUE(summary["mended"].is_null()) << "side B was not mended";
    const command_result text = run_inspect({"summary", dir.path});
    EXPECT_NE(text.output.find("side A mended: the boot file from pulses 0-47474 of " + spare), std::string::npos)
        << text.output;

    ASSERT_EQ(run_inspect({"report", dir.path, "--tap", dir / "side_a.mended.tap", sample_path("side_b.tap"), "-o",
                           dir / "report.html"})
                  .status,
              0);
    const std::string page = read_text(dir / "report.html");
    EXPECT_NE(page.find("<dt>Boot file</dt><dd class=\"mended\">mended: pulses 0–47474 of "), std::string::npos);
}

// A partial extraction's report given further dumps of side B: each lost
// file names the dumps the loader loads it from (and tells to give them to
// the extractor rather than to record the tape again), or where each was
// damaged too, and a dump that cannot help is named with the reason.
TEST(PartialTape, ReportWithSparesNamesTheDumpsThatHoldEachLostFile) {
    scratch_dir dir;
    make_partial_extraction(dir, {3, 8});
    pulse_vector pulses = sample_pulses("side_b.tap");
    std::fill(pulses.begin() + 200000, pulses.begin() + 200040, 2040u);  // inside file 3
    write_bytes(dir / "spare.tap", tap_image_v1(pulses));
    const command_result run =
        run_inspect({"report", dir.path, "--tap", sample_path("side_a.tap"), sample_path("side_b.tap"), "--spare",
                     dir / "spare.tap", "--spare", sample_path("side_a.tap"), "-o", dir / "report.html"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string page = read_text(dir / "report.html");
    for (const std::string& text : {
             "missing: its load failed and nothing of it was kept · a sound copy on " + dir / "spare.tap",
             "A sound copy of this file is on " + dir / "spare.tap" +
                 " (its pulses 434,192–452,665): quorlings-extract takes it from there with --spare",
             "No spare loads this file whole; damaged on " + dir / "spare.tap" + " at 1:06.2.",
             "Spare " + sample_path("side_a.tap") + " not used: a dump of side A",
             "Run <code>quorlings-extract</code> again with <code>--spare " + dir / "spare.tap" + "</code>",
             std::string(">take from spare.tap</text>"),  // file 8's stretch on the side-B strip
             "; a sound copy on " + dir / "spare.tap" + "</title>",  // and its lane on the side-B timeline
             std::string(">record again</text>"),         // file 3's: no dump holds it sound
         }) {
        EXPECT_NE(page.find(text), std::string::npos) << text;
    }

    const command_result without_dir =
        run_inspect({"report", "--errors", dir / "none.json", "--spare", dir / "spare.tap", "-o", dir / "r.html"});
    EXPECT_NE(without_dir.status, 0);
    EXPECT_NE(without_dir.output.find("--spare needs the extraction's directory"), std::string::npos)
        << without_dir.output;
}

}  // namespace
