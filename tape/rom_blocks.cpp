// STUB: replaced by the ROM-loader block decoder.
#include "tape/tape.h"
int32_t decode_rom_blocks(const uint32_t*, int32_t, rom_block*, int32_t) { return 0; }
