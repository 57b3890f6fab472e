// The 6510 processor as the rest of the system drives it (cpu.cpp, with the
// instruction set in cpu_instructions.inc).
#pragma once

#include <cstdint>

// One unit of work: the entry into a pending interrupt, one native KERNAL
// routine or one instruction. Returns the cycles it took, or -1 when the
// machine cannot go on (the reason goes to message_hook). The chips are up
// to date when it returns, and a caller may write anything into the record
// between two calls.
int32_t cpu_step();
// Steps like repeated cpu_step calls, at least one, until after the step
// that leaves pc at stop_pc, that completes a frame or that moves the tape
// on to pulse stop_pulse or beyond (cpu_run_next_pulse: by one pulse;
// cpu_run_no_pulse: the tape does not stop it). Returns -1 when a step
// fails (as cpu_step), else 0.
inline constexpr int32_t cpu_run_next_pulse = -1;
inline constexpr int32_t cpu_run_no_pulse = INT32_MAX;
int32_t cpu_run(uint16_t stop_pc, int32_t stop_pulse = cpu_run_next_pulse);

void add_with_carry(uint8_t value);
void subtract_with_borrow(uint8_t value);
// The status byte N V 1 B D I Z C with the given B bit.
uint8_t status_byte(int break_bit);
void set_status_byte(uint8_t value);
