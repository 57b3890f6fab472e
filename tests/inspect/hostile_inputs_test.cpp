// The inspector on records with valid headers and hostile bodies, and on odd
// paths: pipes, symbolic links, special files, names that are not UTF-8, and
// destinations that cannot be written or hold other files. Each row starts
// from the sample's extraction, spoils what it needs, runs the inspector as a
// user would and says what the user must get: a clear message and status,
// or a correct result, and never a crash, a hang or a half-written result.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "extraction/record_files.h"
#include "inspect_support.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Offset in the tape file of a field of file j's record.
size_t record_field(int j, size_t field) {
    return record_file_header_size + offsetof(tape_capture, files) + sizeof(file_capture) * static_cast<size_t>(j) +
           field;
}

void set_side_b_pulse(std::vector<uint8_t>& tape, int j, int32_t pulse) {
    std::memcpy(tape.data() + record_field(j, offsetof(file_capture, side_b_pulse)), &pulse, sizeof pulse);
}

int32_t side_b_pulse_of(const std::vector<uint8_t>& tape, int j) {
    int32_t pulse = 0;
    std::memcpy(&pulse, tape.data() + record_field(j, offsetof(file_capture, side_b_pulse)), sizeof pulse);
    return pulse;
}

// File 0's record replaced by the given ascending addresses (values zero).
void set_addresses(std::vector<uint8_t>& tape, const std::vector<uint16_t>& addresses) {
    const uint32_t count = static_cast<uint32_t>(addresses.size());
    std::memcpy(tape.data() + record_field(0, offsetof(file_capture, write_count)), &count, sizeof count);
    std::memcpy(tape.data() + record_field(0, offsetof(file_capture, addresses)), addresses.data(),
                addresses.size() * sizeof(uint16_t));
}

std::vector<uint16_t> every_nth_address(uint32_t step, uint32_t count) {
    std::vector<uint16_t> addresses;
    for (uint32_t i = 0; i < count; ++i) addresses.push_back(static_cast<uint16_t>(i * step));
    return addresses;
}

// The script run by the named shell with the arguments as $0, $1, ...
std::string in_shell(const char* shell, const std::string& script, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {shell, "-c", script});
    return shell_words(arguments);
}

// Where a row runs: its extraction directory and a scratch place for what
// it writes.
struct place {
    std::string records;  // the spoilt extraction
    const scratch_dir& work;
};

struct hostile_case {
    const char* what;
    std::function<void(std::vector<uint8_t>& tape, std::vector<uint8_t>& loader)> spoil;
    std::function<std::string(const place&)> command;  // may prepare files first
    int status;
    const char* shows;            // in the output
    const char* never = nullptr;  // not in the output
    std::function<void(const place&, const std::string& output)> then = nullptr;
};

std::string inspect(std::vector<std::string> words) {
    words.insert(words.begin(), QUORLINGS_INSPECT_PATH);
    return shell_words(words);
}

// Every file in dest is listed by its index.json, which lists nothing else.
void expect_only_listed_files(const std::string& dest) {
    const nlohmann::json index = nlohmann::json::parse(read_text(dest + "/index.json"), nullptr, false);
    ASSERT_TRUE(index.is_object()) << dest;
    std::vector<std::string> listed = {"index.json"};
    for (const auto& entry : index["files"]) listed.push_back(entry["name"]);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(entries_of(dest), listed);
}

