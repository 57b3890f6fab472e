/*
 * Builds both sides of the cassette as lists of pulse lengths, together with the manifest that
 * tells where each side-B file lies and what it must contain. Side A is a boot file in the ROM
 * format followed by eight turbo blocks; side B is one turbo block per file, with pauses between
 * them. The layouts hold pulse indices recorded while the lists grow. Wearing a side inserts
 * pulses and so shifts those indices: a worn side B needs remap_layout, once, before its layout
 * goes into the manifest.
 */
#include "sample/master/sample_tape.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t boot_start = 0x029F;
constexpr uint16_t boot_end = 0x033B;       // exclusive
constexpr uint16_t header_address = 0x033C;
constexpr size_t header_size = 192;
// $033B - $029F = 156 bytes.
constexpr size_t program_size = boot_end - boot_start;
// $03FC - $029F = 349 bytes. The image runs without a gap from the program to the end of the
// header, so it includes the byte at $033B, which belongs to neither part.
constexpr size_t boot_image_size = header_address + header_size - boot_start;

constexpr uint16_t game_address = 0x0800;
constexpr size_t game_size = 0x1000;
constexpr uint16_t main_address = 0xC000;
// $C000 + $400 is $C400, where the screen data begins; a longer program would overlap it.
constexpr size_t main_limit = 0x400;
constexpr uint16_t screen_data_address = 0xC400;

// Only the first 14 bytes, up to the final S, are compared with the header; the two padding spaces
// are not.
constexpr uint8_t boot_name[16] = {0x08, 'B', 'R', 'I', 'S', 'T', 'L', 'Y',
                                   ' ',  'G', 'O', 'O', 'P', 'S', ' ', ' '};

// Pauses: between the boot file and the turbo blocks, and before each
// side-B file; the tape's end is one more pause.
constexpr uint32_t boot_pause = 295000;
constexpr uint32_t file_pause = 98528;
// Pilot lengths in bits. The first one on side A carries the recording past
// the 50000 pulses that the boot-header decoder looks at, so no turbo data
// pulse shows in its histogram.
constexpr int first_pilot_bits = 4000;
constexpr int block_pilot_bits = 600;
constexpr int file_pilot_bits = 2000;
constexpr int tail_pilot_bits = 1000;
// Counted in pulses, while the pilot lengths above are in bits; the check at the end of
// master_side_a adds the two, one pulse to a pilot bit.
constexpr int32_t decoder_window = 50000;

bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes.clear();
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    // fread returns 0 both at the end of the file and on an error, and only ferror tells them
    // apart. An empty file counts as read; the size checks in split_boot_image and master_side_a
    // refuse it later.
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// Does no range check: begin + count must not exceed the size. The callers compare sizes with
// fixed values before they cut.
std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t begin, size_t count) {
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                bytes.begin() + static_cast<std::ptrdiff_t>(begin + count));
}

// Finds the bytes at any offset, so the tables may move within the game without a change here.
bool game_contains(const std::vector<uint8_t>& game, const std::vector<uint8_t>& bytes) {
    return std::search(game.begin(), game.end(), bytes.begin(), bytes.end()) != game.end();
}

// The game's file table: eleven low bytes, then eleven high bytes.
std::vector<uint8_t> file_table_bytes() {
    // The cast keeps the low byte and the shift brings down the high one. File 5 at $8800 gives
    // $00 in the first half and $88 in the second.
    std::vector<uint8_t> table;
    for (int j = 0; j < sample_file_count; ++j) {
        table.push_back(static_cast<uint8_t>(sample_files[j].load_address));
    }
    for (int j = 0; j < sample_file_count; ++j) {
        table.push_back(static_cast<uint8_t>(sample_files[j].load_address >> 8));
    }
    return table;
}

// Runs of at least min_length pulses of the given value in [begin, end).
void find_runs(const pulse_vector& pulses, size_t begin, size_t end, uint32_t value,
               size_t min_length, std::vector<pulse_span>& spans) {
    // Spans are half-open and are added to whatever the list already holds. The comparison is
    // exact, so this works on unworn pulses only: jitter would break a pilot into short pieces.
    size_t i = begin;
    while (i < end) {
        if (pulses[i] != value) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < end && pulses[j] == value) ++j;
        if (j - i >= min_length) spans.push_back({static_cast<int32_t>(i), static_cast<int32_t>(j)});
        // Going on from the end of the run reports it once, instead of again from its second
        // pulse.
        i = j;
    }
}

void append_hex(std::string& text, const uint8_t* bytes, size_t count) {
    // Two digits and the terminating zero.
    char digits[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
}

}  // namespace

