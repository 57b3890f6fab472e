// The sample cassettes through the whole tool: the output files hold every
// side-B file's bytes at their load addresses and the loading screen as the
// generator made it, from the clean recording, the worn one given in
// swapped order and the one whose side-B loader is interrupt-driven; a
// foreign boot header and a side B that ends inside a file are refused with
// their messages. Each run emulates a few hundred million cycles, so the
// runs are few and each checks much.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "sample/master/sample_content.h"
#include "sample/master/sample_tape.h"
#include "tape/tape.h"
#include "tests/sample/sample_support.h"

namespace {

constexpr size_t tape_file_size = 885076;
constexpr size_t loader_file_size = 66852;
constexpr size_t body = 12;               // magic and length before each body
constexpr size_t state_ram = 24;          // offset of ram in the machine record
constexpr size_t state_colour_ram = 65560;
constexpr size_t state_size = 66840;
constexpr size_t record_size = 74384;
constexpr size_t record_values = 48008;

uint32_t read32(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// Every byte of every file at its address with its value. Only in
// $D000-$DFFF is a written byte left out when it ends as it began (the
// capture cannot tell it from a store that went to an I/O register). Other
// addresses the loader wrote are its work area in page zero and the stack,
// and with the interrupt-driven loader the one vector through which each
// file's interrupts reach its handler: $0314 when they go through the
// KERNAL, $FFFE when the game's own vector takes them. The busy loader
// also writes its status line into the top screen row and takes every
// file's interrupts through $0314.
void expect_side_b_files(const std::vector<uint8_t>& tape, bool interrupt_loader,
                         bool busy_loader) {
    ASSERT_EQ(tape.size(), tape_file_size);
    const uint8_t* base_ram = &tape[body + state_ram];
    int32_t previous_pulse = -1;
    for (int j = 0; j < sample_file_count; ++j) {
        SCOPED_TRACE(testing::Message() << "file " << j);
        const size_t record = body + state_size + record_size * static_cast<size_t>(j);
        const uint32_t write_count = read32(tape, record);
        const int32_t side_b_pulse = static_cast<int32_t>(read32(tape, record + 4));
        ASSERT_LE(write_count, 24000u);
        if (j == 0) {
            EXPECT_EQ(side_b_pulse, 0);
        } else {
            EXPECT_GT(side_b_pulse, previous_pulse);
        }
        previous_pulse = side_b_pulse;

        std::map<uint32_t, uint8_t> written;
        for (uint32_t i = 0; i < write_count; ++i) {
            const uint32_t address = tape[record + 8 + 2 * i] | tape[record + 9 + 2 * i] << 8;
            written[address] = tape[record + record_values + i];
        }
        const sample_file& file = sample_files[j];
        const std::vector<uint8_t> payload = sample_file_payload(j);
        int wrong = 0;
        for (size_t i = 0; i < payload.size(); ++i) {
            const uint32_t address = file.load_address + static_cast<uint32_t>(i);
            const auto found = written.find(address);
            const bool unchanged_under_io =
                address >= 0xD000 && address <= 0xDFFF && payload[i] == base_ram[address];
            if (unchanged_under_io) {
                wrong += found != written.end();
            } else {
                wrong += found == written.end() || found->second != payload[i];
            }
            written.erase(address);
        }
        EXPECT_EQ(wrong, 0);
        if (interrupt_loader) {
            const uint32_t vector = sample_irq_loads[j].path == irq_path::kernal ? 0x0314 : 0xFFFE;
            ASSERT_TRUE(written.count(vector) && written.count(vector + 1)) << "vector " << vector;
            const uint32_t handler = written[vector] | written[vector + 1] << 8;
            EXPECT_GE(handler, 0x14D3u);  // the game's loader
            EXPECT_LE(handler, 0x17FFu);
            written.erase(vector);
            written.erase(vector + 1);
        }
        if (busy_loader) {
            ASSERT_TRUE(written.count(0x0314) && written.count(0x0315));
            const uint32_t handler = written[0x0314] | written[0x0315] << 8;
            EXPECT_GE(handler, 0x14D3u);
            EXPECT_LE(handler, 0x17FFu);
            written.erase(0x0314);
            written.erase(0x0315);
            // The status line as the load leaves it: the bytes stored in
            // decimal in columns 0-5, the store pointer past the last byte
            // in hexadecimal in columns 7-11 (letters are screen codes 1-6).
            char expected[16];
            std::snprintf(expected, sizeof expected, "%06u $%04X", file.length,
                          (file.load_address + file.length) & 0xFFFF);
            std::string shown;
            for (uint32_t column = 0; column < 12; ++column) {
                if (column == 6) {
                    shown += ' ';
                    continue;
                }
                const auto cell = written.find(0x0400 + column);
                const uint8_t code = cell == written.end() ? 0 : cell->second;
                shown += static_cast<char>(code >= 1 && code <= 26 ? code + 'A' - 1 : code);
            }
            EXPECT_EQ(shown, expected);
            for (uint32_t column = 0; column < 40; ++column) written.erase(0x0400 + column);
        }
        for (const auto& [address, value] : written) {
            EXPECT_LT(address, 0x0200u) << "stray write at " << address;
        }
    }
}

// The machine of the loader file shows the designed screen below the top
// row (which the program animates) and runs the loading-screen program.
void expect_loading_screen(const std::vector<uint8_t>& loader) {
    ASSERT_EQ(loader.size(), loader_file_size);
    const uint8_t* ram = &loader[body + state_ram];
    const uint8_t* colour_ram = &loader[body + state_colour_ram];
    const sample_screen screen = sample_loading_screen();
    int wrong = 0;
    for (int cell = 40; cell < 1000; ++cell) {
        wrong += ram[0x0400 + cell] != screen.chars[cell];
        wrong += (colour_ram[cell] & 0x0F) != screen.colours[cell];
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(ram[0xC000], 0x20);
    const uint16_t pc = static_cast<uint16_t>(loader[body] | loader[body + 1] << 8);
    EXPECT_GE(pc, 0xC000);
    EXPECT_LE(pc, 0xC3FF);
}

}  // namespace

struct cassette_case {
    const char* name;
    const char* first;  // the images in the order given to the tool
    const char* second;
    bool interrupt_loader;
    bool busy_loader;
};

const cassette_case cassette_cases[] = {
    {"Clean", "side_a.tap", "side_b.tap", false, false},
    {"WornInSwappedOrder", "worn/side_b.tap", "worn/side_a.tap", false, false},
    {"InterruptDriven", "irq/side_a.tap", "irq/side_b.tap", true, false},
    {"Busy", "busy/side_a.tap", "busy/side_b.tap", false, true},
};

class SampleCassettes : public testing::TestWithParam<cassette_case> {};

TEST_P(SampleCassettes, ImagesGiveEveryFileAndTheLoadingScreen) {
    const cassette_case& c = GetParam();
    sample_scratch out;
    const command_result run = run_tool(sample_path(c.first), sample_path(c.second), out.path);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("error"), std::string::npos) << run.output;
    expect_side_b_files(read_whole_file(out.path + "/quorlings_tape.bin"), c.interrupt_loader,
                        c.busy_loader);
    expect_loading_screen(read_whole_file(out.path + "/quorlings_loader.bin"));
}

INSTANTIATE_TEST_SUITE_P(SampleCassette, SampleCassettes, testing::ValuesIn(cassette_cases),
                         [](const testing::TestParamInfo<cassette_case>& info) {
                             return std::string(info.param.name);
                         });

// The same side A with one letter of the boot file's name changed.
TEST(SampleCassette, ForeignBootHeaderIsRefused) {
    char error[256] = {};
    int32_t count = 0;
    uint32_t* pulses = read_tap_image(sample_path("side_a.tap").c_str(), &count, error, sizeof error);
    ASSERT_NE(pulses, nullptr) << error;
    rom_block blocks[8];
    ASSERT_EQ(decode_rom_blocks(pulses, count, blocks, 8), 4);
    std::vector<uint8_t> header(blocks[0].bytes + 9, blocks[0].bytes + 9 + 192);
    const std::vector<uint8_t> program(blocks[2].bytes + 9, blocks[2].bytes + 9 + 156);
    header[5 + 13] = 'Z';  // "BRISTLY GOOPZ"
    pulse_vector foreign;
    rom_append_file(foreign, header, program);
    // The rest of the tape after the boot file's end marker and leader.
    foreign.insert(foreign.end(), pulses + blocks[3].end_pulse + 2 + 78, pulses + count);
    free_pulse_list(pulses);

    sample_scratch out;
    ASSERT_TRUE(write_bytes(out.path + "/foreign_a.tap", tap_image_v1(foreign)));
    const command_result run = run_tool(out.path + "/foreign_a.tap", sample_path("side_b.tap"), out.path);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find("\nerror: side A: not Quorlings (Morvain tape): boot header not found\n"),
              std::string::npos)
        << run.output;
}

// Side B mastered afresh and cut in the middle of the third file's data.
TEST(SampleCassette, SideBEndingInsideAFileIsRefused) {
    pulse_vector side_b;
    side_b_layout layout;
    master_side_b(side_b, layout);
    const turbo_block_span& third = layout.files[2];
    side_b.resize(static_cast<size_t>(third.data_begin + (third.end - third.data_begin) / 2));

    sample_scratch out;
    ASSERT_TRUE(write_bytes(out.path + "/cut_b.tap", tap_image_v1(side_b)));
    const command_result run = run_tool(sample_path("side_a.tap"), out.path + "/cut_b.tap", out.path);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find("\nerror: side B: file 3 of 11 could not be read\n"), std::string::npos)
        << run.output;
}
