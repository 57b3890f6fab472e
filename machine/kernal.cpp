// STUB: replaced by the KERNAL image and native routines.
#include "machine/machine.h"
void build_kernal_image() {}
void install_kernal() {}
void clear_native_routines() {}
void register_native_routine(uint16_t, native_routine) {}
uint8_t stack_pull() { return 0; }
void native_return() {}
int32_t native_clear_screen() { return 0; }
int32_t native_init_io() { return 0; }
int32_t native_init_screen() { return 0; }
int32_t native_basic_vectors() { return 0; }
int32_t native_basic_init() { return 0; }
int32_t native_irq() { return 0; }
int32_t native_nmi() { return 0; }
