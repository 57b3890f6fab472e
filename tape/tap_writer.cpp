// TAP images from pulse lists (see tap_writer.h).
#include "tape/tap_writer.h"

#include "platform/files.h"
#include "tape/tape.h"

uint32_t tap_kept_length(uint32_t cycles) {
    if (cycles < 4 || cycles >= tap_shortest_exact) return cycles;
    // Must round as encode_tap_image does: 2043 gives 255 units, kept as 2040 cycles, while 2044
    // would give 256, too many for a byte.
    return (cycles + 4) / 8 * 8;
}

std::vector<uint8_t> encode_tap_image(const uint32_t* pulses, int32_t count) {
    // Version 1, C64, PAL; the data length is filled in at the end.
    std::vector<uint8_t> image(20, 0);
    for (size_t k = 0; k < tap_magic_size; ++k) image[k] = static_cast<uint8_t>(tap_magic[k]);
    // A nonzero version makes convert_pulses read the three bytes after a zero as a length.
    image[12] = 1;
    for (int32_t i = 0; i < count; ++i) {
        // A pulse within 4 of the 32-bit maximum wraps to 0 units and so still takes the exact
        // form.
        const uint32_t units = (pulses[i] + 4) / 8;
        if (units >= 1 && units <= 255) {
            image.push_back(static_cast<uint8_t>(units));
            continue;
        }
        uint32_t left = pulses[i];
        // Runs at least once, so a pulse of 0 still gets an entry; 0x1000000 becomes 0xFFFFFF,
        // then 1.
        do {
            const uint32_t part = left > tap_longest_entry ? tap_longest_entry : left;
            image.insert(image.end(), {0, static_cast<uint8_t>(part), static_cast<uint8_t>(part >> 8),
                                       static_cast<uint8_t>(part >> 16)});
            left -= part;
        } while (left != 0);
    }
    const uint32_t length = static_cast<uint32_t>(image.size() - 20);
    // Low byte first: 300 is stored as 2C 01 00 00.
    for (int k = 0; k < 4; ++k) image[16 + k] = static_cast<uint8_t>(length >> (8 * k));
    return image;
}

bool write_tap_image(const char* path, const uint32_t* pulses, int32_t count) {
    const std::vector<uint8_t> image = encode_tap_image(pulses, count);
    return write_whole_file(path, {{image.data(), image.size()}}) == 0;
}
