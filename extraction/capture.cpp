// Side-B capture: load each of the eleven side-B files with the game's own
// loader, starting every time from `base`, and record every address the CPU
// wrote during the load with the byte it holds at the end.
//
// The loader is told the file number in X and at $12A2 and finishes a file
// at $1566. Side B plays on from where the previous file's load ended, so
// the files are found in tape order whatever lies between them.
#include <cstdio>
#include <cstring>

#include "extraction/diagnosis.h"
#include "extraction/extraction.h"
#include "extraction/pilot_tones.h"
#include "extraction/side_b_loader.h"

// Machine cycles run by the last capture over all its loads; read by the
// extraction benchmark only. Added up once per file, never per cycle.
uint64_t capture_cycles_run = 0;

namespace {

// The machine at the start of the current file's load.
machine_state before_state;

// One byte per address, set by every CPU write while a file loads.
uint8_t file_write_map[65536];

// Runs the loader until it reaches its end address. False when a step
// fails, the load takes too long or side B is about to run out; the checks
// follow every step, so reaching the end on the tape's last pulse still fails.
// cpu_run returns after every step that could change their outcome: one that
// reaches the end address, completes a frame or reaches the last pulse.
bool run_load(int32_t count) {
    while (machine.pc != loader_done_pc) {
        const int32_t result = cpu_run(loader_done_pc, count - 1);
        if (load_given_up(result, before_state.frame, count) >= 0) return false;
    }
    return true;
}

// Collects the written addresses in ascending order. In $D000-$DFFF a write
// may have gone to an I/O register rather than the RAM beneath, so there only
// bytes that changed count; everywhere else every written address counts.
// False when more addresses qualify than a record holds.
bool collect_writes(file_capture& file) {
    file.write_count = 0;
    for (uint32_t address = 0; address < 65536; ++address) {
        if (!file_write_map[address]) continue;
        const uint8_t value = machine.ram[address];
        if (address >= 0xD000 && address <= 0xDFFF && value == before_state.ram[address]) {
            continue;
        }
        if (file.write_count == static_cast<uint32_t>(max_file_writes)) return false;
        file.addresses[file.write_count] = static_cast<uint16_t>(address);
        file.values[file.write_count] = value;
        ++file.write_count;
    }
    return true;
}

void record_end_state(file_capture& file) {
    file.a_after = machine.a;
    file.x_after = machine.x;
    file.y_after = machine.y;
    file.sp_after = machine.sp;
    file.p_after = status_byte(0);
    file.cia1_before = before_state.cia1;
    file.cia1_after = machine.cia1;
    file.cia2_before = before_state.cia2;
    file.cia2_after = machine.cia2;
    std::memcpy(file.vic_before, before_state.vic_regs, sizeof file.vic_before);
    std::memcpy(file.vic_after, machine.vic_regs, sizeof file.vic_after);
    std::memcpy(file.sid_before, before_state.sid_regs, sizeof file.sid_before);
    std::memcpy(file.sid_after, machine.sid_regs, sizeof file.sid_after);
    std::memcpy(file.color_before, before_state.color_ram, sizeof file.color_before);
    std::memcpy(file.color_after, machine.color_ram, sizeof file.color_after);
}

}  // namespace

int capture_side_b(const uint32_t* pulses, int32_t count, tape_capture& capture,
                   progress_callback progress, char* message, int32_t message_size) {
    return capture_side_b_reporting(pulses, count, capture, progress, message, message_size,
                                    nullptr, 0);
}

namespace {

enum load_outcome { file_loaded, load_failed, file_too_big };

// Loads file j from side-B pulse `position` into its record; on success the
// tape stands where the load ended.
load_outcome load_file(const uint32_t* pulses, int32_t count, tape_capture& capture, int j,
                       int32_t position) {
    machine = capture.base;
    tape_attach(pulses, count, position);
    tape_play(1);
    machine.x = static_cast<uint8_t>(j);
    machine.ram[file_number_byte] = static_cast<uint8_t>(j);
    file_capture& file = capture.files[j];
    file.side_b_pulse = position;
    before_state = machine;

    std::memset(file_write_map, 0, sizeof file_write_map);
    write_map = file_write_map;
    const bool loaded = run_load(count);
    write_map = nullptr;
    capture_cycles_run += machine.cycles - before_state.cycles;
    if (!loaded) return load_failed;
    if (!collect_writes(file)) return file_too_big;
    record_end_state(file);
    return file_loaded;
}

// A load that failed may have run on past the next file's start, and where
// it last stored a byte can lie in the next file's header or beyond. So
// after a lost file the next one is looked for from each pilot tone after
// the lost load began, in tape order; the first start from which it loads
// is kept. The loader skips the headers of other files, so a start a file
// early costs nothing but the search. Each try that fails runs to the end
// of side B, hence the bound.
constexpr int32_t max_resume_tries = 6;

struct resumed_load {
    int32_t from;      // the pilot tone the load started at; -1: none loaded
    int32_t first;     // the first pilot tone tried; -1: none found
    int32_t found_at;  // the pilot tone of the file itself
};

resumed_load resume_after_loss(const uint32_t* pulses, int32_t count, const side_classes& side,
                               tape_capture& capture, int j, int32_t lost_start) {
    resumed_load result = {-1, -1, -1};
    pilot_tone tone = next_pilot_tone(pulses, count, side, lost_start + 1);
    result.first = tone.first;
    for (int32_t tries = 0; tone.first >= 0 && tries < max_resume_tries; ++tries) {
        if (load_file(pulses, count, capture, j, tone.first) == file_loaded) {
            const int32_t end = tape_position();
            result.from = tone.first;
            // The file's own tone is the last one after a pause that lies
            // wholly before its load ended (its trailer's tone runs on past
            // the end). The record is the load from there, so that its start
            // says where the file lies on the tape.
            int32_t own = tone.first;
            for (pilot_tone t = tone; t.first >= 0 && t.end < end;
                 t = next_pilot_tone(pulses, count, side, t.end)) {
                if (t.after_pause) own = t.first;
            }
            result.found_at = own;
            if (own != tone.first && load_file(pulses, count, capture, j, own) != file_loaded) {
                result.found_at = tone.first;
                load_file(pulses, count, capture, j, tone.first);
            }
            return result;
        }
        tone = next_pilot_tone(pulses, count, side, tone.end);
    }
    return result;
}

void note_resumed(const uint32_t* pulses, int32_t count, const resumed_load& load,
                  resumed_search* out) {
    out->resumed = 1;
    out->from = {load.from, tape_seconds(pulses, count, load.from)};
    out->found = {load.found_at, tape_seconds(pulses, count, load.found_at)};
}

}  // namespace

