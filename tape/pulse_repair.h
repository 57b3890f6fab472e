// Repair of a recording's pulse list by the side's own pulse classes.
//
// A lossy codec or a weak signal moves the edges of a few waves: a wave
// too small to cross the trigger's band joins two pulses into one (a
// merge), a ripple that crosses it cuts one into two (a split), and the
// smeared end of a block before a pause leaves a stray pulse at the pause's
// start. A tape format writes only the lengths of its classes (the peaks of
// the side's histogram, pulse_classes.h), so a pulse that fits none is one
// the format never wrote. Where the classes say unambiguously what it was,
// it is mended:
// - a pulse outside every class whose sum with exactly one neighbour fits a
//   class is joined to that neighbour (the two halves of a split pulse);
// - a pulse outside every class that lies against a pause is joined to the
//   pause (the silence has no pulses of its own);
// - a pulse outside every class that is two pulses of one class, and no
//   other pair of classes, is cut into two equal pulses (a merge of two
//   equal pulses; a merge of two different lengths is left alone, since
//   their order is not known).
// Everything else is left as it came; a loader judges it as the machine
// would have.
#pragma once

#include <cstdint>

#include "tape/tape.h"

// What repair_pulses did.
struct pulse_repairs {
    int32_t joined;  // pulses merged into a neighbour (a split undone)
    int32_t cut;     // pulses split in two (a merge undone)
};

// Repairs the list in place (a cut grows it, so the memory may move; it is
// the list's own, released with free_pulse_list). Returns false when there
// is no memory for the cuts; the list, joins made, is still the caller's.
bool repair_pulses(pulse_list* list, pulse_repairs* repairs);
