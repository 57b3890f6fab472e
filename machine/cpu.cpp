// STUB: replaced by the 6510 model.
#include "machine/machine.h"
int32_t cpu_step() { return -1; }
uint8_t cpu_pull() { return 0; }
void add_with_carry(uint8_t) {}
void subtract_with_borrow(uint8_t) {}
uint8_t status_byte(int) { return 0; }
void set_status_byte(uint8_t) {}
