/*
 * Condenses a tape capture and a loader snapshot into one ordered JSON document and prints that
 * same document as terminal text. summarise creates it, add_mended may then attach where mended
 * parts came from, and print_summary_text reads nothing but the JSON. A key renamed or retyped on
 * the writing side therefore has to change in the printer too. Mended facts come from side
 * documents in the extraction's directory, and their absence is stored as null. The remaining
 * functions turn registers, register changes and lists into the short strings that the JSON or the
 * text carries.
 */
#include "inspect/summary.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "inspect/records.h"
#include "inspect/screen.h"
#include "platform/files.h"
#include "tape/tape.h"
#include "quorlings_version.h"

namespace {


// Keeps the registers as plain numbers and adds the decoded flags as text; registers_line reads
// these keys back and does the hex formatting.
nlohmann::ordered_json registers(uint8_t a, uint8_t x, uint8_t y, uint8_t p, uint8_t sp) {
    return {{"a", a}, {"x", x}, {"y", y}, {"p", p}, {"sp", sp}, {"flags", status_text(p)}};
}

// Appends the addresses of differing registers in ascending order. It compares the timers' latches
// and not their running counts, and leaves out registers 8 to $B.
void compare_cia(const cia_state& before, const cia_state& after, uint32_t base,
                 std::vector<std::string>& changed) {
    const auto check = [&](bool differs, uint32_t reg) {
        if (differs) changed.push_back(hex_address(base + reg));
    };
    check(before.pra != after.pra, 0x0);
    check(before.prb != after.prb, 0x1);
    check(before.ddra != after.ddra, 0x2);
    check(before.ddrb != after.ddrb, 0x3);
    // One 16-bit latch covers two registers, so its halves are tested apart: for CIA 1, $4025
    // becoming $4125 lists $DC05 and not $DC04.
    check((before.latch_a & 0xFF) != (after.latch_a & 0xFF), 0x4);
    check((before.latch_a >> 8) != (after.latch_a >> 8), 0x5);
    check((before.latch_b & 0xFF) != (after.latch_b & 0xFF), 0x6);
    check((before.latch_b >> 8) != (after.latch_b >> 8), 0x7);
    check(before.sdr != after.sdr, 0xC);
    check(before.icr_mask != after.icr_mask, 0xD);
    check(before.cra != after.cra, 0xE);
    check(before.crb != after.crb, 0xF);
}

}  // namespace

// Shows a set flag as a capital and a clear one in lower case, by adding 32 to the ASCII letter.
// The bit without a name stays a dash whatever its value. $24 gives nv-bdIzc.
std::string status_text(uint8_t p) {
    const char* names = "NV-BDIZC";
    std::string text;
    for (int bit = 7; bit >= 0; --bit) {
        const char name = names[7 - bit];
        text += name == '-' ? '-' : ((p >> bit) & 1 ? name : static_cast<char>(name + 32));
    }
    return text;
}

// Compares the state before and after the load, so a register written with the value it already
// had is not listed. The order is video chip, sound chip, CIA 1, CIA 2; colour RAM is counted
// apart in summarise.
std::vector<std::string> chip_registers_changed(const file_capture& file) {
    std::vector<std::string> changed;
    for (uint32_t reg = 0; reg < 0x2F; ++reg) {
        if (file.vic_before[reg] != file.vic_after[reg]) changed.push_back(hex_address(0xD000 + reg));
    }
    for (uint32_t reg = 0; reg < 0x20; ++reg) {
        if (file.sid_before[reg] != file.sid_after[reg]) changed.push_back(hex_address(0xD400 + reg));
    }
    compare_cia(file.cia1_before, file.cia1_after, 0xDC00, changed);
    compare_cia(file.cia2_before, file.cia2_after, 0xDD00, changed);
    return changed;
}

