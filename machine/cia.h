// STUB: replaced by the CIA model.
#pragma once
inline uint8_t cia_read(cia_state&, uint8_t) { return 0; }
inline void cia_write(cia_state&, uint8_t, uint8_t) {}
inline void cia_tick(cia_state&) {}
inline int cia_timer_step(uint16_t&, uint16_t, uint8_t&, uint8_t&, int) { return 0; }