TEST(HostileInputs, EachGetsAClearMessageOrACorrectResult) {
    const std::string sample = sample_extraction("");
    const std::vector<uint8_t> sample_tape = read_whole_file(sample + "/quorlings_tape.bin");
    const std::vector<uint8_t> sample_loader = read_whole_file(sample + "/quorlings_loader.bin");
    ASSERT_EQ(sample_tape.size(), tape_file_size);
    const std::string side_a = sample_path("side_a.tap");
    const std::string side_b = sample_path("side_b.tap");
    const size_t display_control = record_file_header_size + offsetof(machine_state, vic_regs) + 0x11;

    const hostile_case cases[] = {
        // A side-B start must never index a pulse list.
        {"lowest start", [](auto& t, auto&) { set_side_b_pulse(t, 1, INT32_MIN); },
         [&](const place& p) { return inspect({"summary", "--side-b", side_b, p.records}); }, 2,
         "damaged: file 1 begins at side-B pulse -2147483648, before the start of side B"},
        {"start -1 in the report", [](auto& t, auto&) { set_side_b_pulse(t, 0, -1); },
         [&](const place& p) {
             return inspect({"report", p.records, "--tap", side_a, side_b, "-o", p.work / "r.html"});
         },
         2, "damaged: file 0 begins at side-B pulse -1"},
        {"start at the previous file's", [](auto& t, auto&) { set_side_b_pulse(t, 5, side_b_pulse_of(t, 4)); },
         [&](const place& p) { return inspect({"summary", p.records}); }, 2,
         "damaged: file 5 begins at side-B pulse 225896, not after file 4 (pulse 225896)"},
        {"start beyond the side-B image", [](auto& t, auto&) { set_side_b_pulse(t, 10, 100000000); },
         [&](const place& p) { return inspect({"summary", "--json", "--side-b", side_b, p.records}); }, 0,
         "\"side_b_pulse\": 100000000", nullptr,
         [](const place&, const std::string& output) {
             const nlohmann::json summary = nlohmann::json::parse(output, nullptr, false);
             ASSERT_TRUE(summary.is_object()) << output;
             for (int j : {9, 10}) {
                 EXPECT_TRUE(summary["files"][j]["length_pulses"].is_null()) << j;
                 EXPECT_TRUE(summary["files"][j]["length_seconds"].is_null()) << j;
             }
             EXPECT_EQ(summary["files"][8]["length_pulses"], 18474);
         }},

        // The display off shows the border alone: no character ROM was read.
        {"display off", [&](auto&, auto& l) { l[display_control] &= static_cast<uint8_t>(~0x10); },
         [&](const place& p) { return inspect({"export", p.records, p.work / "out"}); }, 0, "index.json",
         "own font"},

        {"endless character image",
         nullptr,
         [&](const place& p) {
             return "timeout 60 " + inspect({"screen", "--chargen", "/dev/zero", p.records, p.work / "s.png"});
         },
         2, "/dev/zero: a character image has 4096 bytes, this file is longer"},

        // JSON text is UTF-8 whatever bytes the path holds.
        {"summary of a path that is not UTF-8", nullptr,
         [&](const place& p) {
             const std::string odd = p.work / "odd\xff";
             fs::create_directory(odd);
             fs::copy(p.records, odd, fs::copy_options::recursive);
             return inspect({"summary", "--json", odd});
         },
         0, "\"source\": \"", nullptr,
         [](const place&, const std::string& output) {
             EXPECT_TRUE(nlohmann::json::parse(output, nullptr, false).is_object()) << output;
         }},
        {"TAP analysis of a path that is not UTF-8", nullptr,
         [&](const place& p) {
             fs::copy_file(side_a, p.work / "side\xfe.tap");
             return inspect({"tap", "--json", p.work / "side\xfe.tap"});
         },
         0, "\"pulses\": 170765", nullptr,
         [](const place&, const std::string& output) {
             EXPECT_TRUE(nlohmann::json::parse(output, nullptr, false).is_object()) << output;
         }},

        // A failed export leaves DEST as it was. A PRG of the whole address
        // space is one more byte than the file size allowed here.
        {"export that cannot write a file",
         [](auto& t, auto&) { set_addresses(t, every_nth_address(255, 258)); },
         [&](const place& p) {
             return in_shell("sh", "trap \"\" XFSZ; exec prlimit --fsize=65536 \"$0\" export \"$1\" \"$2\"",
                            {QUORLINGS_INSPECT_PATH, p.records, p.work / "out"});
         },
         2, "out/file_00_0000.prg: File too large (nothing was written)", nullptr,
         [](const place& p, const std::string&) {
             EXPECT_EQ(entries_of(p.work.path), std::vector<std::string>{}) << "nothing half-written";
         }},
        {"export into a DEST holding other files", nullptr,
         [&](const place& p) {
             fs::create_directories(p.work / "out/screen.png");
             return inspect({"export", p.records, p.work / "out"});
         },
         2, "holds screen.png, which no earlier export listed", nullptr,
         [](const place& p, const std::string&) {
             EXPECT_EQ(entries_of(p.work / "out"), std::vector<std::string>{"screen.png"});
             EXPECT_EQ(entries_of(p.work.path), std::vector<std::string>{"out"});
         }},

        // An earlier export is replaced whole, and only when asked.
        {"export over an earlier one", nullptr,
         [&](const place& p) {
             std::vector<uint8_t> other = sample_tape;
             set_addresses(other, every_nth_address(300, 200));
             write_bytes(p.work / "other_tape.bin", other);
             fs::copy_file(p.records + "/quorlings_loader.bin", p.work / "quorlings_loader.bin");
             fs::rename(p.work / "other_tape.bin", p.work / "quorlings_tape.bin");
             EXPECT_EQ(run_command(inspect({"export", p.work.path, p.work / "out"})).status, 0);
             return "{ " + inspect({"export", p.records, p.work / "out"}) + " ; " +
                    inspect({"export", "--replace", p.records, p.work / "out"}) + " ; }";
         },
         0, "holds an earlier export; give --replace to replace it", nullptr,
         [](const place& p, const std::string&) {
             expect_only_listed_files(p.work / "out");
             EXPECT_TRUE(fs::exists(p.work / "out/file_00_2000.prg"));
             EXPECT_FALSE(fs::exists(p.work / "out/file_00_012c.prg")) << "a PRG of the earlier export";
         }},

        // Inputs are read without seeking, so pipes serve.
        {"TAP through a pipe", nullptr,
         [&](const place&) { return in_shell("bash", "exec \"$0\" tap <(cat \"$1\")", {QUORLINGS_INSPECT_PATH, side_a}); },
         0, "170765 pulses"},
        {"records and character image through pipes", nullptr,
         [&](const place& p) {
             return in_shell("bash", 
                 "\"$0\" disasm <(cat \"$1/quorlings_tape.bin\") --base 2000 2001 && "
                 "exec \"$0\" screen --chargen <(head -c 4096 /dev/zero) <(cat \"$1/quorlings_loader.bin\") \"$2\"",
                 {QUORLINGS_INSPECT_PATH, p.records, p.work / "s.png"});
         },
         0, "s.png: 384x272"},
        // Output through a symbolic link goes where the link points.
        {"report onto a symbolic link", nullptr,
         [&](const place& p) {
             fs::create_symlink("page.html", p.work / "link.html");
             return inspect({"report", p.records, "-o", p.work / "link.html"});
         },
         0, "link.html: ", nullptr,
         [](const place& p, const std::string&) {
             EXPECT_TRUE(fs::is_symlink(p.work / "link.html"));
             EXPECT_NE(read_text(p.work / "page.html").find("<html"), std::string::npos);
         }},

        // Single addresses close together make one PRG, not thousands.
        {"24000 single addresses", [](auto& t, auto&) { set_addresses(t, every_nth_address(2, 24000)); },
         [&](const place& p) { return inspect({"export", p.records, p.work / "out"}); }, 0,
         "file_00_0000.prg  48001 bytes  $0000-$BB7E  (24000 recorded ranges)", nullptr,
         [](const place& p, const std::string&) {
             expect_only_listed_files(p.work / "out");
             const nlohmann::json index = nlohmann::json::parse(read_text(p.work / "out/index.json"));
             for (const auto& entry : index["files"]) {
                 if (entry["name"] == "file_00_0000.prg") {
                     EXPECT_EQ(entry["ranges"].size(), 24000u);
                     EXPECT_EQ(entry["ranges"][1], "$0002");
                 }
             }
             EXPECT_LT(entries_of(p.work / "out").size(), 60u);
         }},
    };

    for (const hostile_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir records;
        scratch_dir work;
        std::vector<uint8_t> tape = sample_tape;
        std::vector<uint8_t> loader = sample_loader;
        if (c.spoil) c.spoil(tape, loader);
        write_bytes(records / "quorlings_tape.bin", tape);
        write_bytes(records / "quorlings_loader.bin", loader);
        const place where{records.path, work};
        const std::string command = c.command(where);
        const command_result run = run_command(command);
        EXPECT_EQ(run.status, c.status) << command << "\n" << run.output;
        EXPECT_NE(run.output.find(c.shows), std::string::npos) << command << "\n" << run.output;
        if (c.never != nullptr) {
            EXPECT_EQ(run.output.find(c.never), std::string::npos) << command << "\n" << run.output;
        }
        if (c.then) c.then(where, run.output);
    }
}

}  // namespace
