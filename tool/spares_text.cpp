// The spares' lines and the mended TAP (spares_text.h).
#include "tool/spares_text.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "tape/tap_writer.h"
#include "tool/diagnosis_text.h"
#include "tool/errors_json.h"
#include "tool/failure_report.h"

namespace {

// Turns a mend report into lines of text for the error stream, and into TAP images with a JSON
// document beside each. write_mended_taps fills in mended_paths, and describe_spares reads it to
// add positions in the mended images, so those appear only if the writing came first. The report's
// pulse ranges exclude their end, while the lines and documents give the last pulse itself, which
// is why - 1 recurs throughout.
std::string dump_at(const char* path, const tape_point& damage) {
    std::string text = path;
    if (damage.pulse >= 0) text += " at " + tape_time(damage.seconds);
    return text;
}

// Any value other than boot_header_lost reads as the program block, so this is meaningful only for
// a boot file that was mended.
const char* lost_block_name(int32_t lost) {
    return lost == boot_header_lost ? "header" : "program";
}

// Where side A's boot file came from, when a spare gave it.
void describe_boot(const mend_report& r, const std::string& written, std::vector<std::string>& lines) {
    const mended_boot& b = r.boot;
    if (!b.mended) return;
    // The mended side A is the spare's first b.to pulses followed by the main dump from
    // b.main_from. With to 5000 and main_from 4800, the line names pulses 0-4,999 of the spare,
    // then side A from 4,800 on, which is pulse 5,000 of the written image.
    lines.push_back("side A: the boot file from pulses 0-" + grouped(b.to - 1) + " of " +
                    r.spares[b.spare].path + " (no sound copy of its " + lost_block_name(b.lost) +
                    " on " + r.side_a + "), then " + r.side_a + " from its pulse " +
                    grouped(b.main_from) + " on" +
                    (written.empty() ? std::string() : " (from pulse " + grouped(b.to) + " of " + written + ")"));
}

}  // namespace

