// The sparse KERNAL: an 8 KiB image that holds only the few real bytes the
// game needs, and the routines done natively (kernal.cpp).
#pragma once

#include <cstdint>

#include "machine/machine_state.h"

void build_kernal_image();
void install_kernal();
void clear_native_routines();
void register_native_routine(uint16_t address, native_routine routine);
// RTS without bus cycles.
void native_return();
int32_t native_clear_screen();
int32_t native_init_io();
int32_t native_init_screen();
int32_t native_basic_vectors();
int32_t native_basic_init();
int32_t native_irq();
int32_t native_nmi();
