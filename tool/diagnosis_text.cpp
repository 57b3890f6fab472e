// The diagnosis in words (diagnosis_text.h).
#include "tool/diagnosis_text.h"

#include <cmath>
#include <cstdio>

#include "tape/tape.h"

namespace {

// Turns the records of a failed or partly salvaged attempt into lines of English. describe_attempt
// is the widest entry: it picks by phase between the side B load failures and the side A boot
// copies, and the load failure text is in turn put together from the stop cause and the suspect
// runs. describe_resumed_files stands beside it and is not called from here. The functions keep no
// state and only read the records. This helper cuts its result at 511 characters and passes its
// arguments to snprintf, so strings must be given as C strings.
std::string format(const char* pattern, auto... args) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

// Pulse 240006 at 87.46 seconds reads "pulse 240,006 (1:27.4)".
std::string at_point(const tape_point& point) {
    return "pulse " + grouped(point.pulse) + " (" + tape_time(point.seconds) + ")";
}

const char* kind_words(int32_t kind) {
    switch (kind) {
    case rom_first_copy: return "first copy";
    case rom_repeat_copy: return "repeat";
    default: return "piece";
    }
}


// Suspect runs printed per look.
constexpr int32_t suspects_printed = 5;

}  // namespace

// These names are also the "kind" of a cause in the JSON document, so changing one changes that
// format. The switch has no default, which lets a compiler warn when a cause is added without a
// name.
const char* stop_cause_name(load_stop_cause cause) {
    switch (cause) {
    case stop_tape_ran_out: return "tape ran out";
    case stop_frame_limit: return "frame limit";
    case stop_processor: return "processor stopped";
    case stop_too_many_writes: return "too many writes";
    }
    return "unknown";
}

std::string describe_stop_cause(const load_failure& f) {
    std::string text;
    switch (f.cause) {
    case stop_tape_ran_out:
        text = "the tape ran out";
        // A last_write pulse below 0 means that nothing was written. The sentence about a
        // recording that stops early is added only when the writes went on until close to the end:
        // with 240,006 pulses and the last write at 239,000 the distance is 1,006, which is
        // compared with after_write_window.
        if (f.last_write.pulse >= 0 && f.pulse_count - f.last_write.pulse <= after_write_window) {
            text.append(" ").append(grouped(f.pulse_count - f.last_write.pulse));
            text += " pulses after the last write, while the file was still being stored: "
                    "the recording of side B stops too early?";
        }
        break;
    case stop_frame_limit:
        // The string from grouped is a temporary; it lives until the whole call is over, long
        // enough for format to copy it.
        text = format("%s frames passed with the cassette motor %s",
                      grouped(static_cast<int64_t>(f.frames)).c_str(), f.motor_on ? "on" : "off");
        break;
    case stop_processor:
        text = format("the processor stopped at $%04X on opcode $%02X (%s)", f.opcode_address,
                      f.opcode, f.stop_text);
        break;
    case stop_too_many_writes:
        text = format("the load wrote more addresses than a record holds (%d)", max_file_writes);
        break;
    }
    if (f.restart_count > 0) {
        const tape_point& first = f.restarts[0];
        // A return to the start is put down to the checksum only if the first one follows the last
        // write closely. Had it come before that write, the loader would have gone on storing
        // afterwards, so the file had not ended there.
        const bool after_data = f.last_write.pulse >= 0 && first.pulse >= f.last_write.pulse &&
                                first.pulse - f.last_write.pulse <= restart_after_checksum;
        if (after_data) {
            text += "; the loader went back to its start at " + at_point(first) +
                    ", right after its last write: the file's checksum did not match?";
        } else {
            // A count equal to max_restarts means the list is full, so the number is given as a
            // lower bound, "or more".
            text += "; the loader went back to its start " + grouped(f.restart_count) +
                    (f.restart_count == 1 ? " time" : " times") +
                    (f.restart_count == max_restarts ? " or more" : "") + ", first at " +
                    at_point(first);
        }
    }
    return text;
}

const char* suspect_remark(const suspect_run& run, const load_failure& f) {
    if (f.class_count == 0) return "";
    // The classes are taken to be in rising order, so the last one's upper limit is the longest
    // pulse expected. With a limit of 700, a run of 900 to 1,200 cycles lies wholly above it and
    // is "a dropout?"; one of 600 to 1,200 is "noise?". Without classes there is nothing to
    // compare with and no remark.
    if (run.min_cycles > f.classes[f.class_count - 1].to) return "a dropout?";
    return "noise?";
}

