// STUB: replaced by the clock and video timing model.
#pragma once
inline bool irq_line_asserted() { return false; }
inline void clock_tick() { machine.cycles++; }
inline bool bus_stalled() { return false; }
inline uint8_t vic_read(uint8_t reg) { return machine.vic_regs[reg]; }
inline void vic_write(uint8_t reg, uint8_t value) { machine.vic_regs[reg] = value; }