// side_b_pulses may be empty when there is no side-B image; the lengths in seconds are then null,
// while the rest is still filled in.
nlohmann::ordered_json summarise(const tape_capture& tape, const machine_state& loader,
                         const std::vector<uint32_t>& side_b_pulses) {
    const machine_state& base = tape.base;
    // A port line set as input is pulled high.
    const uint8_t port = static_cast<uint8_t>((base.ram[1] & base.ram[0]) | (~base.ram[0] & 0x07)) & 7;
    const bool loram = port & 1;
    const bool hiram = port & 2;
    const bool charen = port & 4;
    char fingerprint[16];
    std::snprintf(fingerprint, sizeof fingerprint, "%08x", tape_fingerprint(tape));

    nlohmann::ordered_json summary;
    summary["schema"] = "quorlings-inspect-summary";
    summary["version"] = summary_schema_version;
    summary["tool"] = "quorlings-inspect";
    summary["tool_version"] = quorlings_version;
    summary["fingerprint"] = fingerprint;
    const std::vector<int> missing = missing_files(tape);
    summary["complete"] = missing.empty();
    summary["missing_files"] = missing;
    summary["base"] = {
        {"pc", hex_address(base.pc)},
        {"registers", registers(base.a, base.x, base.y, status_byte_of(base, 0), base.sp)},
        {"banking",
         {{"port_output", hex_byte(base.ram[1])},
          {"port_direction", hex_byte(base.ram[0])},
          {"a000", loram && hiram ? "BASIC ROM" : "RAM"},
          {"d000", !(loram || hiram) ? "RAM" : charen ? "I/O" : "character ROM"},
          {"e000", hiram ? "KERNAL ROM" : "RAM"}}},
        {"timers_running",
         {{"cia1_a", (base.cia1.cra & 1) != 0},
          {"cia1_b", (base.cia1.crb & 1) != 0},
          {"cia2_a", (base.cia2.cra & 1) != 0},
          {"cia2_b", (base.cia2.crb & 1) != 0}}},
        {"raster_line", base.raster_line},
        {"frame", base.frame},
        {"cycles", base.cycles},
    };

    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    // Missing files get an entry as well, so an entry's position in the array equals its file
    // number. add_mended_sources indexes by that.
    for (int j = 0; j < side_b_file_count; ++j) {
        const file_capture& file = tape.files[j];
        // Passing -1 tells side_b_span that the side's pulse count is unknown. An empty result
        // leaves both lengths null.
        const std::optional<pulse_span> span = side_b_span(
            tape, j, side_b_pulses.empty() ? -1 : static_cast<int64_t>(side_b_pulses.size()));
        nlohmann::ordered_json entry;
        entry["number"] = j;
        entry["missing"] = file_record_missing(file);
        // Both branches are wrapped because the conditional operator needs one common type, and a
        // number and nullptr have none.
        entry["side_b_pulse"] = file.side_b_pulse >= 0 ? nlohmann::ordered_json(file.side_b_pulse)
                                                       : nlohmann::ordered_json(nullptr);
        entry["length_pulses"] = span ? nlohmann::ordered_json(span->end - span->first) : nlohmann::ordered_json(nullptr);
        entry["length_seconds"] = nullptr;
        if (span && !side_b_pulses.empty()) {
            // A pulse's value is its length in cycles, so the sum over the half-open span, divided
            // by the PAL clock, is tape time. The 64-bit sum keeps long files from overflowing.
            uint64_t cycles = 0;
            for (int64_t i = span->first; i < span->end; ++i) cycles += side_b_pulses[static_cast<size_t>(i)];
            entry["length_seconds"] = static_cast<double>(cycles) / pal_cycles_per_second;
        }
        entry["addresses_recorded"] = file.write_count;
        nlohmann::ordered_json ranges = nlohmann::ordered_json::array();
        for (const address_range& range : recorded_ranges(file)) ranges.push_back(range_text(range));
        entry["ranges"] = ranges;
        entry["registers_after"] =
            registers(file.a_after, file.x_after, file.y_after, file.p_after, file.sp_after);
        entry["chip_registers_changed"] = chip_registers_changed(file);
        int colour_cells = 0;
        for (int i = 0; i < 1024; ++i) {
            // Colour RAM is four bits wide, so the upper half of a stored byte is masked off; $F1
            // and $01 count as the same colour.
            colour_cells += (file.color_before[i] & 15) != (file.color_after[i] & 15);
        }
        entry["colour_ram_cells_changed"] = colour_cells;
        files.push_back(entry);
    }
    summary["files"] = files;

    const video_setup setup = video_setup_of(loader);
    // Decides which of characters and bitmap is null below. The invalid mode counts as not bitmap,
    // so it reports a character address.
    const bool bitmap = setup.mode == video_mode::hires_bitmap ||
                        setup.mode == video_mode::multicolour_bitmap;
    summary["loader"] = {
        {"pc", hex_address(loader.pc)},
        {"frame", loader.frame},
        {"video_mode", video_mode_name(setup.mode)},
        {"display_enabled", setup.display_enabled},
        {"bank", setup.bank},
        {"screen", hex_address(setup.screen)},
        {"characters", bitmap ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(hex_address(setup.characters))},
        {"characters_in_rom", !bitmap && setup.characters_in_rom},
        {"bitmap", bitmap ? nlohmann::ordered_json(hex_address(setup.bitmap)) : nlohmann::ordered_json(nullptr)},
        {"border", setup.border},
        {"background", {setup.background[0], setup.background[1], setup.background[2],
                        setup.background[3]}},
    };
    return summary;
}

