// STUB: replaced by the datasette model.
#pragma once
inline void datasette_step() {}
inline bool tape_sense_pressed() { return tape.pulses != nullptr && tape.play_pressed != 0; }
