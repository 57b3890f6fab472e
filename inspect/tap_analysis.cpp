/*
 * Turns a TAP image or a sound recording of a tape into a pulse list, reports on the pulses as a
 * JSON document, and prints that document as text. load_tap_image gives both kinds of input the
 * same tap_image form, which analyse_tap reads for timing, pulse classes and the standard ROM
 * blocks. The decoded copies are grouped into blocks that refer to them by index, so a block's
 * numbers match the "copies" list. print_tap_text works from the JSON alone, so a key renamed or
 * made null in analyse_tap must be changed in the printing code too.
 */
#include "inspect/tap_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>

#include "inspect/records.h"
#include "tape/pulse_classes.h"
#include "tape/tap_writer.h"
#include "tape/tape.h"
#include "tape/tape_input.h"
#include "quorlings_version.h"

namespace {

// Subtracted from a whole image's size to get the bytes of pulse data, both for a file that was
// read and for the image a recording would make.
constexpr int tap_header_size = 20;
// Room for the copies of many programs on a side and the pieces that damage
// splits them into.
constexpr int32_t max_copies = 256;

const char* machine_name(uint8_t machine) {
    switch (machine) {
    case 0: return "C64";
    case 1: return "VIC-20";
    case 2: return "C16/Plus4";
    default: return "unknown";
    }
}

const char* video_name(uint8_t video) {
    switch (video) {
    case 0: return "PAL";
    case 1: return "NTSC";
    case 2: return "old NTSC";
    case 3: return "PAL-N";
    default: return "unknown";
    }
}

const char* header_type_name(uint8_t type) {
    switch (type) {
    case 1: return "relocatable program";
    case 2: return "data block";
    case 3: return "program at its own address";
    case 4: return "data file header";
    case 5: return "end of tape";
    default: return "unknown";
    }
}

// The data bytes of a copy: after its countdown, without the checksum.
int32_t data_length(const rom_block& copy) {
    // One byte after the countdown is the checksum: 193 bytes after it mean 192 data bytes. A copy
    // that ends within or right after its countdown gives 0, not a negative length.
    const int32_t after = copy.byte_count - rom_block_data_start(copy);
    return after > 0 ? after - 1 : 0;
}

// A whole header copy: 192 data bytes whose type is one the ROM saver writes
// in a header (a data block's type 2 is not one).
bool is_header_copy(const rom_block& copy) {
    // The order matters: a piece is refused first because it need not begin with a countdown, and
    // the length test ensures that the type byte read below was really decoded. The checksum is
    // not tested, so a damaged copy can still count as a header.
    if (rom_block_copy_kind(copy) == rom_piece || data_length(copy) != rom_header_bytes) return false;
    const uint8_t type = copy.bytes[rom_countdown_bytes + rom_header_type];
    return type == 1 || type == 3 || type == 4 || type == 5;
}

// The name field as text: PETSCII $20-$5F is ASCII there, anything else is
// shown as {$XX}.
std::string header_name(const rom_block& copy) {
    // The whole field is kept, padding included. Byte $41 gives "A", while $A0 gives "{$A0}", so a
    // name can come out longer than the field.
    std::string name;
    for (int32_t i = 0; i < rom_header_name_bytes; ++i) {
        const uint8_t b = copy.bytes[rom_countdown_bytes + rom_header_name + i];
        if (b >= 0x20 && b <= 0x5F) {
            name += static_cast<char>(b);
        } else {
            name.append("{").append(hex_byte(b)).append("}");
        }
    }
    return name;
}

// Call it only for a copy that is_header_copy accepts: the fields are read at fixed offsets
// without another length check.
nlohmann::ordered_json header_fields(const rom_block& copy) {
    const uint8_t type = copy.bytes[rom_countdown_bytes + rom_header_type];
    return {{"type", type},
            {"type_name", header_type_name(type)},
            {"start", hex_address(rom_data_word(copy, rom_header_start))},
            {"end", hex_address(rom_data_word(copy, rom_header_end))},
            {"name", header_name(copy)}};
}

const char* kind_name(rom_copy_kind kind) {
    switch (kind) {
    case rom_first_copy: return "first copy";
    case rom_repeat_copy: return "repeat";
    default: return "piece";
    }
}

// One block as the ROM saver recorded it: its first copy and its repeat,
// each possibly split by damage into a copy and pieces after it.
struct recorded_block {
    // The numbers are indexes into the array of copies given to group_copies, not pulse positions.
    // An empty optional means that this copy was not found on the tape.
    std::optional<int32_t> first;
    std::optional<int32_t> repeat;
    std::vector<int32_t> first_pieces;
    std::vector<int32_t> repeat_pieces;
};

// Copies and pieces in tape order: a first copy opens a block, a repeat
// closes the open one (or stands alone when its first copy is lost), and a
// piece belongs to the copy before it.
std::vector<recorded_block> group_copies(const rom_block* copies, int32_t n) {
    std::vector<recorded_block> blocks;
    for (int32_t i = 0; i < n; ++i) {
        const rom_copy_kind kind = rom_block_copy_kind(copies[i]);
        // Copies of the kinds first, piece, repeat, repeat give two blocks: copies 0 to 2 form
        // one, and copy 3 opens another because the open block already has its repeat. A piece at
        // the very start opens a block that has neither copy yet, and a repeat right after it
        // joins that block.
        if (kind == rom_first_copy || blocks.empty() ||
            (kind == rom_repeat_copy && blocks.back().repeat)) {
            blocks.emplace_back();
        }
        // Taken only after the emplace_back above, which may move the elements and would leave an
        // earlier reference dangling.
        recorded_block& block = blocks.back();
        if (kind == rom_first_copy) {
            block.first = i;
        } else if (kind == rom_repeat_copy) {
            block.repeat = i;
        } else if (block.repeat) {
            // Once the block has its repeat, a piece can only be the rest of that repeat; before
            // that it counts as the rest of the first copy.
            block.repeat_pieces.push_back(i);
        } else {
            block.first_pieces.push_back(i);
        }
    }
    return blocks;
}

struct copy_state {
    std::string state;   // "sound", "checksum fails", "cut short", "too long"
    std::string detail;  // the damage in words; empty for a sound copy
};

// Judges length before checksum, since a copy of the wrong length is better described by what is
// missing or extra. Without an expected length only the checksum decides. With 192 expected, 193
// bytes read is the right length, 100 is "after 100 of 192 data bytes", and 195 is "194 data bytes
// where 192 belong".
copy_state state_of(const rom_block& copy, std::optional<int32_t> expected_bytes) {
    const int32_t read = copy.byte_count - rom_block_data_start(copy);  // data and checksum
    if (expected_bytes && read < *expected_bytes + 1) {
        std::string text = "a byte frame that is no byte at pulse " + std::to_string(copy.end_pulse) +
                           " cuts it off ";
        // When exactly the expected number of bytes was read, the data is complete and only the
        // checksum is missing, so the text says that instead of "192 of 192".
        text += read >= *expected_bytes ? "before its checksum"
                                        : "after " + std::to_string(read) + " of " +
                                              std::to_string(*expected_bytes) + " data bytes";
        return {"cut short", text};
    }
    if (expected_bytes && read > *expected_bytes + 1) {
        return {"too long", std::to_string(read - 1) + " data bytes where " +
                                std::to_string(*expected_bytes) + " belong"};
    }
    if (rom_block_checksum_holds(copy)) return {"sound", ""};
    return {"checksum fails", "its checksum does not hold"};
}

// Where two whole copies of one block differ, in words.
std::string differences(const rom_block& damaged, const rom_block& other) {
    // The shorter copy bounds the comparison, so neither is read past its end. The caller passes
    // copies of equal byte count, which also makes the last index the checksum of both.
    const int32_t length = std::min(damaged.byte_count, other.byte_count);
    int32_t count = 0;
    int32_t first = -1;
    // The countdowns are skipped because they differ by design: they are what tells a first copy
    // from its repeat.
    for (int32_t i = rom_countdown_bytes; i < length; ++i) {
        if (damaged.bytes[i] != other.bytes[i]) {
            if (first < 0) first = i;
            ++count;
        }
    }
    if (first < 0) return "";
    // Counted from the first byte after the countdown, so data byte 0 is the first byte of the
    // block's content.
    const int32_t index = first - rom_countdown_bytes;
    const bool checksum_byte = first == damaged.byte_count - 1;
    std::string text = "it differs from the other copy in " + std::to_string(count) +
                       (count == 1 ? " byte" : " bytes") + ", first at " +
                       (checksum_byte ? std::string("the checksum")
                                      : "data byte " + std::to_string(index)) +
                       " (" + hex_byte(damaged.bytes[first]) + " against " + hex_byte(other.bytes[first]) + ")";
    return text;
}

nlohmann::ordered_json histogram_of(const pulse_histogram& histogram) {
    nlohmann::ordered_json counts = nlohmann::ordered_json::array();
    for (int64_t c : histogram.counts) counts.push_back(c);
    // Pulses beyond the last bin are reported apart in "longer", so the bins alone need not add up
    // to the number of pulses.
    return {{"bin_cycles", pulse_bin_cycles}, {"counts", counts}, {"longer", histogram.longer}};
}

// The side's pulse classes: one per peak of the whole image's histogram.
nlohmann::ordered_json classes_of(const pulse_histogram& histogram) {
    pulse_class classes[max_pulse_classes];
    // n is the number of entries filled in; the rest of the array is uninitialised and must not be
    // read.
    const int32_t n = find_pulse_classes(histogram, classes, max_pulse_classes);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int32_t k = 0; k < n; ++k) {
        list.push_back({{"peak", classes[k].peak},
                        {"from", classes[k].from},
                        {"to", classes[k].to},
                        {"count", classes[k].count}});
    }
    return list;
}

