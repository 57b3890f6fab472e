// Boot from side A: put the machine into the state in which the KERNAL
// leaves it right after loading the boot file from tape, then run the
// game's own code frame by frame while its turbo loader reads the rest of
// side A, until the game is about to load its first side-B file.
//
// On the way the loading screen is snapshotted once it has stood still for
// 150 counted frames. The machine at the ready moment becomes `base`, the
// starting point of every side-B load.
#include <cstdio>
#include <cstring>

#include "extraction/extraction.h"
#include "extraction/fnv1a.h"

int32_t stop_requested = 0;
machine_state loader_snapshot;
int32_t loader_snapshot_taken = 0;

namespace {

// Where the game is ready to load: the instruction at $14D3 (an LDA abs,X,
// $BD) with its file table at $080B already filled in.
constexpr uint16_t game_ready_pc = 0x14D3;
constexpr uint16_t file_table = 0x080B;
constexpr uint8_t game_ready_opcode = 0xBD;

constexpr uint32_t frame_limit = 20000;
constexpr int32_t stable_frames_for_snapshot = 150;
constexpr uint32_t progress_every = 250;

// The loading screen's code runs in $C000-$C3FF and starts with a JSR.
constexpr uint16_t loader_screen_code_start = 0xC000;
constexpr uint16_t loader_screen_code_end = 0xC3FF;
constexpr uint8_t loader_screen_marker = 0x20;

// The CPU step's failures (a KERNAL byte that is not provided, an illegal
// opcode) are not shown; they only end the side-A run at the next frame.
// This matters for a failure inside a native routine's fallback step, whose
// result the routine does not pass on.
void note_stop_request(const char*, uint16_t) {
    stop_requested = 1;
}

// RAM as it comes up after power-on: alternating runs of 64 bytes of $00 and
// $FF, with the phase inverted in $4000-$7FFF and $C000-$FFFF.
void fill_power_on_pattern() {
    for (uint32_t i = 0; i < 65536; ++i) {
        const bool bit14 = (i >> 14) & 1;
        const bool bit6 = (i >> 6) & 1;
        machine.ram[i] = bit14 != bit6 ? 0xFF : 0x00;
    }
}

// What the KERNAL leaves after LOADing the boot file: its work area cleared,
// the program at $029F (it overlays the IRQ vector at $0314, which the
// KERNAL then restores to point into the program), the tape header in the
// cassette buffer, and an empty screen in light blue.
void lay_out_boot_memory(const rom_block& header_block, const rom_block& program_block) {
    uint8_t* const ram = machine.ram;
    std::memset(&ram[0x0200], 0x00, 0x029F - 0x0200);
    ram[0x0286] = 0x0E;  // text colour
    std::memcpy(&ram[0x029F], &program_block.bytes[rom_countdown_bytes], 156);
    ram[0x0314] = 0xA6;  // IRQ vector -> $02A6
    ram[0x0315] = 0x02;
    ram[0x033B] = 0x00;
    std::memcpy(&ram[0x033C], &header_block.bytes[rom_countdown_bytes], rom_header_bytes);
    std::memset(&ram[0x03FC], 0x00, 4);
    std::memset(&ram[0x0400], 0x20, 1000);
    std::memset(machine.color_ram, 0x0E, 1000);
}

void prepare_machine(const uint32_t* pulses, int32_t count, const boot_file& boot) {
    reset_machine();
    clear_native_routines();
    message_hook = note_stop_request;
    stop_requested = 0;

    fill_power_on_pattern();
    lay_out_boot_memory(*boot.header, *boot.program);
    // Through the bus, so that the port's pin levels follow.
    mem_write(0x0000, 0x2F);
    mem_write(0x0001, 0x37);
    // The video chip as the KERNAL set it up; stored without side effects.
    machine.vic_regs[0x11] = 0x1B;
    machine.vic_regs[0x18] = 0x15;
    machine.vic_regs[0x20] = 0x0E;
    machine.vic_regs[0x21] = 0x06;

    machine.sp = 0xF0;
    machine.flag_i = 1;
    machine.x = 0;
    machine.pc = 0x02A6;

    install_kernal();
    // Where the ROM loader left the tape: after the boot program's second copy.
    tape_attach(pulses, count, boot.play_pulse);
    tape_play(1);
}

bool game_ready() {
    return machine.pc == game_ready_pc && machine.ram[file_table] != 0 &&
           machine.ram[game_ready_pc] == game_ready_opcode;
}

// FNV-1a over the screen below its top row, each cell's character then its
// colour. The top row is left out: loaders animate a status line there.
uint32_t screen_hash() {
    uint32_t hash = fnv1a_offset_basis;
    for (int cell = 40; cell < 1000; ++cell) {
        hash = fnv1a_byte(hash, machine.ram[0x0400 + cell]);
        hash = fnv1a_byte(hash, machine.color_ram[cell]);
    }
    return hash;
}

struct loading_screen_watch {
    uint32_t previous_hash;
    int32_t stable_count;
};

// Called once per completed frame until the snapshot exists.
void watch_loading_screen(loading_screen_watch& watch) {
    if (machine.pc < loader_screen_code_start || machine.pc > loader_screen_code_end ||
        machine.ram[loader_screen_code_start] != loader_screen_marker) {
        return;  // neither counts nor resets
    }
    const uint32_t hash = screen_hash();
    watch.stable_count = hash == watch.previous_hash ? watch.stable_count + 1 : 0;
    watch.previous_hash = hash;
    if (watch.stable_count >= stable_frames_for_snapshot) {
        loader_snapshot = machine;
        loader_snapshot_taken = 1;
        loader_snapshot.take_irq = 0;
        loader_snapshot.take_nmi = 0;
    }
}

}  // namespace