bool read_sample_programs(const std::string& dir, sample_programs& programs,
                          std::string& error) {
    const char* names[3] = {"boot.bin", "main.bin", "game.bin"};
    // Paired with names by position, so both arrays must keep the same order.
    std::vector<uint8_t>* targets[3] = {&programs.boot, &programs.main, &programs.game};
    for (int i = 0; i < 3; ++i) {
        if (!read_file(dir + "/" + names[i], *targets[i])) {
            error = "cannot read " + dir + "/" + names[i];
            return false;
        }
    }
    return true;
}

bool split_boot_image(const std::vector<uint8_t>& boot, std::vector<uint8_t>& header,
                      std::vector<uint8_t>& program, std::string& error) {
    if (boot.size() != boot_image_size) {
        error = "boot image is not $029F-$03FB";
        return false;
    }
    // Both outputs are filled before the header is checked, so they mean something only when the
    // function returns true.
    program = slice(boot, 0, program_size);
    header = slice(boot, header_address - boot_start, header_size);
    // A tape header starts with its type, 3 for a program at a fixed address, then the start and
    // end addresses, low byte first: 03 9F 02 3B 03. The name follows from byte 5.
    const bool header_ok = header[0] == 3 && header[1] == (boot_start & 0xFF) &&
                           header[2] == (boot_start >> 8) && header[3] == (boot_end & 0xFF) &&
                           header[4] == (boot_end >> 8) &&
                           std::memcmp(&header[5], boot_name, 14) == 0;
    if (!header_ok) {
        error = "boot image has no program header for $029F-$033B named BRISTLY GOOPS";
        return false;
    }
    return true;
}

bool game_has_interrupt_loader(const std::vector<uint8_t>& game, std::string& error) {
    // The three tables are joined into one search pattern of 22 + 11 + 11 bytes. The game must
    // therefore hold them back to back and in this order: addresses, paths, waits.
    std::vector<uint8_t> tables = file_table_bytes();
    for (const sample_irq_load& load : sample_irq_loads) tables.push_back(static_cast<uint8_t>(load.path));
    for (const sample_irq_load& load : sample_irq_loads) tables.push_back(load.wait);
    if (!game_contains(game, tables)) {
        error = "game has no interrupt loader tables after its file table that match the side-B loads";
        return false;
    }
    return true;
}

bool master_side_a(const sample_programs& programs, pulse_vector& out, side_a_layout& layout,
                   std::string& error) {
    std::vector<uint8_t> header;
    std::vector<uint8_t> program;
    if (!split_boot_image(programs.boot, header, program, error)) return false;
    // $20 is the opcode of JSR. The test for an empty program comes first, because main[0] does
    // not exist without it.
    if (programs.main.empty() || programs.main.size() > main_limit || programs.main[0] != 0x20) {
        error = "loading-screen program must start with a JSR and fit into $C000-$C3FF";
        return false;
    }
    // The size is tested first, which keeps both indices in range: $14D3 - $0800 is $0CD3, below
    // $1000.
    if (programs.game.size() != game_size || programs.game[0x14D3 - game_address] != 0xBD ||
        programs.game[0x080B - game_address] == 0) {
        error = "game must fill $0800-$17FF, with LDA abs,X at $14D3 and $080B not 0";
        return false;
    }
    // Side B is written from sample_files, while the game carries its own copy of the load
    // addresses; this catches the two drifting apart.
    if (!game_contains(programs.game, file_table_bytes())) {
        error = "game's file table does not match the side-B files";
        return false;
    }

    // All checks on the programs lie above this line, so when one of them fails the caller's
    // pulses and layout are still untouched.
    out.clear();
    layout.pilots.clear();
    rom_append_file(out, header, program);
    // rom_append_file reports no pilots, so they are searched for as runs of at least 1000 short
    // pulses. Done now, the search covers the boot file alone.
    find_runs(out, 0, out.size(), rom_short, 1000, layout.pilots);
    append_silence(out, boot_pause);

    const sample_screen screen = sample_loading_screen();
    std::vector<uint8_t> screen_data(screen.chars, screen.chars + 1000);
    // Codes and colours travel as one block of 2000 bytes: codes at $C400-$C7E7, colours at
    // $C7E8-$CBCF.
    screen_data.insert(screen_data.end(), screen.colours, screen.colours + 1000);
    const std::vector<uint8_t> level = sample_level_data();

    struct block {
        uint16_t address;
        std::vector<uint8_t> data;
    };
    // The position in this list becomes the block number on the tape. The game and the level data
    // are cut into pieces of $800 bytes; the level has $1E00, so its last piece is only $600 long.
    const block blocks[side_a_block_count] = {
        {screen_data_address, screen_data},
        {main_address, programs.main},
        {game_address, slice(programs.game, 0, 0x800)},
        {game_address + 0x800, slice(programs.game, 0x800, 0x800)},
        {sample_level_address, slice(level, 0, 0x800)},
        {sample_level_address + 0x800, slice(level, 0x800, 0x800)},
        {sample_level_address + 0x1000, slice(level, 0x1000, 0x800)},
        {sample_level_address + 0x1800, slice(level, 0x1800, level.size() - 0x1800)},
    };
    for (int i = 0; i < side_a_block_count; ++i) {
        layout.blocks[i] = turbo_append_block(out, side_a_timing,
                                              i == 0 ? first_pilot_bits : block_pilot_bits,
                                              static_cast<uint8_t>(i), blocks[i].address,
                                              blocks[i].data, &layout.pilots);
    }
    // With nullptr this pilot is not recorded, so wear_pulses puts no glitches into it, though its
    // pulses still get jitter.
    turbo_append_pilot(out, side_a_timing, tail_pilot_bits, nullptr);
    append_silence(out, file_pause);

    // Can only be tested once the pulses exist. Data follows 4000 pulses after the pilot's start,
    // so that pilot must begin at index 46000 or later. On failure the output is already filled
    // and should be thrown away.
    if (layout.blocks[0].pilot_begin + first_pilot_bits < decoder_window) {
        error = "side A: turbo data begins inside the boot-header decoder's window";
        return false;
    }
    return true;
}

