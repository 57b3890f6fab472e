// The --json-errors document (errors_json.h). Built with the header-only JSON
// library, which adds nothing to the tool at run time.
#include "tool/errors_json.h"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "tool/diagnosis_text.h"
#include "quorlings_version.h"

namespace {

using json = nlohmann::ordered_json;

// Builds the JSON document that describes a run and writes text to a file. errors_document reads a
// run_outcome and puts the document together from helpers that each turn one record into a JSON
// value; the records are not changed. The object type keeps its keys in the order of insertion, so
// the order of the assignments is the order in the output. What is unknown or does not apply is
// mostly written as null with its key still present, so readers find a steady set of keys.
// Sentences come from the same functions as the printed diagnosis, which keeps the two in
// agreement.
json position(const tape_point& point) {
    return {{"pulse", point.pulse}, {"seconds", point.seconds}, {"time", tape_time(point.seconds)}};
}

// A point that may be unknown (pulse -1): null then.
json known_position(const tape_point& point) {
    return point.pulse >= 0 ? position(point) : json(nullptr);
}

// A finished attempt has no failing phase; the null pointer becomes a JSON null through nullable.
const char* phase_name(attempt_phase phase) {
    switch (phase) {
    case phase_done: return nullptr;
    case phase_read: return "read";
    case phase_boot_header: return "boot header";
    case phase_boot: return "boot";
    case phase_side_b: return "side B";
    }
    return nullptr;
}

// The test is needed because the JSON library builds a string from the pointer, and that must not
// be done with a null one.
json nullable(const char* text) {
    return text != nullptr ? json(text) : json(nullptr);
}

json load_failure_json(const load_failure& f) {
    json cause;
    cause["kind"] = stop_cause_name(f.cause);
    // The motor's state is given only for the frame limit, the one cause whose sentence mentions
    // it. For other causes null keeps a reader from taking the field as a finding.
    cause["motor_on"] = f.cause == stop_frame_limit ? json(f.motor_on != 0) : json(nullptr);
    cause["frames"] = f.frames;
    // Opcode and address describe the instruction the processor stopped on, so both are null for
    // any other cause.
    cause["opcode"] = f.cause == stop_processor ? json(hex_byte(f.opcode))
                                                : json(nullptr);
    cause["address"] = f.cause == stop_processor ? json(hex_word(f.opcode_address)) : json(nullptr);
    // Made an array explicitly: a default value is null, and a load without restarts would then
    // show null instead of an empty list.
    json restarts = json::array();
    // The count is held to max_restarts so that the loop stays inside the restarts array.
    const int32_t kept = f.restart_count < max_restarts ? f.restart_count : max_restarts;
    for (int32_t k = 0; k < kept; ++k) restarts.push_back(position(f.restarts[k]));
    cause["restarts"] = restarts;
    cause["text"] = describe_stop_cause(f);

    json classes = json::array();
    for (int32_t k = 0; k < f.class_count; ++k) {
        const pulse_class& c = f.classes[k];
        classes.push_back({{"peak", c.peak}, {"from", c.from}, {"to", c.to}, {"count", c.count}});
    }
    json suspects = json::array();
    // All kept runs go in, while the printed diagnosis stops after the first few of each group. A
    // run marked both as after the last write and as later on the tape is reported as the former,
    // which is tested first.
    for (int32_t k = 0; k < f.suspect_count; ++k) {
        const suspect_run& run = f.suspects[k];
        suspects.push_back({{"first_pulse", run.first_pulse},
                            {"last_pulse", run.last_pulse},
                            {"count", run.count},
                            {"min_cycles", run.min_cycles},
                            {"max_cycles", run.max_cycles},
                            {"seconds", run.seconds},
                            {"time", tape_time(run.seconds)},
                            {"where", run.after_last_write ? "after the last write"
                                      : run.later_on_tape  ? "later on the tape"
                                                           : "in the stretch"},
                            {"remark", suspect_remark(run, f)},
                            {"text", describe_suspect(run, f)}});
    }
    json counts = json::array();
    // The counts keep their order, so a count's place in the array is its bin number; bin_cycles
    // below gives the width of a bin.
    for (int64_t c : f.around.counts) counts.push_back(c);

    json j;
    j["file"] = f.file;
    j["pulse_count"] = f.pulse_count;
    j["load_start"] = position(f.load_start);
    j["stop"] = position(f.stop);
    j["cause"] = cause;
    j["addresses_written"] = f.addresses_written;
    // Depends on the pulse of the last write, as the next key does, so address and position are
    // null together.
    j["last_address"] = f.last_write.pulse >= 0 ? json(hex_word(f.last_address)) : json(nullptr);
    j["last_write"] = known_position(f.last_write);
    j["loader_pc"] = hex_word(f.loader_pc);
    j["classes"] = classes;
    j["suspects"] = suspects;
    j["suspects_total"] = f.suspects_total;
    j["histogram"] = {{"first_pulse", f.around_first}, {"last_pulse", f.around_last},
                      {"centre_pulse", f.around_centre}, {"bin_cycles", pulse_bin_cycles},
                      {"counts", counts}, {"longer", f.around.longer}};
    j["next_file"] = known_position(f.next_file);
    // The two texts are rounded outward as in the printed advice; the exact seconds and pulses
    // follow for programs.
    j["rerecord"] = {{"from", tape_minutes(f.rerecord_from.seconds, false)},
                     {"to", tape_minutes(f.rerecord_to.seconds, true)},
                     {"from_seconds", f.rerecord_from.seconds},
                     {"to_seconds", f.rerecord_to.seconds},
                     {"from_pulse", f.rerecord_from.pulse},
                     {"to_pulse", f.rerecord_to.pulse}};
    return j;
}

json boot_blocks_json(const attempt_report& r) {
    // Null means that side A was never read; a side that was read without finding a block gives an
    // object with an empty list of copies.
    if (!r.side_a_read) return nullptr;
    // Indexed by the numeric value of the copy's kind, so the order has to follow the enumeration:
    // piece 0, first copy 1, repeat 2. A value outside that range is shown as "piece", the same
    // word kind_words falls back to.
    static const char* const kinds[] = {"piece", "first copy", "repeat"};
    json copies = json::array();
    for (int32_t i = 0; i < r.copy_count; ++i) {
        const boot_copy& c = r.copies[i];
        // Stays null for a copy that is neither the boot header nor the boot program.
        json content = nullptr;
        if (c.content == copy_boot_header) content = "boot header";
        if (c.content == copy_boot_program) content = "boot program";
        copies.push_back({{"number", i},
                          {"kind", kinds[c.kind >= 0 && c.kind <= 2 ? c.kind : 0]},
                          {"start_pulse", c.start_pulse},
                          {"end_pulse", c.end_pulse},
                          {"bytes", c.bytes},
                          {"checksum_holds", c.checksum_holds != 0},
                          {"content", content}});
    }
    // header_copy and program_copy refer to the "number" of an entry in copies; a negative index,
    // meaning none was chosen, becomes null.
    return {{"copies", copies},
            {"header_copy", r.header_copy >= 0 ? json(r.header_copy) : json(nullptr)},
            {"program_copy", r.program_copy >= 0 ? json(r.program_copy) : json(nullptr)}};
}

json attempt_json(const attempt_report& r, int index, const run_outcome& o) {
    // The place in the list carries the meaning: attempt 0 takes the images as given and attempt 1
    // exchanges them. For the second one the path reported as side A is therefore the one the user
    // gave as side B.
    const bool swapped = index == 1;
    json j;
    j["sides"] = swapped ? "swapped" : "as given";
    j["side_a_path"] = swapped ? o.side_b : o.side_a;
    j["side_b_path"] = swapped ? o.side_a : o.side_b;
    j["message"] = r.phase == phase_done ? json(nullptr) : json(r.message);
    j["phase"] = nullable(phase_name(r.phase));
    j["boot_blocks"] = boot_blocks_json(r);
    // r.failure is used only for an attempt that reached side B. The files a salvage lost are
    // reported one by one under "salvage" instead.
    j["side_b"] = r.phase == phase_side_b ? load_failure_json(r.failure) : json(nullptr);
    return j;
}

// The spares and where each mended file came from; null without spares.
json spares_json(const run_outcome& o) {
    if (o.mending == nullptr) return nullptr;
    const mend_report& m = *o.mending;
    json spares = json::array();
    for (int32_t i = 0; i < m.spare_count; ++i) {
        const spare_outcome& s = m.spares[i];
        json lost = json::array();
        json damage = json::array();
        // Side A spares carry no files, and an unused spare was not loaded, so both keep empty
        // lists. The lists run in parallel: with files 3 and 7 not loaded, files_lost is [3, 7]
        // and damage holds their positions in the same order, with null for an unknown one so that
        // the places still match.
        if (s.used && !s.side_a) {
            for (int j = 0; j < side_b_file_count; ++j) {
                if (s.file_loaded[j]) continue;
                lost.push_back(j);
                damage.push_back(known_position(s.damage[j]));
            }
        }
        // message and speed_factor exclude each other: an unused spare has the reason, a used one
        // the factor.
        spares.push_back({{"path", s.path},
                          {"used", s.used != 0},
                          {"message", s.used ? json(nullptr) : json(s.message)},
                          {"side_a", s.side_a != 0},
                          {"recording", s.facts.is_recording},
                          {"speed_factor", s.used ? json(s.scale) : json(nullptr)},
                          {"files_lost", lost},
                          {"damage", damage}});
    }
    json files = json::array();
    for (int j = 0; j < side_b_file_count; ++j) {
        const mended_file& f = m.files[j];
        // Only files that the main recording lost are listed, whether or not a spare could mend
        // them.
        if (!m.main_lost[j]) continue;
        json pieces = json::array();
        for (int32_t p = 0; p < f.piece_count; ++p) {
            // The ranges are stored with an excluded end and written with an included one: from
            // 1000 to 1500 gives first_pulse 1000 and last_pulse 1499.
            pieces.push_back({{"spare", f.pieces[p].spare},
                              {"path", m.spares[f.pieces[p].spare].path},
                              {"first_pulse", f.pieces[p].from},
                              {"last_pulse", f.pieces[p].to - 1},
                              {"main_first_pulse", f.pieces[p].main_from},
                              {"main_last_pulse", f.pieces[p].main_to - 1}});
        }
        // Only the chosen branch is evaluated, so f.spare is used as an index into the spares only
        // when the file was mended. A file that stayed lost has a null source but may still list
        // pieces.
        files.push_back({{"number", j},
                         {"main_damage", known_position(m.main_damage[j])},
                         {"pieces", pieces},
                         {"source", f.mended ? json({{"spare", f.spare},
                                                     {"path", m.spares[f.spare].path},
                                                     {"first_pulse", f.from},
                                                     {"last_pulse", f.to - 1},
                                                     {"mended_first_pulse", f.at}})
                                             : json(nullptr)}});
    }
    const mended_boot& b = m.boot;
    // Null when the main recording's boot blocks were intact. Otherwise "lost" names the block,
    // and "source" is null if no spare supplied it.
    const json boot =
        b.lost == boot_nothing_lost
            ? json(nullptr)
            : json({{"lost", b.lost == boot_header_lost ? "header" : "program"},
                    {"source", b.mended ? json({{"spare", b.spare},
                                                {"path", m.spares[b.spare].path},
                                                {"first_pulse", 0},
                                                {"last_pulse", b.to - 1},
                                                {"main_first_pulse", b.main_from}})
                                        : json(nullptr)}});
    return {{"spares", spares},
            {"lost_from_main", files},
            {"mended_file", nullable(o.mended_file)},
            {"side_a_boot", boot},
            {"mended_side_a_file", nullable(o.mended_side_a_file)}};
}

}  // namespace