std::vector<std::string> describe_spares(const mend_report& r, const mended_paths& written) {
    std::vector<std::string> lines;
    if (r.spare_count == 0) return lines;
    const char* side_b = r.side_b;
    // Null when no mended side B was written; the lines below then leave out the position in it.
    const char* mended_path = written.side_b.empty() ? nullptr : written.side_b.c_str();
    int32_t used = 0;  // side-B spares taken into account
    for (int32_t i = 0; i < r.spare_count; ++i) {
        const spare_outcome& s = r.spares[i];
        if (!s.used) {
            lines.push_back(std::string("spare ") + s.path + ": not used: " + s.message);
            continue;
        }
        // Side-A spares are not counted, as they have no bearing on whether a side-B file was
        // damaged in every dump.
        if (!s.side_a) ++used;
        if (s.facts.is_recording) {
            lines.push_back(std::string("spare ") + s.path + ": channel " + std::to_string(s.facts.channel) +
                            " of " + std::to_string(s.facts.channels) +
                            (s.facts.channel_chosen && s.facts.channels > 1 ? " (strongest)" : "") + ", " +
                            recording_polarity_name(s.facts));
        }
        // Exactly 1.0 means the pulses were taken as they are. A scale of 1.02 prints as 2.00 %
        // longer, 0.97 as 3.00 % shorter.
        if (s.scale != 1.0) {
            char text[160];
            std::snprintf(text, sizeof text,
                          ": its pulses taken %.2f %% %s to match side %c's pulse classes (another "
                          "deck's speed)",
                          (s.scale > 1.0 ? s.scale - 1.0 : 1.0 - s.scale) * 100.0,
                          s.scale > 1.0 ? "longer" : "shorter", s.side_a ? 'A' : 'B');
            // The path is joined on outside the fixed buffer, so its length cannot cut the text
            // short.
            lines.push_back(std::string("spare ") + s.path + text);
        }
    }
    describe_boot(r, written.side_a, lines);
    for (int j = 0; j < side_b_file_count; ++j) {
        const mended_file& f = r.files[j];
        // Pieces are tested before f.mended, so a file put together from several places gets this
        // line and never the whole-file one as well.
        if (f.piece_count > 0) {
            std::string line = "file " + std::to_string(j) + ": put together from " + side_b;
            for (int32_t p = 0; p < f.piece_count; ++p) {
                // Each piece has two ranges: the pulses taken from the spare, and those of the
                // main dump that they stand in for.
                const mended_piece& piece = f.pieces[p];
                line += std::string(p == 0 ? " with " : ", ") + "pulses " + grouped(piece.from) + "-" +
                        grouped(piece.to - 1) + " of " + r.spares[piece.spare].path + " for its " +
                        grouped(piece.main_from) + "-" + grouped(piece.main_to - 1);
            }
            lines.push_back(line);
            continue;
        }
        if (f.mended) {
            lines.push_back("file " + std::to_string(j) + ": pulses " + grouped(f.from) + "-" +
                            grouped(f.to - 1) + " from " + r.spares[f.spare].path +
                            (mended_path != nullptr ? " (from pulse " + grouped(f.at) + " of " +
                                                          mended_path + ")"
                                                    : std::string()));
            continue;
        }
        // No line for a file the main dump did not lose, nor when no side-B spare was used, since
        // there is then no second dump to speak of.
        if (!r.main_lost[j] || used == 0) continue;
        // The main dump counts too: one used spare gives "both", two give "all 3".
        std::string line = "file " + std::to_string(j) + ": damaged in " +
                           (used == 1 ? std::string("both") : "all " + std::to_string(used + 1)) +
                           " dumps: " + dump_at(side_b, r.main_damage[j]);
        for (int32_t i = 0; i < r.spare_count; ++i) {
            // The same test as the one that counted used, so the dumps listed agree with the
            // number stated.
            if (r.spares[i].used && !r.spares[i].side_a) {
                line += ", " + dump_at(r.spares[i].path, r.spares[i].damage[j]);
            }
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> print_spares(const mend_report& r, const mended_paths& written) {
    std::vector<std::string> lines = describe_spares(r, written);
    for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
    for (const std::string* path : {&written.side_a, &written.side_b}) {
        if (!path->empty()) std::fprintf(stderr, "wrote %s\n", path->c_str());
    }
    // The "wrote" lines go to the stream only and are not among those returned.
    return lines;
}

namespace {

std::string mended_sources_document(const mend_report& r) {
    const char* side_b = r.side_b;
    using json = nlohmann::ordered_json;
    json spares = json::array();
    // Every spare is listed here, including those not used.
    for (int32_t i = 0; i < r.spare_count; ++i) spares.push_back(r.spares[i].path);
    json files = json::array();
    for (int j = 0; j < side_b_file_count; ++j) {
        const mended_file& f = r.files[j];
        if (f.piece_count > 0) {
            json pieces = json::array();
            for (int32_t p = 0; p < f.piece_count; ++p) {
                const mended_piece& piece = f.pieces[p];
                // The main_ pulses are positions in the main side-B dump, the other two in the
                // spare.
                pieces.push_back({{"path", r.spares[piece.spare].path},
                                  {"first_pulse", piece.from},
                                  {"last_pulse", piece.to - 1},
                                  {"main_first_pulse", piece.main_from},
                                  {"main_last_pulse", piece.main_to - 1}});
            }
            // For a file made of pieces, path names the main dump, and the spares are named inside
            // the pieces.
            files.push_back({{"number", j}, {"path", side_b}, {"pieces", pieces}});
            continue;
        }
        // A file that needed no mending gets no entry.
        if (!f.mended) continue;
        // The file keeps its length but may start elsewhere in the mended image: from 1000, to
        // 1500 and at 1200 give pulses 1000-1499 of the spare and 1200-1699 of the image.
        files.push_back({{"number", j},
                         {"path", r.spares[f.spare].path},
                         {"first_pulse", f.from},
                         {"last_pulse", f.to - 1},
                         {"mended_first_pulse", f.at},
                         {"mended_last_pulse", f.at + (f.to - f.from) - 1}});
    }
    json doc;
    doc["schema"] = "quorlings-mended-side-b";
    doc["version"] = 1;
    doc["side_b"] = side_b;
    doc["spares"] = spares;
    doc["pulse_count"] = r.mended.count;
    doc["files"] = files;
    // Paths need not be valid UTF-8, and dump would throw on such bytes by default; replace puts a
    // substitute character in their place.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Where the mended side A's pulses came from.
std::string mended_side_a_document(const mend_report& r) {
    using json = nlohmann::ordered_json;
    // Call only when boot.mended is set, because b.spare is used as an index without a check.
    const mended_boot& b = r.boot;
    json doc;
    doc["schema"] = "quorlings-mended-side-a";
    doc["version"] = 1;
    doc["side_a"] = r.side_a;
    doc["pulse_count"] = b.list.count;
    doc["boot_block_lost"] = lost_block_name(b.lost);
    doc["boot_file"] = {{"path", r.spares[b.spare].path},
                        {"first_pulse", 0},
                        {"last_pulse", b.to - 1},
                        {"speed_factor", r.spares[b.spare].scale}};
    doc["side_a_from"] = {{"first_pulse", b.main_from}, {"mended_first_pulse", b.to}};
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// One mended side: its TAP image and its sources' document.
bool write_mended_side(const pulse_list& list, const std::string& sources_text, const char* out_dir,
                       const char* tap_name, const char* sources_name, std::string* path) {
    char buffer[path_size];
    char sources[path_size];
    // Both names are built before anything is written, so a name that cannot be made leaves no
    // image without its document.
    if (!make_output_path(buffer, out_dir, tap_name) || !make_output_path(sources, out_dir, sources_name)) {
        return false;
    }
    if (!write_tap_image(buffer, list.pulses, list.count) || write_text_file(sources, sources_text) != 0) {
        return false;
    }
    *path = buffer;
    // The path is set only once both files are written; after a failure it stays empty, even if
    // the image itself was already written.
    return true;
}

}  // namespace

bool write_mended_taps(const mend_report& report, const char* out_dir, mended_paths* written) {
    // Cleared first, so that names from an earlier call cannot pass for images of this one.
    written->side_a.clear();
    written->side_b.clear();
    if (report.boot.mended &&
        !write_mended_side(report.boot.list, mended_side_a_document(report), out_dir, mended_side_a_name,
                           mended_side_a_sources_name, &written->side_a)) {
        // A failure on side A ends the call before side B is tried.
        return false;
    }
    // Null pulses mean there is no mended side B, which counts as success.
    return report.mended.pulses == nullptr ||
           write_mended_side(report.mended, mended_sources_document(report), out_dir, mended_tap_name,
                             mended_sources_name, &written->side_b);
}