void master_side_b(pulse_vector& out, side_b_layout& layout) {
    out.clear();
    layout.pilots.clear();
    for (int j = 0; j < sample_file_count; ++j) {
        append_silence(out, file_pause);
        // The file's index serves as its block number. The payload is generated afresh from its
        // seed, and sample_manifest does the same, so the hashes there describe exactly these
        // bytes.
        layout.files[j] = turbo_append_block(out, side_b_timing, file_pilot_bits,
                                             static_cast<uint8_t>(j), sample_files[j].load_address,
                                             sample_file_payload(j), &layout.pilots);
    }
    append_silence(out, file_pause);
    turbo_append_pilot(out, side_b_timing, tail_pilot_bits, nullptr);
    append_silence(out, file_pause);
}

pulse_vector wear_pulses(const pulse_vector& pulses, const std::vector<pulse_span>& pilots,
                         uint32_t seed, std::vector<int32_t>* new_index) {
    // Glitches: a short pulse now and then in the first half of each pilot,
    // where a loader is only counting 0 bits and can afford a stray one.
    std::vector<uint8_t> glitch_before(pulses.size() + 1, 0);
    // Glitches and jitter draw from separate generators, so the number of glitches does not alter
    // the jitter of the pulses.
    sample_rng glitch_rng{seed ^ 0x6A09E667u};
    for (const pulse_span& span : pilots) {
        // For a pilot at 1000-5000 half is 3000: the first glitch falls at 1016-1315 and each next
        // one 300-799 pulses later, as long as it stays below 3000.
        const int32_t half = span.begin + (span.end - span.begin) / 2;
        int32_t at = span.begin + 16 + static_cast<int32_t>(rng_below(glitch_rng, 300));
        while (at < half) {
            // 5 to 12 units, that is 40 to 96 cycles.
            glitch_before[static_cast<size_t>(at)] = static_cast<uint8_t>(5 + rng_below(glitch_rng, 8));
            at += 300 + static_cast<int32_t>(rng_below(glitch_rng, 500));
        }
    }

    sample_rng jitter_rng{seed ^ 0xBB67AE85u};
    pulse_vector out;
    out.reserve(pulses.size() + pulses.size() / 200);
    if (new_index) new_index->clear();
    for (size_t i = 0; i < pulses.size(); ++i) {
        if (glitch_before[i]) out.push_back(8u * glitch_before[i]);
        // Taken after the glitch is added, so the entry points to the pulse itself. With a single
        // glitch before pulse 20, entry 19 stays 19 and entry 20 becomes 21.
        if (new_index) new_index->push_back(static_cast<int32_t>(out.size()));
        const uint32_t p = pulses[i];
        // 2040 is 8 x 255, the longest pulse that fits one TAP byte. The limit is needed as well
        // as the multiple of 8, because a pause may be one too: 98528 is 8 x 12316.
        if (p % 8 == 0 && p <= 2040) {
            // Up to 3 per cent either way, kept to whole TAP units.
            const uint32_t permille = 970 + rng_below(jitter_rng, 61);
            // Divides by 1000 for the permille and by 8 for the unit, and the 4000 rounds to the
            // nearest. A pulse of 384 at 1030 gives 399520 / 8000 = 49 units, which is 392 cycles.
            const uint32_t units = (p * permille + 4000) / 8000;
            // Only a pulse of length 0 rounds to 0 units; it becomes 1, since a zero byte in a TAP
            // image introduces a long pause.
            out.push_back(8 * (units == 0 ? 1 : units));
        } else {
            out.push_back(p);  // a pause stays as it is
        }
    }
    // One entry more than there are pulses, so that an exclusive end equal to the old size can be
    // mapped too.
    if (new_index) new_index->push_back(static_cast<int32_t>(out.size()));
    return out;
}

