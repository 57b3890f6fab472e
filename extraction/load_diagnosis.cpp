// The diagnosis of a side-B load that failed: the load run once more,
// watched, and its stretch of tape looked at pulse by pulse.
//
// The capture learns only that a load did not finish. To say where it went
// wrong, the load is run again from the same machine state and tape
// position. The model is deterministic and cpu_run stops exactly where it is
// told without changing what the machine does, so the second run is the
// first one, step for step; it just stops more often to look. A loader that
// meets a spoiled stretch of tape mostly goes on storing bytes, then finds
// the checksum wrong and starts over, searching the rest of the tape for its
// file: the last byte stored for the first time marks where the file's data
// ended, and the loader coming back to its entry right after it marks a
// checksum that did not match.
#include <cstdio>
#include <cstring>

#include "extraction/diagnosis.h"
#include "extraction/pilot_tones.h"
#include "extraction/side_b_loader.h"

namespace {

// Pulses between two looks at the write map on the way through the load.
constexpr int32_t look_every = 64;
// Suspect pulses with at most this many sound ones between them form one run.
constexpr int32_t run_gap = 8;
// A pause (pause_pulse_cycles or longer) counts as one when a pilot (the
// shortest class, bar a few glitches) follows it, or the side ends soon
// after it.
constexpr int32_t pilot_pulses = 64;
constexpr int32_t pilot_glitches = 8;  // stray pulses a worn pilot may hold

uint8_t trace_map[65536];
// Set at the first write to an address: trace_map is set again at every
// write, so it alone cannot tell a new address from an old one.
uint8_t seen[65536];

load_failure* reporting = nullptr;

void note_machine_stop(const char* text, uint16_t address) {
    if (reporting == nullptr) return;
    std::snprintf(reporting->stop_text, sizeof reporting->stop_text, "%s", text);
    reporting->opcode_address = address;
}

// Takes in the writes since the last look: returns the number of addresses
// written for the first time and stores the highest of them in last.
uint32_t take_new_writes(uint16_t* last) {
    uint32_t fresh = 0;
    const uint8_t* at = trace_map;
    const uint8_t* const end = trace_map + sizeof trace_map;
    while ((at = static_cast<const uint8_t*>(std::memchr(at, 1, static_cast<size_t>(end - at))))) {
        const size_t address = static_cast<size_t>(at - trace_map);
        trace_map[address] = 0;
        if (!seen[address]) {
            seen[address] = 1;
            *last = static_cast<uint16_t>(address);
            ++fresh;
        }
        ++at;
    }
    return fresh;
}

void start_load(const uint32_t* pulses, int32_t count, const machine_state& base, int32_t file,
                int32_t start) {
    machine = base;
    tape_attach(pulses, count, start);
    tape_play(1);
    machine.x = static_cast<uint8_t>(file);
    machine.ram[file_number_byte] = static_cast<uint8_t>(file);
    std::memset(trace_map, 0, sizeof trace_map);
    std::memset(seen, 0, sizeof seen);
    write_map = trace_map;
}

tape_point point_at(const uint32_t* pulses, int32_t count, int32_t pulse) {
    return {pulse, tape_seconds(pulses, count, pulse)};
}

}  // namespace

double tape_seconds(const uint32_t* pulses, int32_t count, int32_t pulse) {
    uint64_t cycles = 0;
    const int32_t end = pulse < count ? pulse : count;
    for (int32_t i = 0; i < end; ++i) cycles += pulses[i];
    return static_cast<double>(cycles) / pal_cycles_per_second;
}

