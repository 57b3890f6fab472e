// STUB: replaced by the extraction attempt.
#include "extraction/extraction.h"
int run_extraction(const char*, const char*, tape_capture&, progress_callback, char*, int32_t) {
    return 1;
}