// The logarithm of zero is minus infinity, which JSON cannot hold as a number, so silence is given
// as -200 dB. A level of 0.5 gives about -6.02 dB.
double decibels(double level) { return level > 0.0 ? 20.0 * std::log10(level) : -200.0; }

// Null stands for a value that is not known: the bit depth when it is 0, and the speed deviation
// when no leader was found to measure it by. The printing code tests the deviation for null before
// it asks for a number.
nlohmann::ordered_json recording_fields(const recording_facts& f) {
    return {{"format", f.format},
            {"sample_rate", f.sample_rate},
            {"channels", f.channels},
            {"bits", f.bits == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(f.bits)},
            {"frames", f.frames},
            {"seconds", f.seconds},
            {"channel", f.channel},
            {"channel_chosen", f.channel_chosen},
            {"peak_dbfs", decibels(f.peak)},
            {"rms_dbfs", decibels(f.rms)},
            {"dc_offset", f.dc_offset},
            {"clipped_samples", f.clipped_samples},
            {"polarity", f.rising_edges ? "rising" : "falling"},
            {"polarity_forced", f.inverted_by_user},
            {"speed_deviation_percent",
             f.leader_found ? nlohmann::ordered_json(f.measured_speed_percent) : nlohmann::ordered_json(nullptr)},
            {"speed_correction_percent", f.applied_speed_percent},
            {"pulses_joined", f.pulses_joined},
            {"pulses_cut", f.pulses_cut}};
}

}  // namespace

