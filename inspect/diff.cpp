/*
 * Compares two extractions and sorts what differs into contents, which decides the exit status,
 * and timing, which counts only under strict comparison. The comparison covers the base state,
 * then each side-B file, then the loader's snapshot, narrowing from whole machines to memory,
 * chips and single registers, and every finding ends as one line of text in the result. Memory
 * below $0200, running counters and interrupt flags are treated as timing. The loader must come
 * last, because a flag set just before it sends all later findings to timing. Printing is separate
 * and works only from the collected lines.
 */
#include "inspect/diff.h"

#include <cstdio>
#include <ostream>
#include <set>

#include "inspect/records.h"

namespace {

constexpr size_t shown_bytes = 8;

// Holds a reference to the caller's result, which must outlive it. `all_timing` overrides the
// `timing` argument of every later note and is never reset, so the order of calls decides where
// findings land.
struct differ {
    extraction_diff& out;
    bool all_timing = false;

    void note(bool timing, const std::string& where, const std::string& what) {
        (timing || all_timing ? out.timing : out.contents).push_back(where + ": " + what);
    }

    // One template type for both values makes a call with two different types fail to compile,
    // instead of comparing them after a silent conversion.
    template <typename T>
    void value(bool timing, const std::string& where, const std::string& name, T a, T b) {
        if (a != b) {
            note(timing, where, name + " " + std::to_string(a) + " / " + std::to_string(b));
        }
    }

    // Takes unsigned so that masked and shifted expressions can be passed directly; callers reduce
    // them to eight bits first.
    void byte(bool timing, const std::string& where, const std::string& name, unsigned a,
              unsigned b) {
        if (a != b) note(timing, where, name + " " + hex_byte(a) + " / " + hex_byte(b));
    }

    // The bytes at address first.. of two images that differ, split at $0200
    // into timing and contents; the first few listed with both values.
    void memory(const std::string& where, const std::string& what, const uint8_t* a,
                const uint8_t* b, uint32_t first, uint32_t count, uint8_t mask = 0xFF) {
        // These hold offsets into the two arrays, not addresses; `first` is added for the $0200
        // test and for printing. Colour RAM starts at $D800, so its differences are never in the
        // low group.
        std::vector<uint32_t> low, high;
        for (uint32_t i = 0; i < count; ++i) {
            if ((a[i] & mask) != (b[i] & mask)) (first + i < 0x0200 ? low : high).push_back(i);
        }
        // A whole group becomes one line and so one difference in print_diff's totals, whether 1
        // or 300 bytes differ. Each entry shows the address, then A's and B's value after masking.
        const auto report = [&](bool timing, const std::vector<uint32_t>& at) {
            if (at.empty()) return;
            std::string line = std::to_string(at.size()) + " " + what +
                               (at.size() == 1 ? " byte differs:" : " bytes differ:");
            for (size_t k = 0; k < at.size() && k < shown_bytes; ++k) {
                line.append(1, ' ').append(hex_address(first + at[k])).append(1, ' ');
                line.append(hex_byte(a[at[k]] & mask)).append(1, '/').append(hex_byte(b[at[k]] & mask));
            }
            // Nine differing bytes list the first eight and then " ...", while the count at the
            // start of the line still says 9.
            if (at.size() > shown_bytes) line += " ...";
            note(timing, where, line);
        };
        // Contents are reported before timing. With `all_timing` set both lines go to the timing
        // list, in this same order.
        report(false, high);
        report(true, low);
    }

    // Values a program sets, such as ports, directions, latches, control registers and the
    // interrupt mask, count as contents; values that move on with the clock count as timing.
    void cia(const std::string& where, const std::string& chip, const cia_state& a,
             const cia_state& b) {
        byte(false, where, chip + " PRA", a.pra, b.pra);
        byte(false, where, chip + " PRB", a.prb, b.prb);
        byte(false, where, chip + " DDRA", a.ddra, b.ddra);
        byte(false, where, chip + " DDRB", a.ddrb, b.ddrb);
        value(false, where, chip + " timer A latch", a.latch_a, b.latch_a);
        value(false, where, chip + " timer B latch", a.latch_b, b.latch_b);
        byte(false, where, chip + " CRA", a.cra, b.cra);
        byte(false, where, chip + " CRB", a.crb, b.crb);
        byte(false, where, chip + " interrupt mask", a.icr_mask, b.icr_mask);
        byte(false, where, chip + " SDR", a.sdr, b.sdr);
        value(true, where, chip + " timer A count", a.timer_a, b.timer_a);
        value(true, where, chip + " timer B count", a.timer_b, b.timer_b);
        byte(true, where, chip + " interrupt flags", a.icr_data, b.icr_data);
        // Packs the four clock fields into one number so that a single comparison covers them:
        // hour 1, minute 2, second 3 and tenth 4 become $01020304. The values are not printed,
        // only that the clocks differ.
        const uint32_t tod_a = uint32_t{a.tod_hr} << 24 | uint32_t{a.tod_min} << 16 |
                               uint32_t{a.tod_sec} << 8 | a.tod_tenths;
        const uint32_t tod_b = uint32_t{b.tod_hr} << 24 | uint32_t{b.tod_min} << 16 |
                               uint32_t{b.tod_sec} << 8 | b.tod_tenths;
        if (tod_a != tod_b || a.tod_divider != b.tod_divider) note(true, where, chip + " time of day");
        // Internal state with no register of its own; one line stands for any mix of these fields.
        if (a.pipe_a != b.pipe_a || a.pipe_b != b.pipe_b || a.irq_pending != b.irq_pending ||
            a.irq_line != b.irq_line) {
            note(true, where, chip + " timer pipeline or interrupt output");
        }
    }