// With classes ending at 700 a full line reads "pulses 1,200-1,203 (1:27.4): 4 pulses of 900-1,200
// cycles, none expected above 700: a dropout?".
std::string describe_suspect(const suspect_run& run, const load_failure& f) {
    std::string text = "pulses " + grouped(run.first_pulse) + "-" + grouped(run.last_pulse);
    if (run.first_pulse == run.last_pulse) text = "pulse " + grouped(run.first_pulse);
    text += " (" + tape_time(run.seconds) + "): " + grouped(run.count) +
            (run.count == 1 ? " pulse of " : " pulses of ") + grouped(run.min_cycles);
    if (run.max_cycles != run.min_cycles) text.append("-").append(grouped(run.max_cycles));
    text += " cycles";
    if (f.class_count > 0) {
        // The same test as in suspect_remark. The two must change together, or a line could say
        // that nothing was expected above a limit and still call the run noise.
        if (run.min_cycles > f.classes[f.class_count - 1].to) {
            text += ", none expected above " + grouped(f.classes[f.class_count - 1].to);
        } else if (run.max_cycles < f.classes[0].from) {
            text += ", none expected below " + grouped(f.classes[0].from);
        } else {
            // Reached by runs that lie between classes or reach across a limit, for which neither
            // end of the range can be named.
            text += ", outside the classes";
        }
    }
    const std::string remark = suspect_remark(run, f);
    if (!remark.empty()) text += ": " + remark;
    return text;
}

std::vector<std::string> describe_load_failure(const load_failure& f) {
    std::vector<std::string> lines;
    // Files are numbered from 0 in the tool's output, and the quoted form counts from 1: f.file 3
    // gives file 3 ("file 4 of ...").
    const std::string head = format("side B, file %d (\"file %d of %d\"): ", f.file, f.file + 1,
                                    side_b_file_count);
    // Less tape than one pilot: a salvage that lost the file before found
    // the side's end; the file before says why.
    const int32_t left = f.pulse_count - f.load_start.pulse;
    if (f.cause == stop_tape_ran_out && left <= after_write_window) {
        lines.push_back(head + "nothing left to load: its load began at " + at_point(f.load_start) +
                        ", " + grouped(left) + " pulses before side B ends");
        return lines;
    }
    lines.push_back(head + "its load began at " + at_point(f.load_start) +
                    " and was given up at " + at_point(f.stop));
    lines.push_back("  why: " + describe_stop_cause(f));
    std::string wrote = "  it wrote " + grouped(f.addresses_written) +
                        (f.addresses_written == 1 ? " address" : " addresses");
    // last_address means something only when a write took place, so both it and its position are
    // left out otherwise.
    if (f.last_write.pulse >= 0) {
        wrote += ", the last new one " + hex_word(f.last_address) + " at " + at_point(f.last_write);
    }
    lines.push_back(wrote + "; the loader's pc was " + hex_word(f.loader_pc));

    std::string classes = "  side B's pulse classes:";
    for (int32_t k = 0; k < f.class_count; ++k) {
        classes += format("%s %u-%u cycles (peak %u)", k == 0 ? "" : ",", f.classes[k].from,
                          f.classes[k].to, f.classes[k].peak);
    }
    if (f.class_count == 0) classes += " none found";
    lines.push_back(classes);

    // Each look's runs, biggest first, the first few of them; the JSON
    // document has up to max_suspect_runs.
    int32_t after = 0;
    // after and own become end indices into f.suspects, which works because the runs are stored in
    // groups: after the last write, the rest of the file's stretch, later on the tape. With 2, 4
    // and 3 runs, after is 2 and own is 6, and the groups are 0 to 1, 2 to 5 and 6 to 8.
    int32_t own = 0;
    for (int32_t k = 0; k < f.suspect_count; ++k) {
        after += f.suspects[k].after_last_write;
        own += f.suspects[k].later_on_tape ? 0 : 1;
    }
    // from and to bound the kept runs, to excluded; total may be larger because it also counts
    // runs that were not kept. With a total of 12 and five printed, the last line says "and 7
    // more".
    const auto list = [&](const std::string& heading, int32_t from, int32_t to, int32_t total) {
        if (to == from) {
            lines.push_back(heading + " none");
            return;
        }
        lines.push_back(heading);
        const int32_t shown = to - from < suspects_printed ? to - from : suspects_printed;
        for (int32_t k = from; k < from + shown; ++k) {
            lines.push_back("    " + describe_suspect(f.suspects[k], f));
        }
        if (total > shown) {
            lines.push_back("    and " + grouped(total - shown) + " more, smaller or alike");
        }
    };
    if (f.last_write.pulse >= 0) {
        list("  suspect pulses just after the last write:", 0, after, after);
    }
    // The total counts every run; those not kept are of the last look.
    const int32_t later = f.suspect_count - own;
    const int32_t not_kept = f.suspects_total - f.suspect_count;
    // Runs not kept are added to one list only: to this one when nothing lies later on the tape,
    // otherwise to the next.
    list("  suspect pulses in the rest of the load's stretch:", after, own,
         own - after + (later == 0 ? not_kept : 0));
    if (later > 0) {
        list("  later on the tape, past the file's own stretch (the next file begins at " +
                 at_point(f.next_file) + "), where the load searched on:",
             own, f.suspect_count, later + not_kept);
    }
    // The start is rounded down and the end up, so the stretch to record again covers both points:
    // 87.46 seconds gives 1:27 as a start and 1:28 as an end.
    lines.push_back("  re-record side B from " + tape_minutes(f.rerecord_from.seconds, false) +
                    " to " + tape_minutes(f.rerecord_to.seconds, true));
    return lines;
}