// new_index must come from wearing the same side, and the mapping may be applied only once: a
// second pass would treat new indices as old ones.
void remap_layout(side_b_layout& layout, const std::vector<int32_t>& new_index) {
    for (turbo_block_span& span : layout.files) {
        span.pilot_begin = new_index[static_cast<size_t>(span.pilot_begin)];
        span.data_begin = new_index[static_cast<size_t>(span.data_begin)];
        span.end = new_index[static_cast<size_t>(span.end)];
    }
    for (pulse_span& span : layout.pilots) {
        span.begin = new_index[static_cast<size_t>(span.begin)];
        span.end = new_index[static_cast<size_t>(span.end)];
    }
}

std::string sample_manifest(const pulse_vector& side_a, const pulse_vector& side_b,
                            const side_b_layout& layout, uint32_t wear_seed,
                            bool interrupt_loader, bool busy_loader) {
    std::string text;
    // Used for short formatted lines only; the 80 hex digits of a row go straight into text
    // through append_hex.
    char line[256];
    text += "# The sample cassette: the side-B files and the loading screen.\n";
    text += "# file: number, load address, length in bytes, FNV-1a of the bytes,\n";
    text += "#   side-B pulses where its pilot, its data and its trailer begin.\n";
    text += "# screen: FNV-1a of rows 1-24 (screen code, then colour, per cell),\n";
    text += "#   then every row's screen codes and colours in hexadecimal.\n";
    if (interrupt_loader) {
        text += "# load: file number, the vector through which the FLAG interrupt enters\n";
        text += "#   the side-B loader's handler ($0314: the KERNAL's $FF48, KERNAL in;\n";
        text += "#   $FFFE: the game's own, KERNAL out) and the loop the main program\n";
        text += "#   waits in meanwhile.\n";
    }
    if (busy_loader) {
        text += "# loader busy: the side-B loader's main program redraws a status line\n";
        text += "#   while the file loads, and a raster interrupt plays a tune.\n";
    }
    if (wear_seed == 0) {
        text += "wear none\n";
    } else {
        std::snprintf(line, sizeof line, "wear seed %u\n", wear_seed);
        text += line;
    }
    std::snprintf(line, sizeof line, "side_a pulses %zu\nside_b pulses %zu\n", side_a.size(),
                  side_b.size());
    text += line;
    for (int j = 0; j < sample_file_count; ++j) {
        const std::vector<uint8_t> payload = sample_file_payload(j);
        // The three indices must refer to the side_b given here, so for a worn tape the layout has
        // to be remapped already.
        std::snprintf(line, sizeof line, "file %d load $%04X length %u fnv1a %08x pulses %d %d %d\n", j,
                      sample_files[j].load_address, sample_files[j].length,
                      fnv1a(payload.data(), payload.size()), layout.files[j].pilot_begin,
                      layout.files[j].data_begin, layout.files[j].end);
        text += line;
    }
    if (interrupt_loader) {
        text += "loader interrupt\n";
        for (int j = 0; j < sample_file_count; ++j) {
            const sample_irq_load& load = sample_irq_loads[j];
            std::snprintf(line, sizeof line, "load %d vector %s wait %s\n", j,
                          load.path == irq_path::kernal ? "$0314" : "$FFFE",
                          sample_irq_waits[load.wait]);
            text += line;
        }
    }
    if (busy_loader) text += "loader busy\n";
    const sample_screen screen = sample_loading_screen();
    // The hash leaves out row 0, the progress line that changes during loading, although the dump
    // below lists all 25 rows.
    std::snprintf(line, sizeof line, "screen fnv1a %08x\n",
                  sample_screen_hash(screen.chars, screen.colours));
    text += line;
    for (int row = 0; row < 25; ++row) {
        std::snprintf(line, sizeof line, "row %02d chars ", row);
        text += line;
        append_hex(text, &screen.chars[row * 40], 40);
        std::snprintf(line, sizeof line, "\nrow %02d colours ", row);
        text += line;
        append_hex(text, &screen.colours[row * 40], 40);
        text += "\n";
    }
    return text;
}
