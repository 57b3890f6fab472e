// The report of a failed run from the error document quorlings-extract
// writes with --json-errors: a page of the failure alone, or the failures
// of a salvage over the report of its partial tape file. The documents are
// made here after the documented example: 40 pulses of 2040 cycles in the
// data of side-B file 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "extraction/record_files.h"
#include "inspect_support.h"
#include "support/scratch_dir.h"

namespace {

using json = nlohmann::json;

// Builds error documents as JSON, hands them to the inspector's report command and checks its exit
// status, its output and the HTML page it wrote. place and dropout_failure make the failed load,
// attempt wraps it in one try at a given order of the sides, and failed_run joins two tries into a
// whole document. Each test starts from such a document, edits the fields it is about and saves it
// with write_document before the command runs. Several expected strings repeat numbers from these
// builders, so a value changed here has to be changed in the tests too.
json place(int64_t pulse, double seconds, const char* time) {
    return {{"pulse", pulse}, {"seconds", seconds}, {"time", time}};
}

// The numbers agree with each other, and edits should keep them so: the load begins at pulse
// 191038, writes last at 225928 and stops at 569919, the last of 569920 pulses counted from 0.
// Time texts cut the seconds to tenths rather than rounding them, as 69.37 becomes 1:09.3.
json dropout_failure() {
    // Bin k counts pulses of 8k to 8k + 7 cycles, so 128 bins reach 1023. The 2040-cycle pulses
    // fall past them and are counted in longer instead: 2701 + 1260 + 40 makes the 4001 pulses
    // from 208006 to 212006, both ends included.
    std::vector<int64_t> counts(128, 0);
    counts[26] = 2701;  // 208 cycles
    counts[60] = 1260;  // 480 cycles
    // The stretch to record again starts with the load, 69.37 seconds rounded down to 1:09, and
    // ends one second after the last write, 82.06 rounded up to 1:23.
    return {
        {"file", 3},
        {"pulse_count", 569920},
        {"load_start", place(191038, 69.37, "1:09.3")},
        {"stop", place(569919, 194.12, "3:14.1")},
        {"cause",
         {{"kind", "tape ran out"}, {"motor_on", nullptr}, {"frames", 9561}, {"opcode", nullptr},
          {"address", nullptr}, {"restarts", json::array({place(225938, 81.06, "1:21.0")})},
          {"text", "the tape ran out (the loader went back to its start 1 time, right after its last write)"}}},
        {"addresses_written", 3784},
        {"last_address", "$DFFF"},
        {"last_write", place(225928, 81.06, "1:21.0")},
        {"loader_pc", "$1509"},
        {"classes", json::array({{{"peak", 208}, {"from", 200}, {"to", 223}, {"count", 431012}},
                                 {{"peak", 480}, {"from", 472}, {"to", 495}, {"count", 138833}}})},
        {"suspects", json::array({{{"first_pulse", 210006}, {"last_pulse", 210045}, {"count", 40},
                                   {"min_cycles", 2040}, {"max_cycles", 2040}, {"seconds", 75.22},
                                   {"time", "1:15.2"}, {"where", "in the stretch"}, {"remark", "a dropout?"},
                                   {"text", "pulses 210,006-210,045 (1:15.2): 40 pulses of 2,040 cycles, none "
                                            "expected above 495: a dropout?"}}})},
        {"suspects_total", 1},
        {"histogram", {{"first_pulse", 208006}, {"last_pulse", 212006}, {"centre_pulse", 210006},
                       {"bin_cycles", 8}, {"counts", counts}, {"longer", 40}}},
        {"rerecord", {{"from", "1:09"}, {"to", "1:23"}, {"from_seconds", 69.37}, {"to_seconds", 82.06},
                      {"from_pulse", 191038}, {"to_pulse", 225928}}},
    };
}

// side_b carries the failed load when the attempt got that far, and null when it failed earlier,
// at the boot. The block list is the same for each attempt: one copy of the boot header whose
// checksum fails, with header_copy and program_copy null.
json attempt(const char* sides, const char* message, const char* phase, json side_b) {
    return {{"sides", sides},
            {"side_a_path", "dump/side_a.tap"},
            {"side_b_path", "dump/side_b.tap"},
            {"message", message},
            {"phase", phase},
            {"boot_blocks",
             {{"copies", json::array({{{"number", 0}, {"kind", "first copy"}, {"start_pulse", 27136},
                                       {"end_pulse", 31156}, {"bytes", 202}, {"checksum_holds", false},
                                       {"content", "boot header"}}})},
              {"header_copy", nullptr},
              {"program_copy", nullptr}}},
            {"side_b", std::move(side_b)}};
}

// A run without --salvage that failed in both orders (status 2).
json failed_run() {
    // explained_attempt is an index into attempts, so 0 picks the one with side-B details.
    // Messages count files from 1 while the file field counts from 0: file 4 of 11 and file 3 are
    // the same one.
    return {{"schema", "quorlings-extract-errors"},
            {"version", 1},
            {"tool", "quorlings-extract"},
            {"inputs", {{"side_a", "dump/side_a.tap"}, {"side_b", "dump/side_b.tap"}, {"out_dir", "out"}}},
            {"salvage_requested", false},
            {"message", "side B: file 4 of 11 could not be read"},
            {"exit_status", 2},
            {"clock_hz", 985248},
            {"explained_attempt", 0},
            {"attempts", json::array({attempt("as given", "side B: file 4 of 11 could not be read", "side B",
                                              dropout_failure()),
                                      attempt("swapped", "side A: boot header not found", "boot header", nullptr)})},
            {"lines", json::array({"side B, file 3: the tape ran out"})},
            {"salvage", nullptr}};
}

std::string write_document(const scratch_dir& dir, const std::string& name, const json& document) {
    // The temporary stream closes at the end of this statement, so the document is complete on
    // disk before the caller passes its path on. An existing file of that name is replaced, which
    // lets a loop reuse one name.
    std::ofstream(dir / name) << document.dump(1);
    return dir / name;
}

// Both attempts failed, but just the first holds a side-B failure, and the output counts one
// failed load. The swapped attempt shows up through its message alone.
TEST(ErrorsReport, APageOfTheFailureAloneFromTheDocument) {
    scratch_dir dir;
    const std::string document = write_document(dir, "errors.json", failed_run());
    const command_result run = run_inspect({"report", "--errors", document, "-o", dir / "failure.html"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("1 failed load"), std::string::npos) << run.output;
    const std::string page = read_text(dir / "failure.html");
    for (const char* shown : {
             "Quorlings extraction failed",
             "Side-B file 3 (the 4th of 11) did not load",
             "side B: file 4 of 11 could not be read",
             "pulse 191,038 (1:09.3)",               // the load began
             "pulse 225,928 (1:21.0), at $DFFF",     // the last write
             "the tape ran out",
             "40 pulses of 2,040 cycles, none expected above 495: a dropout?",
             "<strong class=\"rerecord-from\">1:09</strong> to <strong class=\"rerecord-to\">1:23</strong>",
             "the attempt failed too: side A: boot header not found",
         }) {
        EXPECT_NE(page.find(shown), std::string::npos) << shown;
    }
    // The histogram against the classes: the two classes' bars and the
    // 40 long pulses in red.
    EXPECT_NE(page.find("class=\"bar\" x"), std::string::npos);
    EXPECT_NE(page.find("1024 cycles and more: 40 pulses"), std::string::npos);
    EXPECT_EQ(page.find("http"), std::string::npos) << "the page refers to nothing outside it";

    // The document given where DIR goes, told by its content.
    ASSERT_EQ(run_inspect({"report", document, "-o", dir / "same.html"}).status, 0);
    EXPECT_EQ(read_text(dir / "same.html"), page);
}

// With the first attempt replaced, neither attempt holds a side-B failure, so the page has to
// explain the boot from the block list. The null header_copy goes with the sentence that no whole
// copy has a checksum that holds.
TEST(ErrorsReport, AFailedBootShowsSideAsBlocks) {
    scratch_dir dir;
    json run = failed_run();
    run["message"] = "side A: boot header not found";
    run["attempts"][0] = attempt("as given", "side A: boot header not found", "boot header", nullptr);
    const command_result made =
        run_inspect({"report", write_document(dir, "errors.json", run), "-o", dir / "failure.html"});
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string page = read_text(dir / "failure.html");
    EXPECT_NE(page.find("Side A did not boot"), std::string::npos);
    EXPECT_NE(page.find("copy 0 (first copy, pulses 27,136–31,156): checksum fails, boot header"), std::string::npos);
    EXPECT_NE(page.find("No whole copy of the boot header has a checksum that holds"), std::string::npos);
}

// A salvage run over the sample, as if file 3 and file 7 were lost: the
// document names both, and the report of the partial tape file shows each.
TEST(ErrorsReport, ASalvageDocumentOverItsPartialTapeFile) {
    scratch_dir dir;
    std::vector<uint8_t> tape = read_whole_file(sample_extraction("") + "/quorlings_tape.bin");
    // Only the 8 magic bytes of the header change. The length after them stays right, because lost
    // records are blanked in place and the body keeps its size.
    std::copy(partial_tape_file_magic, partial_tape_file_magic + 8, tape.begin());
    json files = json::array();
    for (int j = 0; j < 11; ++j) {
        const bool lost = j == 3 || j == 7;
        // Records lie behind the 12-byte header and the machine_state, and the side-B pulse sits 4
        // bytes into each.
        uint8_t* record = tape.data() + 12 + sizeof(machine_state) + sizeof(file_capture) * static_cast<size_t>(j);
        int32_t pulse = 0;
        std::memcpy(&pulse, record + 4, 4);
        if (lost) {
            // The blanking wipes the pulse too, so -1 is written after it. Loaded files keep the
            // pulse read above, and the document gets the same value as the tape file in either
            // case.
            std::fill(record, record + sizeof(file_capture), uint8_t{0});
            pulse = -1;
            std::memcpy(record + 4, &pulse, 4);
        }
        json failure = nullptr;
        if (lost) {
            failure = dropout_failure();
            failure["file"] = j;
        }
        files.push_back({{"number", j}, {"loaded", !lost}, {"side_b_pulse", pulse}, {"failure", failure}});
    }
    {
        std::ofstream out(dir / "quorlings_tape.partial.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(tape.data()), static_cast<std::streamsize>(tape.size()));
    }
    std::filesystem::copy_file(sample_extraction("") + "/quorlings_loader.bin", dir / "quorlings_loader.bin");
    json run = failed_run();
    run["exit_status"] = 4;
    run["salvage_requested"] = true;
    // One attempt is left, the one that the salvage's attempt index 0 refers to; json::array keeps
    // it a list of one.
    run["attempts"] = json::array({run["attempts"][0]});
    run["salvage"] = {{"attempt", 0},
                      {"files_missing", {3, 7}},
                      {"files", files},
                      {"partial_file", dir / "quorlings_tape.partial.bin"},
                      {"loader_file", dir / "quorlings_loader.bin"}};
    const std::string document = write_document(dir, "errors.json", run);

    const command_result made = run_inspect({"report", dir.path, "--errors", document, "-o", dir / "report.html"});
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_NE(made.output.find("2 failed loads"), std::string::npos) << made.output;
    const std::string page = read_text(dir / "report.html");
    EXPECT_NE(page.find("Side-B file 3 (the 4th of 11) did not load"), std::string::npos);
    EXPECT_NE(page.find("Side-B file 7 (the 8th of 11) did not load"), std::string::npos);
    EXPECT_NE(page.find("Quorlings extraction report"), std::string::npos) << "the rest of the report follows";
    // The lane ends at last_write, 225928, and not at the stop pulse 569919, where the tape ran
    // out.
    EXPECT_NE(page.find("file 3 did not load; its load ran in pulses 191038–225928"), std::string::npos)
        << "the timeline's lane of file 3 spans its load to the last write";
}

// Each document is wrong in one way, so each message can be tied to one check. All must give
// status 2 and a single line.
TEST(ErrorsReport, DocumentsThatAreNoneGiveOneLine) {
    scratch_dir dir;
    json wrong_version = failed_run();
    wrong_version["version"] = 3;
    json no_attempts = failed_run();
    no_attempts.erase("attempts");
    json short_histogram = failed_run();
    short_histogram["attempts"][0]["side_b"]["histogram"]["counts"] = json::array({1, 2, 3});
    json bad_file = failed_run();
    bad_file["attempts"][0]["side_b"]["file"] = 11;
    json text_for_number = failed_run();
    text_for_number["attempts"][0]["side_b"]["pulse_count"] = "many";
    // Written by hand, since dumping a json value would give well-formed text.
    std::ofstream(dir / "broken.json") << "{\"schema\": ";
    const struct {
        std::string document;
        const char* message;
    } cases[] = {
        {write_document(dir, "summary.json", {{"schema", "quorlings-inspect-summary"}, {"version", 2}}),
         "not an error document of quorlings-extract"},
        {write_document(dir, "v3.json", wrong_version), "an error document of version 3; this inspector reads versions 1 and 2"},
        {write_document(dir, "no_attempts.json", no_attempts), "the error document lacks attempts"},
        {write_document(dir, "short.json", short_histogram), "histogram has not 128 bins"},
        {write_document(dir, "file.json", bad_file), "names no file 0-10"},
        {write_document(dir, "type.json", text_for_number), "a damaged error document"},
        {dir / "broken.json", "not a JSON document"},
    };
    for (const auto& c : cases) {
        const command_result run = run_inspect({"report", "--errors", c.document, "-o", dir / "page.html"});
        EXPECT_EQ(run.status, 2) << c.document << ": " << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.document << ": " << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }
    // One check after the loop covers all the cases, as each of them named the same output file.
    EXPECT_FALSE(std::filesystem::exists(dir / "page.html")) << "no page for a document it cannot read";
    const command_result neither = run_inspect({"report", "-o", dir / "page.html"});
    EXPECT_EQ(neither.status, 2);
    EXPECT_NE(neither.output.find("give DIR or --errors FILE.json"), std::string::npos) << neither.output;
}

// Values no extractor writes, but a hand-edited or damaged document may
// hold, still give a page (or one line), never a crash.
TEST(ErrorsReport, OutlandishValuesStillGiveAPage) {
    scratch_dir dir;
    // Each edit spoils one field of the side-B failure: a time far beyond an integer's range,
    // pulses before the tape's start or past its end, a negative count, a stretch that ends before
    // it begins, no classes, no pulses.
    const std::vector<std::function<void(json&)>> edits = {
        [](json& b) { b["load_start"]["seconds"] = 1e300; },
        [](json& b) { b["stop"]["pulse"] = -5; },
        [](json& b) { b["last_write"]["pulse"] = int64_t{1} << 60; },
        [](json& b) { b["suspects"][0]["first_pulse"] = -1000000; },
        [](json& b) { b["histogram"]["counts"][3] = -7; },
        [](json& b) { b["rerecord"]["to_seconds"] = -1; },
        [](json& b) { b["classes"] = json::array(); },
        [](json& b) { b["pulse_count"] = 0; },
    };
    for (size_t k = 0; k < edits.size(); ++k) {
        // A new document each time keeps the edits from adding up.
        json run = failed_run();
        edits[k](run["attempts"][0]["side_b"]);
        // Each edit has a page name of its own, so a page left by an earlier one cannot pass for
        // it.
        const std::string page = dir / ("page" + std::to_string(k) + ".html");
        const command_result made = run_inspect(
            {"report", "--errors", write_document(dir, "odd.json", run), "--tap", sample_path("side_a.tap"),
             sample_path("side_b.tap"), "-o", page});
        EXPECT_EQ(made.status, 0) << k << ": " << made.output;
        EXPECT_NE(read_text(page).find("</html>"), std::string::npos) << k;
    }
}

}  // namespace