    // $D011 bit 7 and $D012 are the raster counter, $D019 the latched
    // interrupt flags; the sound chip's $D41B/$D41C are read-back registers.
    void chips(const std::string& where, const uint8_t* vic_a, const uint8_t* vic_b,
               const uint8_t* sid_a, const uint8_t* sid_b) {
        for (unsigned reg = 0; reg < 0x2F; ++reg) {
            const bool timing = reg == 0x12 || reg == 0x19;
            // With $D011 holding $9B in A and $1B in B, both are $1B under the mask, so no content
            // difference arises; the line for bit 7 below then reports $80 against $00 as timing.
            const unsigned mask = reg == 0x11 ? 0x7F : 0xFF;
            byte(timing, where, hex_address(0xD000 + reg), vic_a[reg] & mask, vic_b[reg] & mask);
            if (reg == 0x11) byte(true, where, "$D011 bit 7", vic_a[reg] & 0x80, vic_b[reg] & 0x80);
        }
        for (unsigned reg = 0; reg < 0x20; ++reg) {
            byte(reg == 0x1B || reg == 0x1C, where, hex_address(0xD400 + reg), sid_a[reg], sid_b[reg]);
        }
    }

    void machine(const std::string& where, const machine_state& a, const machine_state& b) {
        // The program counter goes through the byte comparison in two halves, so $C010 against
        // $C110 gives a line for the high half only.
        byte(false, where, "PC high", a.pc >> 8, b.pc >> 8);
        byte(false, where, "PC low", a.pc & 0xFF, b.pc & 0xFF);
        byte(false, where, "A", a.a, b.a);
        byte(false, where, "X", a.x, b.x);
        byte(false, where, "Y", a.y, b.y);
        byte(false, where, "SP", a.sp, b.sp);
        // The flags are packed into one status byte. Both sides pass the same second argument, so
        // a difference can come only from the flags themselves.
        byte(false, where, "flags", status_byte_of(a, 0), status_byte_of(b, 0));
        memory(where, "RAM", a.ram, b.ram, 0, 65536);
        // Colour RAM is four bits wide, so the mask drops the upper half of each byte: $F1 and $01
        // count as equal.
        memory(where, "colour RAM", a.color_ram, b.color_ram, 0xD800, 1000, 0x0F);
        chips(where, a.vic_regs, b.vic_regs, a.sid_regs, b.sid_regs);
        cia(where, "CIA 1", a.cia1, b.cia1);
        cia(where, "CIA 2", a.cia2, b.cia2);
        value(true, where, "cycle", a.cycles, b.cycles);
        value(true, where, "frame", a.frame, b.frame);
        value(true, where, "raster line", a.raster_line, b.raster_line);
        value(true, where, "line cycle", a.line_cycle, b.line_cycle);
    }

    void addresses_in_one(const std::string& where, const char* side, const std::set<uint32_t>& mine,
                          const std::set<uint32_t>& theirs) {
        // Called once for each direction, since it finds only what `mine` has and `theirs` lacks.
        std::vector<uint32_t> low, high;
        for (uint32_t address : mine) {
            if (!theirs.count(address)) (address < 0x0200 ? low : high).push_back(address);
        }
        const auto report = [&](bool timing, const std::vector<uint32_t>& only) {
            if (only.empty()) return;
            std::string line = std::to_string(only.size()) + " addresses recorded only in " + side + ":";
            std::vector<address_range> ranges;
            for (uint32_t address : only) {
                // A set is walked in ascending order, so comparing with the last range is enough
                // to join neighbours: $0400, $0401, $0402 and $0410 become two ranges. The count
                // in the line is of addresses (4 here), whereas the limit below is on ranges.
                if (!ranges.empty() && ranges.back().last + 1 == address) {
                    ranges.back().last = address;
                } else {
                    ranges.push_back({address, address});
                }
            }
            for (size_t k = 0; k < ranges.size() && k < shown_bytes; ++k) {
                line.append(1, ' ').append(range_text(ranges[k]));
            }
            if (ranges.size() > shown_bytes) line += " ...";
            note(timing, where, line);
        };
        report(false, high);
        report(true, low);
    }