std::vector<std::string> describe_resumed_files(const attempt_report& r) {
    std::vector<std::string> lines;
    for (int j = 0; j < side_b_file_count; ++j) {
        const resumed_search& s = r.resumed[j];
        if (!s.resumed) continue;
        std::string line = format("salvage: file %d found at ", j) + at_point(s.found);
        // Equal pulses mean that the search succeeded where it began, so naming the starting point
        // would repeat the same position.
        if (s.from.pulse != s.found.pulse) {
            line += ", looked for from the pilot tone at " + at_point(s.from);
        }
        lines.push_back(line + format(" after file %d was lost", j - 1));
    }
    return lines;
}

std::vector<std::string> describe_boot_copies(const attempt_report& r) {
    std::vector<std::string> lines;
    // An unread side A gives no lines at all, which keeps it apart from a side that was read and
    // holds no blocks.
    if (!r.side_a_read) return lines;
    if (r.copy_count == 0) {
        lines.push_back(format("side A: no standard ROM blocks in its first %s pulses",
                               grouped(rom_scan_limit).c_str()));
        return lines;
    }
    int32_t failing = 0;
    for (int32_t i = 0; i < r.copy_count; ++i) failing += r.copies[i].checksum_holds ? 0 : 1;
    // One line is enough when both boot blocks were chosen and no checksum failed. A single
    // failing copy, even one that was not used, brings the long form with a line for each copy.
    if (r.header_copy >= 0 && r.program_copy >= 0 && failing == 0) {
        lines.push_back(format("side A: the boot header from copy %d, the boot program from copy "
                               "%d; %d copies found, every checksum holds",
                               r.header_copy, r.program_copy, r.copy_count));
        return lines;
    }
    std::string head = "side A: " + grouped(r.copy_count) +
                       (r.copy_count == 1 ? " copy" : " copies") + " of standard blocks found";
    if (r.header_copy >= 0) {
        head += format("; the boot header from copy %d, the boot program from copy %d",
                       r.header_copy, r.program_copy);
    } else {
        head += "; none is a sound boot header followed by a sound boot program";
    }
    lines.push_back(head);
    for (int32_t i = 0; i < r.copy_count; ++i) {
        const boot_copy& c = r.copies[i];
        std::string line = format("  copy %d: %s, pulses %s-%s, %d bytes", i, kind_words(c.kind),
                                  grouped(c.start_pulse).c_str(), grouped(c.end_pulse).c_str(),
                                  c.bytes);
        if (c.content == copy_boot_header) line += ", the boot header";
        if (c.content == copy_boot_program) line += ", the boot program";
        // A piece gets no checksum verdict, since it is only part of a copy.
        if (c.kind == rom_piece) {
            line += ": a piece of a copy that damage split";
        } else {
            line += c.checksum_holds ? ", checksum holds" : ", checksum fails";
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> describe_attempt(const attempt_report& r) {
    std::vector<std::string> lines;
    if (r.phase == phase_side_b) {
        // A salvage may have lost several files, each with its own record in r.lost; without one,
        // the attempt ended at the single failure in r.failure.
        if (r.salvaged) {
            for (int j = 0; j < side_b_file_count; ++j) {
                if (!r.file_lost[j]) continue;
                for (std::string& line : describe_load_failure(r.lost[j])) lines.push_back(line);
            }
        } else {
            lines = describe_load_failure(r.failure);
        }
    }
    // A failure to read an image gets no boot copies, because its message already tells the cause.
    if (r.phase == phase_boot_header || r.phase == phase_boot || r.phase == phase_side_b) {
        for (std::string& line : describe_boot_copies(r)) lines.push_back(line);
    }
    for (const char* cut_short : r.cut_short) {
        // An empty string marks an unused entry and would otherwise print as a blank line.
        if (cut_short[0] != '\0') lines.push_back(cut_short);
    }
    return lines;
}