void diagnose_failed_load(const uint32_t* pulses, int32_t count, const machine_state& base,
                          int32_t file, int32_t start, bool completed, load_failure* failure) {
    std::memset(failure, 0, sizeof *failure);
    failure->file = file;
    failure->pulse_count = count;
    failure->load_start = point_at(pulses, count, start);
    failure->last_write.pulse = -1;
    const message_hook_fn saved_hook = message_hook;
    message_hook = note_machine_stop;
    reporting = failure;

    // First pass: the whole load, looked at every look_every pulses; finds
    // the stretch in which the last new address was written, and the first
    // max_restarts restarts. Stopping at the loader's end address instead is
    // what the capture did: a load that completed stops there, one that
    // failed never got there. So once the restarts are counted (a loop
    // through the entry would otherwise stop the run at every pass), the run
    // goes on as the capture's did.
    const uint16_t done_pc = loader_done_pc;
    start_load(pulses, count, base, file, start);
    const uint64_t first_frame = machine.frame;
    int32_t outcome = -1;
    int32_t look_from = start;      // tape position at the last look
    int32_t last_stretch = -1;      // position at the look before the last new write
    while (outcome < 0 && !(completed && machine.pc == loader_done_pc)) {
        int32_t until = tape_position() + look_every;
        if (until > count - 1) until = count - 1;
        const bool watch_restarts = !completed && failure->restart_count < max_restarts;
        const int32_t result = cpu_run(watch_restarts ? loader_start_pc : done_pc, until);
        outcome = load_given_up(result, first_frame, count);
        if (watch_restarts && machine.pc == loader_start_pc) {
            failure->restarts[failure->restart_count] = point_at(pulses, count, tape_position());
            ++failure->restart_count;
        }
        if (tape_position() >= look_from + look_every || outcome >= 0 ||
            machine.pc == loader_done_pc) {
            uint16_t last = 0;
            const uint32_t fresh = take_new_writes(&last);
            if (fresh > 0) {
                failure->addresses_written += fresh;
                failure->last_address = last;
                last_stretch = look_from;
            }
            look_from = tape_position();
        }
    }
    failure->cause = completed ? stop_too_many_writes : static_cast<load_stop_cause>(outcome);
    failure->frames = machine.frame - first_frame;
    failure->motor_on = tape_motor_on() ? 1 : 0;
    failure->loader_pc = machine.pc;
    failure->stop = point_at(pulses, count, tape_position());
    if (failure->cause == stop_processor) {
        failure->opcode = mem_read(failure->opcode_address);
    }
    // The second pass sees the same stop again; the first one's report stays.
    reporting = nullptr;

    // Second pass: up to the stretch of the last new write, then pulse by
    // pulse through it, to find the pulse at which that write came.
    if (last_stretch >= 0) {
        start_load(pulses, count, base, file, start);
        while (tape_position() < last_stretch) {
            if (load_given_up(cpu_run(done_pc, last_stretch), first_frame, count) >= 0) break;
        }
        take_new_writes(&failure->last_address);
        const uint32_t goal = failure->addresses_written;
        uint32_t written = 0;
        for (uint32_t k = 0; k < 65536; ++k) written += seen[k];
        for (;;) {
            const int32_t before = tape_position();
            const int32_t result = cpu_run(done_pc, cpu_run_next_pulse);
            uint16_t last = 0;
            written += take_new_writes(&last);
            if (written >= goal) {
                failure->last_address = last;
                failure->last_write = point_at(pulses, count, before);
                break;
            }
            if (load_given_up(result, first_frame, count) >= 0 ||
                (completed && machine.pc == loader_done_pc)) {
                break;
            }
        }
    }
    message_hook = saved_hook;
    write_map = nullptr;
    tape_attach(nullptr, 0, 0);
    analyse_load_stretch(pulses, count, failure);
}

namespace {

// Keeps a run in the failure's list. Runs of one look are listed biggest
// first (then in tape order): a dropout outranks the stray glitches a worn
// tape has in its pilots. When the list is full, the smallest run of this
// look makes room; the runs of an earlier look stay.
void keep_run(const uint32_t* pulses, int32_t count, suspect_run run, int32_t look_start,
              load_failure* f) {
    ++f->suspects_total;
    int32_t at = f->suspect_count;
    if (at == max_suspect_runs) {
        if (at == look_start || f->suspects[at - 1].count >= run.count) return;
        --at;  // the smallest of this look goes
    } else {
        ++f->suspect_count;
    }
    while (at > look_start && f->suspects[at - 1].count < run.count) {
        f->suspects[at] = f->suspects[at - 1];
        --at;
    }
    run.seconds = tape_seconds(pulses, count, run.first_pulse);
    f->suspects[at] = run;
}

// Adds the suspect runs of pulses [first, last) to the failure's list, from
// index look_start on; after_write marks those of the first look.
void find_suspects(const uint32_t* pulses, int32_t count, int32_t first, int32_t last,
                   const pulse_class* classes, int32_t n, int after_write, int32_t look_start,
                   load_failure* f) {
    const uint32_t shortest_to = n > 0 ? classes[0].to : 0;
    const uint32_t shortest_from = n > 0 ? classes[0].from : 0;
    suspect_run run = {};
    bool open = false;
    int32_t i = first;
    while (i < last) {
        const uint32_t p = pulses[i];
        if (in_pulse_class(p, classes, n)) {
            if (open && i - run.last_pulse > run_gap) {
                keep_run(pulses, count, run, look_start, f);
                open = false;
            }
            ++i;
            continue;
        }
        if (p >= pause_pulse_cycles) {
            // A pause: one long pulse or several, then a pilot or the side's end.
            int32_t after = i;
            while (after < count && pulses[after] >= pause_pulse_cycles) ++after;
            int32_t pilot = 0;
            int32_t seen_after = 0;
            while (seen_after < pilot_pulses && after + seen_after < count) {
                const uint32_t next = pulses[after + seen_after];
                if (next >= shortest_from && next <= shortest_to) ++pilot;
                ++seen_after;
            }
            if (pilot >= pilot_pulses - pilot_glitches || after + seen_after >= count) {
                i = after;
                continue;
            }
        }
        if (!open) {
            run = {i, i, 0, p, p, 0.0, after_write, 0};
            open = true;
        }
        run.last_pulse = i;
        ++run.count;
        if (p < run.min_cycles) run.min_cycles = p;
        if (p > run.max_cycles) run.max_cycles = p;
        ++i;
    }
    if (open) keep_run(pulses, count, run, look_start, f);
}

}  // namespace

