// Attaching a pulse list to the datasette and pressing its play key.
#include "machine/machine.h"

void tape_attach(const uint32_t* pulses, int32_t count, int32_t position) {
    tape.pulses = pulses;
    tape.pulse_count = count;
    tape.pulse_index = position;
    tape.play_pressed = 1;
    // The pulse at the attach position starts now; a tape attached at its
    // end has nothing left to time.
    tape.countdown = (pulses != nullptr && position < count)
                         ? static_cast<int32_t>(pulses[position])
                         : 0;
}

void tape_play(int32_t pressed) {
    tape.play_pressed = pressed;
}

int32_t tape_position() {
    return tape.pulse_index;
}
