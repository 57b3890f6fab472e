// STUB: replaced by the side-B capture.
#include <cstdio>
#include "extraction/extraction.h"
int capture_side_b(const uint32_t*, int32_t, tape_capture&, progress_callback, char* message,
                   int32_t message_size) {
    std::snprintf(message, static_cast<size_t>(message_size), "side B: capture not built yet");
    return 1;
}
