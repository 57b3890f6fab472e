// STUB: replaced by the boot from side A.
#include <cstdio>
#include "extraction/extraction.h"
int32_t stop_requested = 0;
int boot_side_a(const uint32_t*, int32_t, const rom_block&, const rom_block&, const rom_block&,
                tape_capture&, progress_callback, char* message, int32_t message_size) {
    std::snprintf(message, static_cast<size_t>(message_size), "side A: boot not built yet");
    return 1;
}
