// The records of one extraction as the inspector reads them: the two output
// files, the memory image of each loaded file, and the recorded addresses as
// ranges.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "extraction/record_files.h"

// A failure the user caused or can fix (a missing file, a bad argument): a
// one-line message for the error stream (the tool then exits with status 2).
class inspect_error : public std::runtime_error {
public:
    explicit inspect_error(const std::string& message) : std::runtime_error(message) {}
};

inline constexpr char tape_file_name[] = "quorlings_tape.bin";
inline constexpr char loader_file_name[] = "quorlings_loader.bin";
// What a salvage that lost files writes in place of the tape file.
inline constexpr char partial_tape_file_name[] = "quorlings_tape.partial.bin";

// A directory stands for the file of that kind inside it; any other path is
// the file itself. In a directory the tape file is taken when it is there,
// else the partial tape file.
std::string tape_path_in(const std::string& path);
std::string loader_path_in(const std::string& path);

// Read and check the file; throw inspect_error with the reader's message.
// The tape is read from a tape file or a partial tape file, told by its
// magic; file_record_missing marks the files a partial one lacks.
std::unique_ptr<tape_capture> load_tape(const std::string& path);
std::unique_ptr<machine_state> load_loader(const std::string& path);

// The numbers of the files whose records are marked missing, ascending;
// empty for a whole extraction.
std::vector<int> missing_files(const tape_capture& tape);

// "4", "4 and 7", "2, 4 and 7".
std::string file_list_text(const std::vector<int>& files);

struct address_range {
    uint32_t first;
    uint32_t last;  // inclusive
};

// The recorded addresses of one file, coalesced into ascending runs.
std::vector<address_range> recorded_ranges(const file_capture& file);

// The RAM after file j's load: the base state's RAM with the file's record
// laid over it. Every load began from the base, and in $D000-$DFFF the
// capture leaves out stores that left a byte at its base value, so the
// previous file's image is never the right starting point.
std::vector<uint8_t> file_image(const tape_capture& tape, int file);

// The side-B pulses over which file j loaded, [first, end): from its start
// to the next file's, and the last file's to the end of the side when the
// side's pulse count is known (side_b_count >= 0; -1 when no image was
// given). Unknown for the last file without the side, and wherever a start
// is negative or an end lies beyond the side's pulses or before the start:
// such a span is never used to index a pulse list.
struct pulse_span {
    int64_t first;
    int64_t end;
};
std::optional<pulse_span> side_b_span(const tape_capture& tape, int file, int64_t side_b_count);

// "$0800" and "$0800-$17FF".
std::string hex_address(uint32_t address);
// "$XX": a byte as the C64 world writes it.
std::string hex_byte(unsigned value);
std::string range_text(const address_range& range);
