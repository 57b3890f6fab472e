// STUB: replaced by the output files.
#include "tool/output.h"
machine_state loader_snapshot;
int32_t loader_snapshot_taken = 0;
int write_tape_file(const char*, const tape_capture&) { return 1; }
int write_loader_file(const char*) { return 1; }
uint32_t tape_fingerprint(const tape_capture&) { return 0; }