namespace {

// Prints at most limit items, then the full count: 14 ranges with a limit of 12 give twelve and
// "... (14 in all)", while exactly 12 give no tail. Strings are taken out with get because dump
// would put quotes round them. An empty list gives "none".
std::string join(const nlohmann::ordered_json& list, const char* separator, size_t limit) {
    std::string text;
    size_t shown = 0;
    for (const auto& item : list) {
        if (shown == limit) {
            text.append(separator).append("... (").append(std::to_string(list.size()));
            text.append(" in all)");
            break;
        }
        if (shown++ > 0) text += separator;
        text += item.is_string() ? item.get<std::string>() : item.dump();
    }
    return text.empty() ? "none" : text;
}


}  // namespace

// Needs an object in the shape registers builds. The strings from hex_byte live until the snprintf
// call ends, so their c_str pointers hold for the whole call.
std::string registers_line(const nlohmann::ordered_json& r) {
    char text[96];
    std::snprintf(text, sizeof text, "A=%s X=%s Y=%s SP=%s P=%s",
                  hex_byte(r["a"].get<unsigned>()).c_str(), hex_byte(r["x"].get<unsigned>()).c_str(),
                  hex_byte(r["y"].get<unsigned>()).c_str(), hex_byte(r["sp"].get<unsigned>()).c_str(),
                  r["flags"].get<std::string>().c_str());
    return text;
}