int boot_side_a(const uint32_t* pulses, int32_t count, const boot_file& boot,
                tape_capture& capture, progress_callback progress, char* message,
                int32_t message_size) {
    prepare_machine(pulses, count, boot);
    loader_snapshot_taken = 0;
    uint32_t frame_index = 0;
    loading_screen_watch watch = {0, 0};

    for (;;) {
        if (stop_requested) {
            return fail_phase(message, message_size,
                        "side A: boot did not reach the game (frame %ld, $%04X)",
                        static_cast<long>(frame_index), machine.pc);
        }
        const uint64_t frame_at_start = machine.frame;
        bool ready = false;
        while (machine.frame == frame_at_start) {
            if (game_ready()) {
                ready = true;
                break;
            }
            // game_ready() can only hold once pc reaches game_ready_pc; the
            // boot does not look at the tape position.
            if (cpu_run(game_ready_pc, cpu_run_no_pulse) < 0) {
                return fail_phase(message, message_size, "side A: emulation trap at $%04X",
                            machine.pc);
            }
        }
        if (ready) break;

        if (!loader_snapshot_taken) {
            watch_loading_screen(watch);
        }
        if (progress && frame_index % progress_every == 0) {
            // Worked in 64 bits: the product outgrows 32 bits only for lists
            // of more than 35 million pulses, where a 32-bit product would
            // wrap; everywhere else the quotient is the same.
            const int64_t percent =
                count > 0 ? static_cast<int64_t>(tape_position()) * 60 / count : 0;
            progress("Loading side A", static_cast<int>(percent));
        }
        ++frame_index;
        if (frame_index > frame_limit) {
            return fail_phase(message, message_size,
                        "side A: boot did not reach the game (frame %ld, $%04X)",
                        static_cast<long>(frame_index), machine.pc);
        }
    }

    if (machine.x != 0) {
        return fail_phase(message, message_size, "side A: the game asked for file %d first",
                    machine.x);
    }
    capture.base = machine;
    capture.base.take_irq = 0;
    capture.base.take_nmi = 0;
    // The side-A list belongs to the attempt; the capture attaches side B.
    tape_attach(nullptr, 0, 0);
    return 0;
}
