// The export is built in a fresh folder beside DEST and put in DEST's place
// by rename only once every file was written, so a failure leaves DEST as it
// was, and an export never mixes with the files of an earlier one.
#include "inspect/export.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <vector>

#include "inspect/output.h"
#include "inspect/records.h"
#include "inspect/screen.h"
#include "platform/files.h"
#include "quorlings_version.h"

namespace fs = std::filesystem;

namespace {

constexpr char index_schema[] = "quorlings-inspect-index";

struct index_writer {
    std::string dest;
    std::ostream& out;
    nlohmann::ordered_json files = nlohmann::ordered_json::array();

    void write(const std::string& name, const std::vector<uint8_t>& bytes, nlohmann::ordered_json entry) {
        write_file_whole(utf8_of_path(path_of_utf8(dest) / name), bytes);
        nlohmann::ordered_json listed = {{"name", name}};
        listed.update(entry);
        listed["size"] = bytes.size();
        listed["sha256"] = sha256_hex_of(bytes);
        out << name << "  " << bytes.size() << " bytes";
        if (entry.contains("first")) {
            out << "  " << entry["first"].get<std::string>() << "-" << entry["last"].get<std::string>();
        }
        if (entry.contains("ranges") && entry["ranges"].size() > 1) {
            out << "  (" << entry["ranges"].size() << " recorded ranges)";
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

// Text of a file that may be missing or unreadable; empty then.
std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What DEST holds before the export.
enum class dest_state { absent, empty, earlier_export };

// An earlier export is a directory whose index.json has the index schema and
// lists every other file in it. Anything else in a non-empty DEST belongs to
// someone else and is never replaced.
dest_state look_at_dest(const fs::path& dest, bool replace) {
    std::error_code error;
    const fs::file_status status = fs::status(dest, error);
    if (!fs::exists(status)) return dest_state::absent;
    if (!fs::is_directory(status)) {
        throw inspect_error("cannot make the directory " + dest.string() + ": a file of that name is in the way");
    }
    std::vector<std::string> names;
    for (fs::directory_iterator it(dest, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    if (error) throw inspect_error("cannot read the directory " + dest.string() + ": " + error.message());
    if (names.empty()) return dest_state::empty;

    const nlohmann::json index = nlohmann::json::parse(text_of(dest / "index.json"), nullptr, false);
    std::vector<std::string> listed = {"index.json"};
    const bool is_index = index.is_object() && index.value("schema", "") == index_schema &&
                          index.contains("files") && index["files"].is_array();
    if (is_index) {
        for (const auto& entry : index["files"]) {
            if (entry.is_object() && entry.contains("name") && entry["name"].is_string()) {
                listed.push_back(entry["name"].get<std::string>());
            }
        }
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (!is_index || std::find(listed.begin(), listed.end(), name) == listed.end()) {
            throw inspect_error(dest.string() + " holds " + name +
                                ", which no earlier export listed; export into an empty or new "
                                "directory");
        }
    }
    if (!replace) {
        throw inspect_error(dest.string() +
                            " holds an earlier export; give --replace to replace it");
    }
    return dest_state::earlier_export;
}

// A new folder beside dest ("<parent>/.<name>.<what>-XXXXXX", six random
// letters), with the permissions a directory made in its place would get.
// Making a directory fails when the name is taken, so a name found free
// here is this export's alone.
fs::path folder_beside(const fs::path& dest, const char* what) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
    std::error_code error;
    for (int tries = 0; tries < 100; ++tries) {
        std::u8string name = u8".";
        name.append(dest.filename().u8string()).append(1, u8'.');
        for (const char* c = what; *c != '\0'; ++c) name.push_back(static_cast<char8_t>(*c));
        name.append(1, u8'-');
        for (int k = 0; k < 6; ++k) name.push_back(static_cast<char8_t>(letters[pick(random)]));
        const fs::path folder = dest.parent_path() / name;
        if (fs::create_directory(folder, error)) return folder;
        if (error) break;
    }
    throw inspect_error("cannot make a folder beside " + utf8_of_path(dest) + ": " +
                        (error ? error.message() : "every name tried is taken"));
}

// Puts the finished folder in dest's place; an earlier export in dest is
// moved aside first and removed once the new one stands. Windows renames
// nothing onto a directory, not even an empty one, so an empty dest, and
// the placeholder that reserves the name aside, are removed just before
// the rename (fs::remove takes a directory only while it is empty).
void put_in_place(const fs::path& built, const fs::path& dest, dest_state state) {
    std::error_code error;
    if (state != dest_state::earlier_export) {
        if (state == dest_state::empty) fs::remove(dest, error);
        if (!error) fs::rename(built, dest, error);
        if (error) throw inspect_error("cannot move the export to " + dest.string() + ": " + error.message());
        return;
    }
    const fs::path aside = folder_beside(dest, "old");
    fs::permissions(built, fs::status(dest, error).permissions(), error);
    fs::remove(aside, error);
    if (!error) fs::rename(dest, aside, error);
    if (!error) {
        fs::rename(built, dest, error);
        if (error) {
            std::error_code ignored;
            fs::rename(aside, dest, ignored);
        }
    }
    if (error) {
        std::error_code ignored;
        fs::remove_all(aside, ignored);
        throw inspect_error("cannot replace " + dest.string() + ": " + error.message());
    }
    fs::remove_all(aside, error);
}

void write_export(const tape_capture& tape, const machine_state& loader, const std::string& folder,
                  const std::array<uint8_t, 4096>* character_rom, std::ostream& out,
                  std::ostream& messages) {
    index_writer index{folder, out};
    index.write("base.ram", std::vector<uint8_t>(tape.base.ram, tape.base.ram + 65536),
                ram_entry("base state", -1));
    index.write("loader.ram", std::vector<uint8_t>(loader.ram, loader.ram + 65536),
                ram_entry("loader snapshot", -1));
    for (int j = 0; j < side_b_file_count; ++j) {
        if (file_record_missing(tape.files[j])) {
            out << "file " << j << ": missing (its load failed): no RAM image, no PRGs\n";
            continue;
        }
        char name[32];
        std::snprintf(name, sizeof name, "file_%02d.ram", j);
        const std::vector<uint8_t> image = file_image(tape, j);
        index.write(name, image, ram_entry("base state with the file's record", j));
        for (const prg_cluster& cluster : prg_clusters(recorded_ranges(tape.files[j]))) {
            std::snprintf(name, sizeof name, "file_%02d_%04x.prg", j, cluster.first);
            std::vector<uint8_t> prg(2 + cluster.last - cluster.first + 1);
            prg[0] = static_cast<uint8_t>(cluster.first);
            prg[1] = static_cast<uint8_t>(cluster.first >> 8);
            std::copy(image.begin() + cluster.first, image.begin() + cluster.last + 1, prg.begin() + 2);
            nlohmann::ordered_json ranges = nlohmann::ordered_json::array();
            for (const address_range& range : cluster.ranges) ranges.push_back(range_text(range));
            index.write(name, prg,
                        {{"kind", "prg"}, {"file", j}, {"first", hex_address(cluster.first)},
                         {"last", hex_address(cluster.last)}, {"ranges", ranges}});
        }
    }
    const rendered_screen screen = render_screen(loader, character_rom);
    index.write("screen.png", encode_png(screen),
                {{"kind", "png"}, {"what", "loading screen"}, {"width", view_width},
                 {"height", view_height}});
    nlohmann::ordered_json document = {{"schema", index_schema},
                               {"version", 1},
                               {"tool", "quorlings-inspect"},
                               {"tool_version", quorlings_version},
                               {"files", index.files},
                               {"missing_files", missing_files(tape)}};
    const std::string text = document.dump(2) + "\n";
    write_file_whole(utf8_of_path(path_of_utf8(folder) / "index.json"),
                     std::vector<uint8_t>(text.begin(), text.end()));
    out << "index.json\n";
    if (screen.read_character_rom && character_rom == nullptr) {
        messages << "note: screen.png draws the character ROM area with this project's own font "
                    "(--chargen FILE for a character image)\n";
    }
}

}  // namespace

std::vector<prg_cluster> prg_clusters(const std::vector<address_range>& ranges) {
    std::vector<prg_cluster> clusters;
    for (const address_range& range : ranges) {
        if (!clusters.empty() && range.first - clusters.back().last - 1 <= max_prg_gap) {
            clusters.back().last = range.last;
            clusters.back().ranges.push_back(range);
        } else {
            clusters.push_back({range.first, range.last, {range}});
        }
    }
    return clusters;
}

void export_extraction(const tape_capture& tape, const machine_state& loader,
                       const std::string& dest,
                       const std::array<uint8_t, 4096>* character_rom, std::ostream& out,
                       std::ostream& messages, bool replace) {
    // The folder that DEST names: through a symbolic link to its target, and
    // "out/" as "out".
    std::error_code error;
    fs::path target = fs::weakly_canonical(fs::absolute(path_of_utf8(dest), error), error);
    if (error || target.empty()) throw inspect_error("cannot use " + dest + " as the output directory");
    if (!target.has_filename()) target = target.parent_path();
    const dest_state state = look_at_dest(target, replace);
    fs::create_directories(target.parent_path(), error);
    if (error) {
        throw inspect_error("cannot make the directory " + target.parent_path().string() + ": " +
                            error.message());
    }
    const fs::path built = folder_beside(target, "export");
    try {
        write_export(tape, loader, utf8_of_path(built), character_rom, out, messages);
        put_in_place(built, target, state);
    } catch (const inspect_error& e) {
        std::error_code ignored;
        fs::remove_all(built, ignored);
        // The message names the file as it would have stood in DEST.
        std::string message = e.what();
        const std::string folder = utf8_of_path(built);
        for (size_t at = message.find(folder); at != std::string::npos; at = message.find(folder, at)) {
            message.replace(at, folder.size(), target.string());
            at += target.string().size();
        }
        const std::string outcome = state == dest_state::absent ? " (nothing was written)"
                                                                : " (" + target.string() + " is as it was)";
        throw inspect_error(message + outcome);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(built, ignored);
        throw;
    }
}