void analyse_load_stretch(const uint32_t* pulses, int32_t count, load_failure* f) {
    side_classes side;
    find_side_classes(pulses, count, &side);
    f->class_count = side.count;
    std::memcpy(f->classes, side.classes, sizeof f->classes);

    // The file's own stretch runs from where its load began to where the
    // next file's pilot tone begins: the first tone after the file's own.
    // A load that finds no checksum it likes searches on to the side's end,
    // over every later file; damage there is not this file's.
    const int32_t begin = f->load_start.pulse < count ? f->load_start.pulse : count;
    int32_t end = f->stop.pulse + 1;
    if (end > count) end = count;
    if (end < begin) end = begin;
    const pilot_tone own = next_file_tone(pulses, count, side, begin, true);
    const pilot_tone next = own.first >= 0 ? next_file_tone(pulses, count, side, own.end, false)
                                           : pilot_tone{-1, -1, 0};
    f->next_file = next.first >= 0 ? point_at(pulses, count, next.first) : tape_point{-1, 0.0};
    const int32_t own_end = next.first >= 0 && next.first < end ? next.first : end;

    // First just after the last write, where a loader that met a spoiled
    // stretch usually stopped storing; then the rest of the file's stretch;
    // then what lies later.
    f->suspect_count = 0;
    f->suspects_total = 0;
    int32_t window_from = begin;
    int32_t window_to = begin;
    if (f->last_write.pulse >= begin && f->last_write.pulse < own_end) {
        window_from = f->last_write.pulse;
        window_to = window_from + after_write_window;
        if (window_to > own_end) window_to = own_end;
        find_suspects(pulses, count, window_from, window_to, f->classes, f->class_count, 1, 0, f);
    }
    const int32_t rest = f->suspect_count;
    find_suspects(pulses, count, begin, window_from, f->classes, f->class_count, 0, rest, f);
    find_suspects(pulses, count, window_to, own_end, f->classes, f->class_count, 0, rest, f);
    const int32_t later = f->suspect_count;
    find_suspects(pulses, count, own_end, end, f->classes, f->class_count, 0, later, f);
    for (int32_t k = later; k < f->suspect_count; ++k) f->suspects[k].later_on_tape = 1;

    // The histogram around the failure: the biggest suspect run of the
    // file's own stretch, else the last write, else where the load stopped.
    int32_t centre = f->stop.pulse;
    int32_t biggest = -1;
    for (int32_t k = 0; k < later; ++k) {
        if (biggest < 0 || f->suspects[k].count > f->suspects[biggest].count) biggest = k;
    }
    if (biggest >= 0) {
        centre = f->suspects[biggest].first_pulse;
    } else if (f->last_write.pulse >= 0) {
        centre = f->last_write.pulse;
    }
    if (centre >= count) centre = count > 0 ? count - 1 : 0;
    f->around_centre = centre;
    f->around_first = centre > histogram_half_window ? centre - histogram_half_window : 0;
    f->around_last = centre + histogram_half_window < count ? centre + histogram_half_window
                                                              : count - 1;
    count_pulse_lengths(pulses, f->around_first, f->around_last + 1, &f->around);

    // Record again from where the load began to a second past where the
    // file's data ended (the last write) or past the suspects just after it;
    // to the side's end when the tape ran out there or no file follows.
    int32_t to = f->last_write.pulse >= 0 ? f->last_write.pulse : begin;
    for (int32_t k = 0; k < f->suspect_count; ++k) {
        if (f->suspects[k].after_last_write && f->suspects[k].last_pulse > to) {
            to = f->suspects[k].last_pulse;
        }
    }
    // A load that ran on into the next file wrote its last byte there; the
    // damage lies in this file's own stretch.
    if (to > own_end) to = own_end;
    f->rerecord_from = f->load_start;
    f->rerecord_to = point_at(pulses, count, to);
    // A load that found no further file before the tape ran out may be of
    // a file the recording stops before: the rest of the side, then.
    if (f->cause == stop_tape_ran_out &&
        (f->last_write.pulse + after_write_window >= count || next.first < 0)) {
        f->rerecord_to = point_at(pulses, count, count);
    } else {
        f->rerecord_to.seconds += 1.0;
    }
}