// Streaming a JSON value prints numbers bare but strings in quotes, so string fields go through
// get<std::string>. s is const, and operator[] on a const object must not be given an absent key;
// the keys summarise writes are relied on without a test.
void print_summary_text(const nlohmann::ordered_json& s, std::ostream& out) {
    const auto& base = s["base"];
    out << "fingerprint " << s["fingerprint"].get<std::string>() << "\n";
    if (!s["complete"].get<bool>()) {
        const std::vector<int> missing = s["missing_files"].get<std::vector<int>>();
        out << "partial: " << (missing.size() == 1 ? "file " : "files ") << file_list_text(missing)
            << " did not load (a salvage); the fingerprint covers the files that did\n";
    }
    out << "base state: pc " << base["pc"].get<std::string>() << "  "
        << registers_line(base["registers"]) << "\n";
    const auto& banking = base["banking"];
    out << "  banking: port $01 = " << banking["port_output"].get<std::string>() << " (direction "
        << banking["port_direction"].get<std::string>() << "), $A000 "
        << banking["a000"].get<std::string>() << ", $D000 " << banking["d000"].get<std::string>()
        << ", $E000 " << banking["e000"].get<std::string>() << "\n";
    out << "  timers running:";
    bool any = false;
    for (const auto& [name, running] : base["timers_running"].items()) {
        if (running.get<bool>()) {
            out << " " << name;
            any = true;
        }
    }
    out << (any ? "" : " none") << "\n";
    out << "  raster line " << base["raster_line"] << ", frame " << base["frame"] << ", cycle "
        << base["cycles"] << "\n";
    // This key exists only after add_mended has run, so contains comes first; a summary without it
    // prints no line here. The same holds for mended_from below.
    if (s.contains("mended_side_a") && s["mended_side_a"].is_object()) {
        const auto& m = s["mended_side_a"];
        out << "side A mended: the boot file from pulses " << m["first_pulse"] << "-" << m["last_pulse"]
            << " of " << m["path"].get<std::string>() << " (no sound copy of its "
            << m["boot_block_lost"].get<std::string>() << " on " << m["side_a"].get<std::string>()
            << "), then that side from its pulse " << m["main_first_pulse"] << " on\n";
    }
    for (const auto& file : s["files"]) {
        // A missing file gets this one line, since its ranges and end registers hold nothing from
        // a load.
        if (file["missing"].get<bool>()) {
            out << "file " << file["number"] << ": missing (its load failed; nothing recorded)\n";
            continue;
        }
        out << "file " << file["number"] << ": from side-B pulse " << file["side_b_pulse"];
        if (!file["length_pulses"].is_null()) out << ", " << file["length_pulses"] << " pulses";
        if (!file["length_seconds"].is_null()) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, " (%.2f s)", file["length_seconds"].get<double>());
            out << seconds;
        }
        out << ", " << file["addresses_recorded"] << " addresses recorded\n";
        if (file.contains("mended_from") && file["mended_from"].is_object()) {
            const auto& m = file["mended_from"];
            // An array of pieces means several spares went into the file, so a single pulse range
            // would not describe it; otherwise the range from one dump is printed.
            if (m["pieces"].is_array()) {
                out << "  mended: put together from " << m["path"].get<std::string>() << " and "
                    << m["pieces"].size() << (m["pieces"].size() == 1 ? " piece" : " pieces")
                    << " of spares\n";
            } else {
                out << "  mended: pulses " << m["first_pulse"] << "-" << m["last_pulse"] << " from "
                    << m["path"].get<std::string>() << "\n";
            }
        }
        out << "  ranges: " << join(file["ranges"], " ", 12) << "\n";
        out << "  end registers: " << registers_line(file["registers_after"]) << "\n";
        out << "  chip registers changed: " << join(file["chip_registers_changed"], " ", 24)
            << "; colour RAM cells changed: " << file["colour_ram_cells_changed"] << "\n";
    }
    const auto& loader = s["loader"];
    out << "loader snapshot: pc " << loader["pc"].get<std::string>() << ", frame " << loader["frame"]
        << "\n";
    out << "  " << loader["video_mode"].get<std::string>()
        << (loader["display_enabled"].get<bool>() ? "" : " (display off)") << ", bank "
        << loader["bank"] << ", screen " << loader["screen"].get<std::string>();
    if (!loader["characters"].is_null()) {
        out << ", characters " << loader["characters"].get<std::string>()
            << (loader["characters_in_rom"].get<bool>() ? " (character ROM)" : "");
    }
    if (!loader["bitmap"].is_null()) out << ", bitmap " << loader["bitmap"].get<std::string>();
    out << "\n  border " << loader["border"] << ", background " << join(loader["background"], " ", 4)
        << "\n";
}

