// The loading screen for the page's canvas: the inspector's renderer, its
// colour numbers turned into RGBA through the same palette as its PNG.
#include <array>
#include <cstdint>
#include <vector>

#include "extraction/record_files.h"
#include "inspect/screen.h"
#include "web/web_api.h"

namespace {

machine_state loader_state;
std::vector<uint8_t> rgba;
bool used_own_font = false;

}  // namespace

const uint8_t* quorlings_web_screen(const char* loader_path) {
    char message[256] = {};
    if (read_loader_file(loader_path, loader_state, message, sizeof message) != 0) return nullptr;
    const rendered_screen screen = render_screen(loader_state, nullptr);
    rgba.resize(screen.pixels.size() * 4);
    for (size_t i = 0; i < screen.pixels.size(); ++i) {
        const uint32_t colour = pal_palette[screen.pixels[i] & 15];
        rgba[4 * i] = static_cast<uint8_t>(colour >> 16);
        rgba[4 * i + 1] = static_cast<uint8_t>(colour >> 8);
        rgba[4 * i + 2] = static_cast<uint8_t>(colour);
        rgba[4 * i + 3] = 255;
    }
    used_own_font = screen.read_character_rom;
    return rgba.data();
}

int quorlings_web_screen_used_own_font() { return used_own_font ? 1 : 0; }