    void file(int j, const file_capture& a, const file_capture& b, const tape_capture& tape_a,
              const tape_capture& tape_b) {
        const std::string where = "file " + std::to_string(j);
        // Where on the tape a file was met is timing, so two dumps with different pulse counts can
        // still agree in contents.
        value(true, where, "side-B pulse", a.side_b_pulse, b.side_b_pulse);
        // Sets drop repeated addresses and ignore recording order, so only which addresses were
        // written is compared.
        std::set<uint32_t> in_a(a.addresses, a.addresses + a.write_count);
        std::set<uint32_t> in_b(b.addresses, b.addresses + b.write_count);
        addresses_in_one(where, "A", in_a, in_b);
        addresses_in_one(where, "B", in_b, in_a);
        // Bytes of addresses recorded in both: the value each load left.
        const std::vector<uint8_t> image_a = file_image(tape_a, j);
        const std::vector<uint8_t> image_b = file_image(tape_b, j);
        // Addresses not recorded in both stay 0 in both images and therefore compare equal.
        // Without this, an address already listed as recorded in one side only could be reported
        // again as a differing byte.
        std::vector<uint8_t> masked_a(65536, 0), masked_b(65536, 0);
        for (uint32_t address : in_a) {
            if (in_b.count(address)) {
                masked_a[address] = image_a[address];
                masked_b[address] = image_b[address];
            }
        }
        // Starting at address 0 keeps offsets and addresses the same, so the $0200 split applies
        // to recorded bytes as it does to RAM.
        memory(where, "recorded", masked_a.data(), masked_b.data(), 0, 65536);
        byte(false, where, "end A", a.a_after, b.a_after);
        byte(false, where, "end X", a.x_after, b.x_after);
        byte(false, where, "end Y", a.y_after, b.y_after);
        byte(false, where, "end SP", a.sp_after, b.sp_after);
        byte(false, where, "end P", a.p_after, b.p_after);
        chips(where + " end", a.vic_after, b.vic_after, a.sid_after, b.sid_after);
        cia(where + " end", "CIA 1", a.cia1_after, b.cia1_after);
        cia(where + " end", "CIA 2", a.cia2_after, b.cia2_after);
        memory(where + " end", "colour RAM", a.color_after, b.color_after, 0xD800, 1000, 0x0F);
        // The start states are copies of the base, compared there; only a
        // damaged file could make them differ from it.
    }
};

}  // namespace

// A is always the first value in a printed pair and B the second, so swapping the arguments turns
// every pair round.
extraction_diff diff_extractions(const tape_capture& a, const machine_state& loader_a,
                                 const tape_capture& b, const machine_state& loader_b) {
    extraction_diff result;
    differ d{result};
    d.machine("base", a.base, b.base);
    for (int j = 0; j < side_b_file_count; ++j) {
        const bool missing_a = file_record_missing(a.files[j]);
        const bool missing_b = file_record_missing(b.files[j]);
        const std::string where = "file " + std::to_string(j);
        if (missing_a && missing_b) {
            // Nothing can be compared here, so the file is listed apart and does not affect the
            // exit status.
            result.not_compared.push_back(where + ": missing in A and in B");
        } else if (missing_a || missing_b) {
            // A file missing on one side only is a content difference, so it makes print_diff
            // return 1 even without strict. The count is taken from the side that has the record.
            d.note(false, where, std::string("missing in ") + (missing_a ? "A" : "B") + ", loaded in " +
                                     (missing_a ? "B" : "A") + " (" +
                                     std::to_string((missing_a ? b : a).files[j].write_count) +
                                     " addresses recorded)");
        } else {
            // Reached only when both records exist; the comparison reads the addresses and end
            // state of both.
            d.file(j, a.files[j], b.files[j], a, b);
        }
    }
    // The loading screen moves while the tape plays, and the snapshot is the
    // frame at which the loader stood still: which frame that was, and so
    // every sprite position and progress mark on it, depends on timing.
    d.all_timing = true;
    // Even registers and RAM above $0200 land in timing here, so a loader snapshot that differs
    // changes the status only under strict.
    d.machine("loader", loader_a, loader_b);
    return result;
}

// Timing lines are printed in either mode; `strict` changes only their heading and whether they
// count towards the status.
int print_diff(const extraction_diff& diff, bool strict, std::ostream& out) {
    for (const std::string& line : diff.contents) out << line << "\n";
    if (!diff.timing.empty()) {
        out << "timing" << (strict ? "" : " (not counted without --strict)") << ":\n";
        for (const std::string& line : diff.timing) out << "  " << line << "\n";
    }
    if (!diff.not_compared.empty()) {
        out << "not compared:\n";
        for (const std::string& line : diff.not_compared) out << "  " << line << "\n";
    }
    const bool differ = !diff.contents.empty() || (strict && !diff.timing.empty());
    // The wording follows contents alone. With strict, no content differences and 3 timing ones,
    // it prints "contents agree (0 content, 3 timing differences)" and still returns 1.
    out << (diff.contents.empty() ? "contents agree" : "contents differ") << " ("
        << diff.contents.size() << " content, " << diff.timing.size() << " timing differences)\n";
    return differ ? 1 : 0;
}
