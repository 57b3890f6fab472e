// The boot-header check that recognises side A before the machine is
// touched, on hand-made decoder records and through a whole attempt on
// small recordings in the standard ROM format.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "extraction/extraction.h"
#include "sample/master/tap_format.h"
#include "support/rom_damage.h"
#include "support/scratch_dir.h"

namespace {

// Decoder records as a recording of that file yields them: each copy with
// its 9 countdown bytes ahead of the payload and the checksum after it, the
// repeat 81 pulses (end marker and gap) after its first copy.
struct decoded_side_a {
    // Eight slots although a boot file fills four: the row that sets n to 8 shows the check four
    // more records, all still zeroed.
    rom_block blocks[8];
    // How many records the check is told about. Some rows lower it to hide a record without
    // clearing it, so slots from n on can hold leftovers.
    int32_t n;
};

// Lays a copy out as countdown, data, checksum. The 192-byte header gives 9 + 192 + 1 = 202 bytes,
// so its checksum is at index 201; the 156-byte program gives 166, with the checksum at index 165.
// The rows that damage a record rely on these indices.
void record_copy(rom_block& block, const std::vector<uint8_t>& data, bool repeat, int32_t start) {
    block.byte_count = 0;
    // The first copy counts $89 down to $81 and the repeat $09 down to $01, so these bytes tell
    // the copies apart. Byte 4 of a first copy is $85 (i = 5), which makes the $84 stored there by
    // one row a misread.
    for (int i = 9; i >= 1; --i) block.bytes[block.byte_count++] = static_cast<uint8_t>(repeat ? i : 0x80 + i);
    uint8_t checksum = 0;
    for (uint8_t b : data) {
        block.bytes[block.byte_count++] = b;
        // The checksum is the XOR of the data alone; the countdown bytes stay out of it.
        checksum ^= b;
    }
    block.bytes[block.byte_count++] = checksum;
    block.start_pulse = start;
    // A byte takes 20 pulses: the header that starts at 27136 ends at 27136 + 20 * 202 = 31176.
    block.end_pulse = start + 20 * block.byte_count;
}

// The file with the header as given, recorded in both copies.
decoded_side_a recorded_blocks(const std::vector<uint8_t>& header) {
    // The zeroing also reaches byte 202 of a header copy, which the row with a byte too many
    // brings into view. A zero leaves an XOR unchanged, so in that row the length has to give the
    // copy away.
    decoded_side_a d = {};
    d.n = 4;
    // 156 is the span the header announces, $033B - $029F; the end address is one past the last
    // byte.
    std::vector<uint8_t> program(156);
    for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<uint8_t>(i * 5 + 1);
    record_copy(d.blocks[0], header, false, 27136);
    // Worked through: the header's repeat runs from 31257 to 35297, the program from 40753 to
    // 44073 and its repeat from 44154 to 47474, which is the play position the test expects.
    record_copy(d.blocks[1], header, true, d.blocks[0].end_pulse + 81);
    record_copy(d.blocks[2], program, false, d.blocks[1].end_pulse + 80 + 5376);
    record_copy(d.blocks[3], program, true, d.blocks[2].end_pulse + 81);
    return d;
}

decoded_side_a expected_blocks() { return recorded_blocks(boot_header_payload()); }

// The header with one change, as the cassette recorded it (both copies).
decoded_side_a with_header(const std::function<void(std::vector<uint8_t>&)>& change) {
    // The change is made before the checksums are computed, so both copies are sound and agree
    // with each other. A refusal can then come only from what the header says.
    std::vector<uint8_t> header = boot_header_payload();
    change(header);
    return recorded_blocks(header);
}

// A row builds its records when it runs, so a change made for one row cannot leak into another.
struct header_case {
    const char* name;
    std::function<decoded_side_a()> blocks;
    int accepted;
    // Indices into blocks, not pulse positions; 0 and 1 are the header copies, 2 and 3 the program
    // copies. Rows with accepted 0 fill them with zeros that are not read.
    int32_t header, program;  // the copies taken, when accepted
};

// Unlike with_header, this alters finished records and recomputes nothing: a flipped data byte no
// longer matches its checksum, and a changed byte_count leaves start_pulse and end_pulse as they
// were.
decoded_side_a expected_with(const std::function<void(decoded_side_a&)>& change) {
    decoded_side_a d = expected_blocks();
    change(d);
    return d;
}

const header_case header_cases[] = {
    {"the recording as written", [] { return expected_blocks(); }, 1, 0, 2},
    {"more blocks after the boot file", [] { return expected_with([](decoded_side_a& d) { d.n = 8; }); },
     1, 0, 2},
    {"relocatable program type", [] { return with_header([](auto& h) { h[0] = 1; }); }, 0, 0, 0},
    {"name without the leading $08", [] {
         // Moves h[6] to h[18] down by one and pads with a space, so the letters are all present
         // but sit one place too early.
         return with_header([](auto& h) {
             std::memmove(&h[5], &h[6], 13);
             h[18] = 0x20;
         });
     }, 0, 0, 0},
    {"lead byte $09", [] { return with_header([](auto& h) { h[5] = 0x09; }); }, 0, 0, 0},
    {"one letter of the name differs", [] { return with_header([](auto& h) { h[18] = 'Z'; }); },
     0, 0, 0},
    {"name bytes 28 and 29 are free", [] {
         return with_header([](auto& h) {
             // Bytes 28 and 29 count from the start of the recorded block: 9 countdown bytes plus
             // h[19] and h[20]. The last name byte that a row shows to matter is h[18].
             h[19] = 0x00;
             h[20] = 0xFF;
         });
     }, 1, 0, 2},
    {"start address $029E", [] { return with_header([](auto& h) { h[1] = 0x9E; }); }, 0, 0, 0},
    {"start address $039F", [] { return with_header([](auto& h) { h[2] = 0x03; }); }, 0, 0, 0},
    {"end address $033C", [] { return with_header([](auto& h) { h[3] = 0x3C; }); }, 0, 0, 0},
    {"end address $023B", [] { return with_header([](auto& h) { h[4] = 0x02; }); }, 0, 0, 0},
    // A copy is whole only with its countdown, its data and its checksum.
    {"first header copy without its checksum",
     [] { return expected_with([](decoded_side_a& d) { d.blocks[0].byte_count = 201; }); }, 1, 1, 2},
    {"first header copy with a byte too many",
     [] { return expected_with([](decoded_side_a& d) { d.blocks[0].byte_count = 203; }); }, 1, 1, 2},
    {"first header copy's checksum fails",
     [] { return expected_with([](decoded_side_a& d) { d.blocks[0].bytes[201] ^= 1; }); }, 1, 1, 2},
    {"first header copy's countdown misread",
     [] { return expected_with([](decoded_side_a& d) { d.blocks[0].bytes[4] = 0x84; }); }, 1, 1, 2},
    {"repeat countdown opening the first header copy",
     [] { return expected_with([](decoded_side_a& d) { d.blocks[0].bytes[0] = 0x09; }); }, 1, 1, 2},
    {"both header copies' checksums fail", [] {
         return expected_with([](decoded_side_a& d) {
             d.blocks[0].bytes[201] ^= 1;
             d.blocks[1].bytes[201] ^= 1;
         });
     }, 0, 0, 0},
    {"header repeat cut short is not needed",
     [] { return expected_with([](decoded_side_a& d) { d.blocks[1].byte_count = 9; }); }, 1, 0, 2},
    {"first program copy without its checksum",
     [] { return expected_with([](decoded_side_a& d) { d.blocks[2].byte_count = 165; }); }, 1, 0, 3},
    {"first program copy's checksum fails",
     [] { return expected_with([](decoded_side_a& d) { d.blocks[2].bytes[100] ^= 1; }); }, 1, 0, 3},
    {"program's repeat missing", [] { return expected_with([](decoded_side_a& d) { d.n = 3; }); },
     1, 0, 2},
    {"both program copies fail", [] {
         return expected_with([](decoded_side_a& d) {
             d.blocks[2].bytes[100] ^= 1;
             d.blocks[3].byte_count = 100;
         });
     }, 0, 0, 0},
    {"program ahead of the header is not taken", [] {
         return expected_with([](decoded_side_a& d) {
             // Slot 3 is scratch space for the rotation, which leaves program, header, header
             // repeat. The records keep their pulse positions, so the refusal must come from their
             // order in the array.
             d.blocks[3] = d.blocks[2];
             d.blocks[2] = d.blocks[1];
             d.blocks[1] = d.blocks[0];
             d.blocks[0] = d.blocks[3];
             // Needed because slot 3 still holds a program copy after both headers; with n at 4
             // the file would be complete.
             d.n = 3;
         });
     }, 0, 0, 0},
};

TEST(BootHeaderCheck, TakesTheExpectedBootFileFromItsFirstSoundCopies) {
    for (const header_case& c : header_cases) {
        SCOPED_TRACE(c.name);
        const decoded_side_a d = c.blocks();
        // The same position is expected in every accepted row, including those where the program's
        // repeat is cut off by n or is the copy taken.
        const int32_t program_end = expected_blocks().blocks[3].end_pulse;
        boot_file file = {nullptr, nullptr, -1};
        ASSERT_EQ(find_boot_file(d.blocks, d.n, &file), c.accepted);
        if (c.accepted) {
            // Compares addresses, not contents: the result points into the array passed in, so d
            // has to outlive file.
            EXPECT_EQ(file.header, &d.blocks[c.header]);
            EXPECT_EQ(file.program, &d.blocks[c.program]);
            EXPECT_EQ(file.play_pulse, program_end) << "after the program's second copy";
        }
    }
}

std::vector<uint8_t> recording_of(const std::vector<uint8_t>& header) {
    pulse_vector pulses;
    rom_append_file(pulses, header, std::vector<uint8_t>(156, 0xEA));
    return tap_image_v1(pulses);
}

// Ties the hand-made records to real ones: one recorded file must decode to four records, the
// number recorded_blocks builds.
TEST(BootHeaderCheck, StandardRecordingDecodesToAnAcceptedHeader) {
    // The same recording format as above, through the real decoder: the
    // records the check sees come out of the pulses as expected.
    pulse_vector pulses;
    rom_append_file(pulses, boot_header_payload(), std::vector<uint8_t>(156, 0xEA));
    rom_block blocks[8] = {};
    const int32_t n = decode_rom_blocks(pulses.data(), static_cast<int32_t>(pulses.size()),
                                        blocks, 8);
    EXPECT_EQ(n, 4);
    boot_file file = {};
    EXPECT_EQ(find_boot_file(blocks, n, &file), 1);
}

// One damaged byte, counted from the start of the copy with its countdown included.
struct copy_damage {
    int copy;  // 0, 1: header and its repeat; 2, 3: program and its repeat
    int32_t byte;
    rom_damage kind;
};

struct worn_case {
    const char* name;
    std::vector<copy_damage> damages;
    int accepted;
};

// The boot file recorded in the standard format with single frames
// damaged, decoded by the real decoder. Byte 109 is data byte 100; byte
// 165 is the program's checksum, byte 2 a countdown byte.
TEST(BootHeaderCheck, TakesTheSoundCopyOfADamagedBootFile) {
    using enum rom_damage;
    const worn_case cases[] = {
        {"first header copy misread", {{0, 109, misread_bit}}, 1},
        {"first header copy broken", {{0, 109, broken_frame}}, 1},
        {"first header copy's countdown broken", {{0, 2, broken_frame}}, 1},
        {"header repeat misread", {{1, 109, misread_bit}}, 1},
        {"header repeat broken", {{1, 109, broken_frame}}, 1},
        {"first program copy misread", {{2, 109, misread_bit}}, 1},
        {"first program copy broken", {{2, 109, broken_frame}}, 1},
        {"first program copy's checksum misread", {{2, 165, misread_bit}}, 1},
        {"program repeat misread", {{3, 109, misread_bit}}, 1},
        {"program repeat broken", {{3, 109, broken_frame}}, 1},
        {"program repeat's countdown broken", {{3, 2, broken_frame}}, 1},
        {"one copy of each damaged", {{0, 50, broken_frame}, {3, 50, broken_frame}}, 1},
        {"both header copies damaged", {{0, 109, misread_bit}, {1, 109, broken_frame}}, 0},
        {"both program copies damaged", {{2, 109, broken_frame}, {3, 109, misread_bit}}, 0},
    };
    std::vector<uint8_t> program(156);
    // An odd factor makes all 156 values differ modulo 256, so a shifted or swapped byte shows up
    // in the comparison below.
    for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<uint8_t>(i * 11 + 3);
    pulse_vector clean;
    rom_append_file(clean, boot_header_payload(), program);
    // The undamaged decode serves twice: its start pulses say where to place the damage, and its
    // records are the reference for the copies taken.
    rom_block clean_blocks[4] = {};
    ASSERT_EQ(decode_rom_blocks(clean.data(), static_cast<int32_t>(clean.size()), clean_blocks, 4),
              4);

    for (const worn_case& c : cases) {
        SCOPED_TRACE(c.name);
        pulse_vector pulses = clean;
        bool first_copy_damaged[2] = {false, false};
        for (const copy_damage& d : c.damages) {
            // Positions come from the clean recording, so a second damage and the later
            // comparisons hold only while damaging a byte leaves the number of pulses unchanged.
            damage_rom_byte(pulses, clean_blocks[d.copy].start_pulse, d.byte, d.kind);
            // Even numbers are first copies: copy 2 sets entry 1, the program's. Damage to a
            // repeat sets nothing, since the first copy is then still the one expected.
            if (d.copy % 2 == 0) first_copy_damaged[d.copy / 2] = true;
        }
        rom_block blocks[16];
        // The number of records is not checked, as a damaged copy need not come out as one whole
        // record; only the check's verdict on them counts.
        const int32_t n =
            decode_rom_blocks(pulses.data(), static_cast<int32_t>(pulses.size()), blocks, 16);
        boot_file file = {nullptr, nullptr, -1};
        ASSERT_EQ(find_boot_file(blocks, n, &file), c.accepted);
        if (!c.accepted) continue;
        const rom_block* taken[2] = {file.header, file.program};
        for (int part = 0; part < 2; ++part) {
            SCOPED_TRACE(part == 0 ? "header" : "program");
            // For example, damage to copy 2 gives part 1 the index 2 * 1 + 1 = 3, the program's
            // repeat.
            const rom_block& expected = clean_blocks[2 * part + (first_copy_damaged[part] ? 1 : 0)];
            EXPECT_EQ(taken[part]->start_pulse, expected.start_pulse);
            EXPECT_EQ(std::vector<uint8_t>(taken[part]->bytes,
                                           taken[part]->bytes + taken[part]->byte_count),
                      std::vector<uint8_t>(expected.bytes, expected.bytes + expected.byte_count));
        }
        // Holds for a damaged repeat too, so the position must not depend on that repeat having
        // been decoded whole.
        EXPECT_EQ(file.play_pulse, clean_blocks[3].end_pulse);
    }
}

int progress_calls = 0;
void count_progress(const char*, int) { ++progress_calls; }

TEST(BootHeaderCheck, AttemptRefusesAForeignCassette) {
    scratch_dir dir;
    std::vector<uint8_t> header = boot_header_payload();
    // Overwrites exactly h[6] to h[18], 13 characters with the padding and no terminator. Type,
    // addresses and the $08 ahead of the name stay right, so the name alone causes the refusal.
    std::memcpy(&header[6], "OTHER GAME   ", 13);
    ASSERT_TRUE(write_bytes(dir / "a.tap", recording_of(header)));
    ASSERT_TRUE(write_bytes(dir / "b.tap", recording_of(header)));

    // Static because the record is 885064 bytes, a large object to put on the stack.
    static tape_capture capture;
    char message[256] = {};
    progress_calls = 0;
    EXPECT_EQ(run_extraction((dir / "a.tap").c_str(), (dir / "b.tap").c_str(), capture,
                             count_progress, message, sizeof message),
              1);
    EXPECT_STREQ(message, "side A: not Quorlings (Morvain tape): boot header not found");
    EXPECT_EQ(progress_calls, 0) << "a refused cassette reports no progress, not even Done";
}

TEST(BootHeaderCheck, MessageIsCutToTheBuffer) {
    scratch_dir dir;
    ASSERT_TRUE(write_bytes(dir / "a.tap", recording_of(std::vector<uint8_t>(192, 0))));
    static tape_capture capture;
    char message[16];
    std::memset(message, 'x', sizeof message);
    // The size passed is 12, less than the real 16: eleven characters and the terminator fit, and
    // the 'x' at index 12 proves that nothing was written past the stated size.
    EXPECT_EQ(run_extraction((dir / "a.tap").c_str(), (dir / "a.tap").c_str(), capture, nullptr,
                             message, 12),
              1);
    EXPECT_STREQ(message, "side A: not");
    EXPECT_EQ(message[12], 'x');
}

TEST(BootHeaderCheck, UnopenableSideBFailsBeforeSideAIsDecoded) {
    // Side A holds no boot header at all, so had it been decoded first the
    // message would be the header refusal.
    scratch_dir dir;
    ASSERT_TRUE(write_bytes(dir / "a.tap", recording_of(std::vector<uint8_t>(192, 0))));
    const std::string missing = dir / "no-such-side-b.tap";
    static tape_capture capture;
    char message[256] = {};
    EXPECT_EQ(run_extraction((dir / "a.tap").c_str(), missing.c_str(), capture, nullptr, message,
                             sizeof message),
              1);
    EXPECT_EQ(std::string(message), "cannot open " + missing);
}

}  // namespace
