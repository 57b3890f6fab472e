// The datasette's read side (included from machine.h).
//
// A recorded pulse is a duration in CPU cycles. While the cassette motor
// runs, the datasette counts the current pulse down by one each tick and, in
// the tick in which it ends, pulses its read line, which is wired to CIA 1's
// FLAG input (clock.h). There is no signal level, only one FLAG event per pulse end;
// the CIA turns it into an interrupt if the program has enabled one.
//
// Timing: one step per machine tick, after the two CIA steps, so a FLAG
// raised here is seen by CIA 1 in the next tick. The motor line is processor-port
// bit 5, active low: it runs only while that line is an output driven low.
// While it is off, or the play key is up, the countdown rests. A pulse's
// remainder (0, or negative after a pulse of 0 cycles) carries into the next
// one, so every pulse end falls where the running sum of the pulses puts it,
// and no two ends fall into the same tick.
//
// The feed lives beside the machine record, so restoring a machine snapshot
// does not rewind the tape.
#pragma once

#include <cstdint>

#include "machine/cia.h"
#include "machine/machine_state.h"

// Attaches a pulse list at a position and presses play; the list is
// borrowed, not copied (datasette.cpp).
void tape_attach(const uint32_t* pulses, int32_t count, int32_t position);
void tape_play(int32_t pressed);
// The pulse being timed: the tape position.
int32_t tape_position();

// Sense line: a tape is attached and its play key is down.
inline bool tape_sense_pressed() {
    return tape.pulses != nullptr && tape.play_pressed != 0;
}

// The motor is powered while port line 5 is effectively low: set as an
// output (direction bit 1) and driven low; an input floats high.
inline bool motor_on_for_port(uint8_t ddr, uint8_t out) {
    return ((~ddr | out) & 0x20) == 0;
}

inline bool tape_motor_on() { return motor_on_for_port(machine.ram[0], machine.ram[1]); }

// One tick; true when a pulse ends in it: the read line's edge.
inline bool datasette_step() {
    if (!tape_sense_pressed() || tape.pulse_index >= tape.pulse_count) return false;
    if (!tape_motor_on()) return false;
    if (--tape.countdown > 0) return false;

    if (++tape.pulse_index < tape.pulse_count) {
        tape.countdown += static_cast<int32_t>(tape.pulses[tape.pulse_index]);
    }
    return true;
}

// Quiet ticks: while the motor runs the countdown only drops by one per
// tick until the tick in which it reaches 0; otherwise nothing moves.
inline bool datasette_running() {
    return tape_sense_pressed() && tape.pulse_index < tape.pulse_count && tape_motor_on();
}

inline int32_t datasette_quiet_ticks(bool running) {
    if (!running) return cia_quiet_forever;
    return tape.countdown > 1 ? tape.countdown - 1 : 0;
}