std::string errors_document(const run_outcome& o) {
    json doc;
    doc["schema"] = "quorlings-extract-errors";
    doc["version"] = errors_schema_version;
    doc["tool"] = "quorlings-extract";
    doc["tool_version"] = quorlings_version;
    doc["inputs"] = {{"side_a", o.side_a}, {"side_b", o.side_b}, {"out_dir", o.out_dir}};
    doc["salvage_requested"] = o.salvage_requested != 0;
    doc["message"] = o.message;
    doc["exit_status"] = o.exit_status;
    // The clock rate lets a reader turn the document's cycle counts into time; the cast drops any
    // fraction.
    doc["clock_hz"] = static_cast<int64_t>(pal_cycles_per_second);
    doc["explained_attempt"] = o.explained_attempt;
    json attempts = json::array();
    // The attempts must be added in the order they were made, since attempt_json tells the swapped
    // one by its index.
    for (int i = 0; i < o.attempt_count; ++i) attempts.push_back(attempt_json(*o.attempts[i], i, o));
    doc["attempts"] = attempts;
    // A run without diagnosis lines still gets an array, so a reader can loop over it without a
    // check.
    doc["lines"] = o.lines != nullptr ? json(*o.lines) : json::array();
    doc["spares"] = spares_json(o);
    // A negative index means that no attempt was salvaged, and the key is then null. With an index
    // of 0 or more, o.capture must be set as well, because the loop reads each file's pulse from
    // it.
    if (o.salvaged_attempt >= 0) {
        const attempt_report& r = *o.attempts[o.salvaged_attempt];
        json missing = json::array();
        json files = json::array();
        for (int j = 0; j < side_b_file_count; ++j) {
            if (r.file_lost[j]) missing.push_back(j);
            // Every file of side B gets an entry, loaded or not, and the numbers of the lost ones
            // are repeated in files_missing. A lost file takes its failure from r.lost, not from
            // r.failure.
            files.push_back({{"number", j},
                             {"loaded", r.file_lost[j] == 0},
                             {"side_b_pulse", o.capture->files[j].side_b_pulse},
                             {"failure", r.file_lost[j] ? load_failure_json(r.lost[j]) : json(nullptr)},
                             {"found_after_loss", r.resumed[j].resumed
                                                      ? json({{"from", position(r.resumed[j].from)},
                                                              {"found", position(r.resumed[j].found)}})
                                                      : json(nullptr)}});
        }
        doc["salvage"] = {{"attempt", o.salvaged_attempt},
                          {"files_missing", missing},
                          {"files", files},
                          {"partial_file", nullable(o.partial_file)},
                          {"loader_file", nullable(o.loader_file)}};
    } else {
        doc["salvage"] = nullptr;
    }
    // Indented by two spaces, with text outside ASCII left as it is. Paths may hold bytes that are
    // not valid UTF-8; the library's default is to throw on those, while this setting writes a
    // replacement character, so the document is still produced.
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Returns 0 on success and 1 for any failure, whatever value write_whole_file gave.
int write_text_file(const char* path, const std::string& text) {
    // The pointer refers to the text's own bytes without a copy, so text must stay unchanged until
    // the write returns.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return write_whole_file(path, {{bytes, text.size()}}) == 0 ? 0 : 1;
}