std::string minutes_seconds(double seconds) {
    // Rounds down, so that a part of a second is never shown as a whole one: 125.7 gives "2:05"
    // and 59.9 gives "0:59", not "1:00".
    const long long whole = std::llround(std::floor(seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

tap_image load_tap_image(const std::string& path, const recording_options& options) {
    char message[512] = {};
    // One pass over the stream: a recording's pulses, or a TAP image's
    // header and pulses from the same bytes, so a pipe is read once like a
    // file.
    pulse_list list{nullptr, 0};
    recording_facts facts{};
    uint8_t* tap_bytes = nullptr;
    int32_t size = 0;
    // Success leaves one of two results: the bytes of a TAP image in tap_bytes, or, when that
    // stays null, the pulses and facts of a recording. Failure leaves the reason in message, which
    // becomes the exception's text.
    if (read_tape_input_once(path.c_str(), options, &list, &facts, &tap_bytes, &size, message, sizeof message) != 0) {
        throw inspect_error(message);
    }
    // Owns the bytes from here on, so they are freed on each way out, the throw below included. A
    // null pointer marks a recording, and the deleter is not run for it.
    const std::unique_ptr<uint8_t, void (*)(uint8_t*)> bytes(tap_bytes, free_tap_bytes);
    if (!bytes) {
        tap_image image;
        image.path = path;
        // The pulses are copied into the image first and the list is freed after that, so the
        // image does not depend on the reader's memory.
        image.pulses.assign(list.pulses, list.pulses + list.count);
        free_pulse_list(list.pulses);
        image.recording = facts;
        image.version = 1;
        // The pulses are encoded just to learn the size, which cannot be had from their number: in
        // a version 1 image a short pulse takes one byte and a long one four.
        image.actual_length = encode_tap_image(image.pulses.data(), list.count).size() - tap_header_size;
        // No header exists that could declare another length, so the two are made equal and the
        // length warning in analyse_tap stays silent for a recording.
        image.declared_length = static_cast<uint32_t>(image.actual_length);
        return image;
    }
    int32_t count = 0;
    uint32_t* pulses = tap_pulses_of_bytes(bytes.get(), size, path.c_str(), &count, message, sizeof message);
    if (pulses == nullptr) throw inspect_error(message);
    tap_image image;
    image.path = path;
    image.pulses.assign(pulses, pulses + count);
    free_pulse_list(pulses);

    // The pulses were converted, so the header is whole.
    const uint8_t* header = bytes.get();
    image.version = header[12];
    image.machine = header[13];
    image.video = header[14];
    // The length is little-endian: the bytes $10 $27 $00 $00 give $2710, which is 10000. The top
    // byte is widened to unsigned before its shift, because shifting it by 24 as an int could
    // reach the sign bit.
    image.declared_length = static_cast<uint32_t>(header[16] | header[17] << 8 | header[18] << 16) |
                            static_cast<uint32_t>(header[19]) << 24;
    image.actual_length = static_cast<uint64_t>(size) - tap_header_size;
    return image;
}

// Both NTSC codes share one rate, and an unknown video code is timed as PAL, so the result is
// never zero and can be divided by.
double tap_clock_hz(const tap_image& image) {
    switch (image.video) {
    case 1:
    case 2: return 1022727.0;
    case 3: return 1023440.0;
    default: return 985248.0;
    }
}

nlohmann::ordered_json analyse_tap(const tap_image& image) {
    // The ordered JSON type keeps keys as they are inserted, so the order of the assignments below
    // is the order in the written document.
    nlohmann::ordered_json a;
    a["schema"] = "quorlings-inspect-tap";
    a["version"] = tap_schema_version;
    a["tool"] = "quorlings-inspect";
    a["tool_version"] = quorlings_version;
    a["source"] = image.path;

    nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
    if (image.version > 1) {
        warnings.push_back("version " + std::to_string(image.version) +
                           ": only versions 0 and 1 hold whole pulses; read as version 1");
    }
    if (image.machine != 0) {
        warnings.push_back(std::string("recorded for machine ") + std::to_string(image.machine) +
                           " (" + machine_name(image.machine) + "), not a C64");
    }
    if (image.video != 0) {
        warnings.push_back(std::string("video standard ") + std::to_string(image.video) + " (" +
                           video_name(image.video) + "), not PAL");
    }
    if (image.declared_length != image.actual_length) {
        warnings.push_back("the header declares " + std::to_string(image.declared_length) +
                           " bytes of pulse data, the file holds " +
                           std::to_string(image.actual_length));
    }
    char cut_short[160];
    if (image.recording && recording_cut_short_text(*image.recording, cut_short, sizeof cut_short)) {
        warnings.push_back(cut_short);
    }
    // The key exists only for a recording; its presence is what print_tap_text goes by to choose
    // its opening lines.
    if (image.recording) a["recording"] = recording_fields(*image.recording);
    a["header"] = {{"version", image.version},
                   {"machine", image.machine},
                   {"machine_name", machine_name(image.machine)},
                   {"video", image.video},
                   {"video_name", video_name(image.video)},
                   {"declared_length", image.declared_length},
                   {"actual_length", image.actual_length}};
    // This stores a copy of the list, so a warning has to be pushed before this point to reach the
    // document.
    a["warnings"] = warnings;

    // Summed in 64 bits, as the pulses of a whole side may go beyond what 32 bits hold.
    uint64_t cycles = 0;
    for (uint32_t p : image.pulses) cycles += p;
    const double seconds = static_cast<double>(cycles) / tap_clock_hz(image);
    a["pulses"] = image.pulses.size();
    a["cycles"] = cycles;
    a["clock_hz"] = static_cast<int64_t>(tap_clock_hz(image));
    a["seconds"] = seconds;
    a["length"] = minutes_seconds(seconds);

    const int32_t count = static_cast<int32_t>(image.pulses.size());
    rom_pulse_classes classes{};
    const bool found = learn_rom_pulse_classes(image.pulses.data(), count, &classes);
    nlohmann::ordered_json peaks = nlohmann::ordered_json::array();
    const char* class_names[3] = {"short", "medium", "long"};
    for (int k = 0; k < 3; ++k) {
        // Peak bins are 8 cycles wide, so bin 44 is reported as 352 cycles. Bin 0 means that the
        // class has no peak and becomes null. Peaks are listed even when no thresholds were found,
        // to show which class is lacking.
        peaks.push_back({{"class", class_names[k]},
                         {"cycles", classes.peak_bins[k] == 0 ? nlohmann::ordered_json(nullptr)
                                                              : nlohmann::ordered_json(8 * classes.peak_bins[k])},
                         {"count", classes.peak_counts[k]}});
    }
    a["rom_classes"] = {
        {"scanned_pulses", std::min(count, rom_scan_limit)},
        {"found", found},
        {"peaks", peaks},
        {"medium_from", found ? nlohmann::ordered_json(classes.medium_from) : nlohmann::ordered_json(nullptr)},
        {"long_from", found ? nlohmann::ordered_json(classes.long_from) : nlohmann::ordered_json(nullptr)},
    };
    pulse_histogram histogram;
    // Counts each pulse of the image, unlike the ROM classes above, which come from a limited
    // scan; the two sets of peaks may therefore differ.
    count_pulse_lengths(image.pulses.data(), 0, count, &histogram);
    a["histogram"] = histogram_of(histogram);
    a["classes"] = classes_of(histogram);

    std::vector<rom_block> copy_store(max_copies);
    const rom_block* copies = copy_store.data();
    // Every program on the side, not only the one a boot would load.
    const int32_t n = decode_side_rom_blocks(image.pulses.data(), count, copy_store.data(), max_copies);
    nlohmann::ordered_json copy_list = nlohmann::ordered_json::array();
    for (int32_t i = 0; i < n; ++i) {
        const rom_block& c = copies[i];
        copy_list.push_back({{"number", i},
                             {"kind", kind_name(rom_block_copy_kind(c))},
                             {"start_pulse", c.start_pulse},
                             {"end_pulse", c.end_pulse},
                             {"bytes", c.byte_count},
                             {"checksum_holds", rom_block_checksum_holds(c)},
                             {"header", is_header_copy(c) ? header_fields(c) : nlohmann::ordered_json(nullptr)}});
    }
    a["copies"] = copy_list;

    nlohmann::ordered_json block_list = nlohmann::ordered_json::array();
    // Carried from one turn of the loop to the next: a program block does not state its own
    // length, so the header before it has to.
    std::optional<int32_t> program_bytes;  // from the header before
    const std::vector<recorded_block> blocks = group_copies(copies, n);
    for (size_t b = 0; b < blocks.size(); ++b) {
        const recorded_block& block = blocks[b];
        const rom_block* first = block.first ? &copies[*block.first] : nullptr;
        const rom_block* repeat = block.repeat ? &copies[*block.repeat] : nullptr;
        const rom_block* header = nullptr;
        for (const rom_block* c : {first, repeat}) {
            // The first header copy found is taken, and a later one replaces it only if its
            // checksum holds. When both are damaged the first copy's fields are shown; when both
            // hold, the repeat's.
            if (c != nullptr && is_header_copy(*c) && (header == nullptr || rom_block_checksum_holds(*c))) {
                header = c;
            }
        }
        std::string content = "data";
        std::optional<int32_t> expected;
        // Being a header comes before being the announced program, so a header that follows
        // another header is not taken for its program.
        if (header != nullptr) {
            content = "header";
            expected = rom_header_bytes;
        } else if (program_bytes) {
            content = "program";
            expected = program_bytes;
        } else {
            // With no header to announce a length, a copy whose checksum holds supplies it, and
            // the other copy can then be judged against it. If neither holds, the length stays
            // unknown and "data_bytes" is null.
            for (const rom_block* c : {first, repeat}) {
                if (c != nullptr && rom_block_checksum_holds(*c)) {
                    expected = data_length(*c);
                    break;
                }
            }
        }
        // Cleared only after it has served this block, and before this block's own header may set
        // it again. A header thus speaks for the very next block alone, and a length never carries
        // over further.
        program_bytes.reset();
        if (header != nullptr) {
            const uint8_t type = header->bytes[rom_countdown_bytes + rom_header_type];
            // The end address is one past the last byte: $0801 to $0A01 announces 512 data bytes.
            // A span of zero or less, as damaged fields may give, announces nothing, and nor do
            // types 4 and 5.
            const int32_t span = rom_data_word(*header, rom_header_end) - rom_data_word(*header, rom_header_start);
            if ((type == 1 || type == 3) && span > 0) program_bytes = span;
        }

        nlohmann::ordered_json entry;
        entry["number"] = static_cast<int>(b);
        entry["content"] = content;
        entry["header"] = header != nullptr ? header_fields(*header) : nlohmann::ordered_json(nullptr);
        entry["data_bytes"] = expected ? nlohmann::ordered_json(*expected) : nlohmann::ordered_json(nullptr);
        nlohmann::ordered_json damage = nlohmann::ordered_json::array();
        std::optional<int32_t> sound;
        // Describes one copy for the document and, as it goes, adds to damage and sets sound. It
        // captures by reference, so both change in the enclosing loop body.
        const auto describe = [&](const char* role, const std::optional<int32_t>& index,
                                  const std::vector<int32_t>& pieces, const rom_block* other) {
            if (!index) {
                damage.push_back(std::string("the ") + role + " is missing");
                // Null is wrapped in the JSON type because both returns of the lambda must have
                // the same type.
                return nlohmann::ordered_json(nullptr);
            }
            const copy_state state = state_of(copies[*index], expected);
            // Keeps the first sound copy it meets, so the order of the two calls below decides
            // which one is preferred.
            if (state.state == "sound" && !sound) sound = *index;
            if (state.state != "sound") {
                std::string text = std::string("the ") + role + " (copy " + std::to_string(*index) +
                                   "): " + state.detail;
                // The copies are compared byte by byte only when this one has the right length or
                // none is known, and the other has as many bytes. After a cut the bytes would not
                // line up.
                if (state.state == "checksum fails" && other != nullptr &&
                    other->byte_count == copies[*index].byte_count) {
                    const std::string d = differences(copies[*index], *other);
                    // The text is empty when both copies hold the same data and checksum, as when
                    // both carry the same error; then only the failed checksum is mentioned.
                    if (!d.empty()) text += "; " + d;
                }
                if (!pieces.empty()) {
                    text += "; the rest follows as " + std::to_string(pieces.size()) +
                            (pieces.size() == 1 ? " piece" : " pieces") + " (copy";
                    for (size_t p = 0; p < pieces.size(); ++p) {
                        text += (p == 0 ? " " : ", ") + std::to_string(pieces[p]);
                    }
                    text += ")";
                }
                damage.push_back(text);
            }
            nlohmann::ordered_json pieces_json = pieces;
            return nlohmann::ordered_json{{"copy", *index}, {"state", state.state}, {"pieces", pieces_json}};
        };
        // The first copy is described before the repeat, so it becomes the sound copy when both
        // are sound. Both calls must come before sound and damage are read below.
        entry["first_copy"] = describe("first copy", block.first, block.first_pieces, repeat);
        entry["repeat"] = describe("repeat", block.repeat, block.repeat_pieces, first);
        // Null when a copy is missing, as there is nothing to compare; false is kept for two
        // copies that really disagree.
        entry["copies_agree"] = first != nullptr && repeat != nullptr
                                    ? nlohmann::ordered_json(rom_copies_agree(*first, *repeat))
                                    : nlohmann::ordered_json(nullptr);
        entry["sound_copy"] = sound ? nlohmann::ordered_json(*sound) : nlohmann::ordered_json(nullptr);
        if (!damage.empty()) {
            if (sound) {
                damage.push_back("copy " + std::to_string(*sound) + " (the " +
                                 (sound == block.first ? "first copy" : "repeat") +
                                 ") is sound: a loader takes the block from it");
            } else {
                damage.push_back("no copy is sound: the block is lost");
            }
        }
        entry["damage"] = damage;
        block_list.push_back(entry);
    }
    a["blocks"] = block_list;
    return a;
}

namespace {

std::string copy_line(const nlohmann::ordered_json& c) {
    char text[160];
    // Only parts of limited width go through the fixed buffer. The header text is appended to a
    // string afterwards, since an escaped name can be several times as long as its field. The
    // numbers are fetched as the exact types that the format expects.
    std::snprintf(text, sizeof text, "  copy %-2d %-10s pulses %7lld-%-7lld %3d bytes  checksum %s",
                  c["number"].get<int>(), c["kind"].get<std::string>().c_str(),
                  c["start_pulse"].get<long long>(), c["end_pulse"].get<long long>(),
                  c["bytes"].get<int>(), c["checksum_holds"].get<bool>() ? "holds" : "fails");
    std::string line = text;
    const auto& h = c["header"];
    if (!h.is_null()) {
        line += "  header type " + std::to_string(h["type"].get<int>()) + " (" +
                h["type_name"].get<std::string>() + ") " + h["start"].get<std::string>() + "-" +
                h["end"].get<std::string>() + " \"" + h["name"].get<std::string>() + "\"";
    }
    return line;
}

}  // namespace

namespace {

void print_recording_text(const nlohmann::ordered_json& a, std::ostream& out) {
    const auto& r = a["recording"];
    char text[512];
    std::snprintf(text, sizeof text,
                  "%s: recording, %s, %d Hz, %d channel%s, %s (%.2f s)\n"
                  "level: peak %.1f dBFS, RMS %.1f dBFS, DC offset %+.4f of full scale, %lld clipped samples\n"
                  "read: channel %d%s, polarity %s edges%s, ",
                  a["source"].get<std::string>().c_str(), r["format"].get<std::string>().c_str(),
                  r["sample_rate"].get<int>(), r["channels"].get<int>(), r["channels"] == 1 ? "" : "s",
                  minutes_seconds(r["seconds"].get<double>()).c_str(), r["seconds"].get<double>(),
                  r["peak_dbfs"].get<double>(), r["rms_dbfs"].get<double>(), r["dc_offset"].get<double>(),
                  r["clipped_samples"].get<long long>(), r["channel"].get<int>(),
                  r["channels"] == 1 ? "" : r["channel_chosen"].get<bool>() ? " (strongest)" : " (given)",
                  r["polarity"].get<std::string>().c_str(),
                  r["polarity_forced"].get<bool>() ? " (--invert)" : " (automatic)");
    // The text so far ends in a comma and a space without a line break; the speed part continues
    // that line, and the break follows after it.
    out << text;
    if (r["speed_deviation_percent"].is_null()) {
        out << "speed deviation not measured (no standard leader)";
    } else {
        std::snprintf(text, sizeof text, "speed deviation %+.2f %% (standard leader)",
                      r["speed_deviation_percent"].get<double>());
        out << text;
    }
    if (r["speed_correction_percent"].get<double>() != 0.0) {
        std::snprintf(text, sizeof text, ", corrected by %+.2f %%", r["speed_correction_percent"].get<double>());
        out << text;
    }
    out << "\n";
    const int joined = r["pulses_joined"].get<int>();
    const int cut = r["pulses_cut"].get<int>();
    if (joined + cut > 0) {
        std::snprintf(text, sizeof text, "repaired by the side's pulse classes: %d pulse%s merged, %d split\n", joined,
                      joined == 1 ? "" : "s", cut);
        out << text;
    }
}

}  // namespace

void print_tap_text(const nlohmann::ordered_json& a, std::ostream& out) {
    const auto& h = a["header"];
    // The key is tested first because reading a missing key of a constant JSON object is not
    // allowed and would not yield null.
    if (a.contains("recording")) {
        print_recording_text(a, out);
        out << "as a TAP: version 1, C64, PAL, " << h["actual_length"] << " bytes of pulse data\n";
    } else {
        // Strings are fetched as std::string because a JSON string written straight to the stream
        // would keep its quotes; numbers can be written directly.
        out << a["source"].get<std::string>() << ": TAP version " << h["version"] << ", "
        << h["machine_name"].get<std::string>() << ", " << h["video_name"].get<std::string>()
        << ", " << h["actual_length"] << " bytes of pulse data (" << h["declared_length"]
        << " declared)\n";
    }
    for (const auto& w : a["warnings"]) out << "warning: " << w.get<std::string>() << "\n";
    out << a["pulses"] << " pulses, " << a["length"].get<std::string>() << " of tape ("
        << a["cycles"] << " cycles at " << a["clock_hz"] << " Hz)\n";

    const auto& r = a["rom_classes"];
    out << "pulse-length peaks in the first " << r["scanned_pulses"] << " pulses:";
    for (const auto& p : r["peaks"]) {
        out << " " << p["class"].get<std::string>() << " ";
        if (p["cycles"].is_null()) {
            out << "none";
        } else {
            out << p["cycles"] << " cycles (" << p["count"] << " pulses)";
        }
        // The peaks are stored as short, medium, long, so "long" is the last one and ends the
        // line.
        out << (p["class"] == "long" ? "\n" : ",");
    }
    if (r["found"].get<bool>()) {
        out << "standard-block thresholds: short below " << r["medium_from"] << " cycles, medium below "
            << r["long_from"] << ", long from " << r["long_from"] << "\n";
    } else {
        out << "standard-block thresholds: none (the three pulse classes of the standard format are not there)\n";
    }

    out << "pulse classes of the whole image:";
    for (const auto& c : a["classes"]) {
        // The loop variable refers to the element inside the array, so comparing addresses finds
        // the last one even if two classes hold equal values.
        out << " " << c["from"] << "-" << c["to"] << " cycles (peak " << c["peak"] << ", "
            << c["count"] << " pulses)" << (&c == &a["classes"].back() ? "" : ",");
    }
    if (a["classes"].empty()) out << " none";
    out << "\n";

    // No copies also means no blocks, since each copy opens or joins one, so both lists can be
    // left out.
    if (a["copies"].empty()) {
        out << "no standard ROM blocks among the " << a["pulses"] << " pulses\n";
        return;
    }
    out << "standard ROM block copies:\n";
    for (const auto& c : a["copies"]) out << copy_line(c) << "\n";
    out << "blocks:\n";
    for (const auto& b : a["blocks"]) {
        out << "  block " << b["number"] << ": " << b["content"].get<std::string>();
        if (!b["data_bytes"].is_null()) out << ", " << b["data_bytes"] << " data bytes";
        const auto& first = b["first_copy"];
        const auto& repeat = b["repeat"];
        // "copies_agree" is a boolean only when both copies are there; asking for it without this
        // test would throw on null.
        if (!first.is_null() && !repeat.is_null()) {
            out << ", copies " << first["copy"] << " and " << repeat["copy"]
                << (b["copies_agree"].get<bool>() ? " agree" : " disagree");
        }
        out << "\n";
        for (const auto& d : b["damage"]) out << "    " << d.get<std::string>() << "\n";
    }
}
