#include "inspect/export.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "inspect/output.h"
#include "inspect/records.h"
#include "inspect/screen.h"

namespace {

struct index_writer {
    std::string dest;
    std::ostream& out;
    nlohmann::ordered_json files = nlohmann::ordered_json::array();

    void write(const std::string& name, const std::vector<uint8_t>& bytes, nlohmann::ordered_json entry) {
        write_file_whole((std::filesystem::path(dest) / name).string(), bytes);
        nlohmann::ordered_json listed = {{"name", name}};
        listed.update(entry);
        listed["size"] = bytes.size();
        listed["sha256"] = sha256_hex_of(bytes);
        out << name << "  " << bytes.size() << " bytes";
        if (entry.contains("first")) {
            out << "  " << entry["first"].get<std::string>() << "-" << entry["last"].get<std::string>();
        }
        out << "\n";
        files.push_back(std::move(listed));
    }
};

nlohmann::ordered_json ram_entry(const char* what, int file) {
    nlohmann::ordered_json entry = {{"kind", "ram"}, {"what", what}, {"first", "$0000"}, {"last", "$FFFF"}};
    entry["file"] = file >= 0 ? nlohmann::ordered_json(file) : nlohmann::ordered_json(nullptr);
    return entry;
}

}  // namespace

void export_extraction(const tape_capture& tape, const machine_state& loader,
                       const std::string& dest,
                       const std::array<uint8_t, 4096>* character_rom, std::ostream& out,
                       std::ostream& messages) {
    std::error_code error;
    std::filesystem::create_directories(dest, error);
    if (error || !std::filesystem::is_directory(dest)) {
        throw inspect_error("cannot make the directory " + dest +
                            (error ? ": " + error.message() : std::string()));
    }
    index_writer index{dest, out};
    index.write("base.ram", std::vector<uint8_t>(tape.base.ram, tape.base.ram + 65536),
                ram_entry("base state", -1));
    index.write("loader.ram", std::vector<uint8_t>(loader.ram, loader.ram + 65536),
                ram_entry("loader snapshot", -1));
    for (int j = 0; j < side_b_file_count; ++j) {
        char name[32];
        std::snprintf(name, sizeof name, "file_%02d.ram", j);
        const std::vector<uint8_t> image = file_image(tape, j);
        index.write(name, image, ram_entry("base state with the file's record", j));
        for (const address_range& range : recorded_ranges(tape.files[j])) {
            std::snprintf(name, sizeof name, "file_%02d_%04x.prg", j, range.first);
            std::vector<uint8_t> prg(2 + range.last - range.first + 1);
            prg[0] = static_cast<uint8_t>(range.first);
            prg[1] = static_cast<uint8_t>(range.first >> 8);
            std::copy(image.begin() + range.first, image.begin() + range.last + 1, prg.begin() + 2);
            index.write(name, prg,
                        {{"kind", "prg"}, {"file", j}, {"first", hex_address(range.first)},
                         {"last", hex_address(range.last)}});
        }
    }
    const rendered_screen screen = render_screen(loader, character_rom);
    index.write("screen.png", encode_png(screen),
                {{"kind", "png"}, {"what", "loading screen"}, {"width", view_width},
                 {"height", view_height}});
    if (screen.read_character_rom && character_rom == nullptr) {
        messages << "note: screen.png draws the character ROM area with this project's own font "
                    "(--chargen FILE for a character image)\n";
    }
    nlohmann::ordered_json document = {{"schema", "quorlings-inspect-index"},
                               {"version", 1},
                               {"files", index.files}};
    const std::string text = document.dump(2) + "\n";
    write_file_whole((std::filesystem::path(dest) / "index.json").string(),
                     std::vector<uint8_t>(text.begin(), text.end()));
    out << "index.json\n";
}
