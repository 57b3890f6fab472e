// The modelled Commodore 64: the one header that the other subsystems
// include. It brings in every part of the model:
//
//   machine_state.h  the machine record and the state kept beside it
//   cia.h            the two 6526 CIA chips (timers, interrupts, time of day)
//   vic.h            the video chip's timing: raster beam, raster interrupt,
//                    bad lines and sprite fetch stalls
//   datasette.h      the datasette's read side: pulses into FLAG edges
//   clock.h          the order of work within a cycle, and the scheduler that
//                    lets many cycles pass at once
//   bus.h            the address space, the processor port and the bus cycles
//   cpu.h            the 6510 with every bus cycle (cpu.cpp)
//   kernal.h         the sparse KERNAL and its native routines
//   opcode_table.h   the 256 opcodes by name and addressing mode
//
// wait_loops.h, the sitting out of waiting loops, is cpu.cpp's own and not
// brought in here.
//
// What is modelled: the 6510 with every bus cycle, the address space and
// processor port, the PAL raster timing of the video chip with bad lines and
// sprite fetch stalls, two CIA chips with timer pipelines and time-of-day
// clocks, a datasette that turns recorded pulses into FLAG events and a
// sparse KERNAL whose few needed routines are done natively.
//
// What is not: no pixels are drawn, there is no sound, no keyboard, no BASIC
// or character ROM, no serial bus and no CIA alarm or CNT input.
#pragma once

#include "machine/bus.h"
#include "machine/cia.h"
#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/datasette.h"
#include "machine/kernal.h"
#include "machine/machine_state.h"
#include "machine/opcode_table.h"
#include "machine/vic.h"