// A file that did not load: looked at once more for the report, and in a
// salvage recorded as missing. Returns the position the next file loads
// from, or -1 when the capture ends here.
static int32_t give_up_file(const uint32_t* pulses, int32_t count, const tape_capture& capture,
                            int j, int32_t start, bool completed, file_capture& file,
                            attempt_report* report, int salvage) {
    if (report == nullptr) return -1;
    load_failure& failure = salvage ? report->lost[j] : report->failure;
    if (salvage && report->undiagnosed[j]) {
        std::memset(&failure, 0, sizeof failure);
        failure.file = j;
        failure.pulse_count = count;
        failure.load_start = {start, tape_seconds(pulses, count, start)};
        failure.last_write.pulse = -1;
        failure.next_file.pulse = -1;
    } else {
        diagnose_failed_load(pulses, count, capture.base, j, start, completed, &failure);
    }
    if (!salvage) return -1;
    if (!report->salvaged) report->failure = failure;
    report->salvaged = 1;
    report->file_lost[j] = 1;
    std::memset(&file, 0, sizeof file);
    file.side_b_pulse = -1;
    // Where no pilot tone is found after it, the loader searches on for the
    // next file from where this one last stored a byte, as the game would
    // once the tape was moved on.
    return failure.last_write.pulse >= 0 ? failure.last_write.pulse : start;
}

int capture_side_b_reporting(const uint32_t* pulses, int32_t count, tape_capture& capture,
                             progress_callback progress, char* message, int32_t message_size,
                             attempt_report* report, int salvage) {
    int32_t position = 0;
    int32_t lost_start = -1;  // where the load of a file just lost began
    side_classes side = {};
    capture_cycles_run = 0;
    for (int j = 0; j < side_b_file_count; ++j) {
        if (progress) {
            progress("Loading side B", 40 * j / side_b_file_count + 60);
        }
        load_outcome outcome = load_failed;
        bool tried = false;
        if (lost_start >= 0) {
            if (side.count == 0) find_side_classes(pulses, count, &side);
            const resumed_load resumed =
                resume_after_loss(pulses, count, side, capture, j, lost_start);
            if (resumed.from >= 0) {
                outcome = file_loaded;
                note_resumed(pulses, count, resumed, &report->resumed[j]);
            } else if (resumed.first >= 0) {
                position = resumed.first;  // the diagnosis looks at the first try
                tried = true;
            }
        }
        if (outcome != file_loaded && !tried) {
            outcome = load_file(pulses, count, capture, j, position);
        }
        if (outcome != file_loaded) {
            char text[64];
            if (outcome == load_failed) {
                std::snprintf(text, sizeof text, "side B: file %d of %d could not be read", j + 1,
                              side_b_file_count);
            } else {
                std::snprintf(text, sizeof text, "side B: file %d: too many writes", j);
            }
            const int32_t next = give_up_file(pulses, count, capture, j, position,
                                              outcome == file_too_big, capture.files[j], report,
                                              salvage);
            if (next < 0) return fail_phase(message, message_size, "%s", text);
            if (report->message[0] == '\0') {
                std::snprintf(report->message, sizeof report->message, "%s", text);
            }
            lost_start = position;
            position = next;
            continue;
        }
        lost_start = -1;
        position = tape_position();
        if (report != nullptr) report->load_end[j] = position;
    }
    write_map = nullptr;
    tape_attach(nullptr, 0, 0);
    return 0;
}

int32_t load_one_file(const uint32_t* pulses, int32_t count, tape_capture& capture, int file,
                      int32_t position) {
    const bool loaded = load_file(pulses, count, capture, file, position) == file_loaded;
    const int32_t end = tape_position();
    write_map = nullptr;
    tape_attach(nullptr, 0, 0);
    return loaded ? end : -1;
}
