// STUB: replaced by the TAP reader.
#include <cstdlib>
#include "tape/tape.h"
uint32_t* read_tap_image(const char*, int32_t*, char*, int32_t) { return nullptr; }
void free_pulse_list(uint32_t* pulses) { std::free(pulses); }