namespace {

// A document quorlings-extract writes beside a mended side in the
// extraction's directory; null where there is none or it is not one.
nlohmann::ordered_json mended_document(const std::string& path, const char* name, const char* schema) {
    std::error_code error;
    const std::filesystem::path given = path_of_utf8(path);
    const std::filesystem::path dir =
        std::filesystem::is_directory(given, error) ? given : given.parent_path();
    std::ifstream in(dir / name, std::ios::binary);
    if (!in) return nullptr;
    // The false argument makes malformed JSON come back as a discarded value instead of an
    // exception. The object test must precede value, which throws on other types.
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || doc.value("schema", "") != schema) return nullptr;
    return doc;
}

// side_b.mended.json: where each file of a side B mended from several
// dumps came from; null where there is none or it is not one.
nlohmann::ordered_json mended_sources_of(const std::string& path) {
    nlohmann::ordered_json doc = mended_document(path, "side_b.mended.json", "quorlings-mended-side-b");
    if (doc.is_null() || !doc.contains("files") || !doc["files"].is_array()) return nullptr;
    return doc;
}

// Sets the key to null first, so it exists on every return, and replaces it once both inner
// objects are present. Absent pulse numbers become -1; the int64_t default also makes value return
// 64 bits, where a plain -1 would give an int.
void add_mended_side_a(nlohmann::ordered_json& summary, const std::string& path) {
    summary["mended_side_a"] = nullptr;
    const nlohmann::ordered_json doc = mended_document(path, "side_a.mended.json", "quorlings-mended-side-a");
    if (doc.is_null() || !doc.contains("boot_file") || !doc["boot_file"].is_object() ||
        !doc.contains("side_a_from") || !doc["side_a_from"].is_object()) {
        return;
    }
    const auto& boot = doc["boot_file"];
    summary["mended_side_a"] = {{"side_a", doc.value("side_a", "")},
                                {"boot_block_lost", doc.value("boot_block_lost", "")},
                                {"path", boot.value("path", "")},
                                {"first_pulse", boot.value("first_pulse", int64_t{-1})},
                                {"last_pulse", boot.value("last_pulse", int64_t{-1})},
                                {"main_first_pulse", doc["side_a_from"].value("first_pulse", int64_t{-1})}};
}

// Clears the overall key and every file's mended_from before looking at the sources, so files that
// were not mended carry null and old values do not survive. When two entries name the same file,
// the later one stands.
void add_mended_sources(nlohmann::ordered_json& summary, const nlohmann::ordered_json& sources) {
    summary["mended"] = nullptr;
    for (auto& file : summary["files"]) file["mended_from"] = nullptr;
    if (sources.is_null()) return;
    summary["mended"] = {{"side_b", sources.value("side_b", "")},
                         {"spares", sources.value("spares", nlohmann::ordered_json::array())},
                         {"files", sources["files"]}};
    for (const auto& mended : sources["files"]) {
        if (!mended.contains("number") || !mended["number"].is_number_integer()) continue;
        const int j = mended["number"].get<int>();
        // Without this test a number past the end would make operator[] lengthen the files array
        // with null entries.
        if (j < 0 || j >= side_b_file_count) continue;
        summary["files"][static_cast<size_t>(j)]["mended_from"] = {
            {"path", mended.value("path", "")},
            {"first_pulse", mended.value("first_pulse", int64_t{-1})},
            {"last_pulse", mended.value("last_pulse", int64_t{-1})},
            {"pieces", mended.value("pieces", nlohmann::ordered_json(nullptr))}};
    }
}

}  // namespace

// Call it after summarise, whose files array it fills in, and before print_summary_text if the
// mended lines are to appear. The two steps write different keys, so their order does not matter.
void add_mended(nlohmann::ordered_json& summary, const std::string& path) {
    add_mended_sources(summary, mended_sources_of(path));
    add_mended_side_a(summary, path);
}
