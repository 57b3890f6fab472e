// The diagnosis of a failed attempt in plain words, one line per entry, as
// the tool prints it after the first line and as the JSON document repeats
// it; and the small text forms of numbers and tape times it uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extraction/diagnosis.h"

// 240006 -> "240,006".
std::string grouped(int64_t value);
// Tape time with tenths cut off: 87.46 s -> "1:27.4".
std::string tape_time(double seconds);
// Whole seconds, cut off (round_up false) or rounded up: "1:27".
std::string tape_minutes(double seconds, bool round_up);
// "$1234", "$12".
std::string hex_word(uint16_t value);
std::string hex_byte(uint8_t value);

// The lines that say why the load of failure.file stopped and where.
std::vector<std::string> describe_load_failure(const load_failure& failure);
// The suspect run's line, also the JSON's text.
std::string describe_suspect(const suspect_run& run, const load_failure& failure);
// The suspect run's remark: "a dropout?", "noise?".
const char* suspect_remark(const suspect_run& run, const load_failure& failure);
const char* stop_cause_name(load_stop_cause cause);
std::string describe_stop_cause(const load_failure& failure);
// Where a salvage found each file it looked for after a lost one, a line
// each.
std::vector<std::string> describe_resumed_files(const attempt_report& report);
// What side A's boot blocks were.
std::vector<std::string> describe_boot_copies(const attempt_report& report);
// The whole diagnosis of an attempt that failed or lost files.
std::vector<std::string> describe_attempt(const attempt_report& report);
