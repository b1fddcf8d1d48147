/*
 * Reads the layer table out of a document's text and holds a source tree's quoted includes against
 * it. ParseLayerTable turns the rows between two marker lines into layers, then checks that the
 * rows agree with one another; CheckTree walks the folders those layers name and resolves each
 * include to a path relative to the root. Both report findings as text and carry on, so one run
 * shows many of them. Paths are compared as plain strings with '/' separators, and the layer with
 * the longest matching folder owns a file.
 */
#include "layers/layer_check.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace ostrel::layers {
namespace {

namespace fs = std::filesystem;

// A marker counts only when it is the whole line, apart from surrounding blanks.
constexpr const char* kBegin = "<!-- layer table: begin -->";
constexpr const char* kEnd = "<!-- layer table: end -->";

// Dropping '\r' as well lets text with CRLF line ends match the markers and cell values.
std::string Trim(std::string s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// A cell without its backticks and surrounding blanks.
std::string Cell(const std::string& raw) {
    std::string s;
    for (char c : raw)
        if (c != '`') s += c;
    return Trim(s);
}

// getline gives no part for an empty string and none after a trailing separator: "a|b|" yields two
// parts, while "a||b" yields three with an empty one in the middle.
std::vector<std::string> Split(const std::string& s, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

bool IsNone(const std::string& cell) {
    return cell.empty() || cell == "-" || cell == "\xE2\x80\x94" /* em dash */ || cell == "nothing";
}

// Whether path lies in folder ("src/bus" holds "src/bus/x.h", not "src/busy/x.h").
bool Holds(const std::string& folder, const std::string& path) {
    // The path must be longer than the folder, so a folder does not hold itself; this test also
    // keeps the index on the next line in range.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// A '/'-separated path with "." and ".." worked out; empty when it climbs above the root.
std::string Normalised(const std::string& path) {
    std::vector<std::string> parts;
    for (const auto& part : Split(path, '/')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Nothing is left to step back over, so the path leaves the root: "src/../../x" ends
            // here, while "src/a/../b" becomes "src/b".
            if (parts.empty()) return "";
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : "/") + part;
    return out;
}

std::string Parent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The comparison is case-sensitive, so a file ending in ".H" is not read.
bool IsSource(const fs::path& file) {
    static const std::set<std::string> kExtensions = {".h", ".hpp", ".cpp", ".cc", ".inc"};
    return kExtensions.count(file.extension().string()) != 0;
}

}  // namespace

// The pointer points into layers and is valid only while that vector is unchanged.
const Layer* LayerTable::Find(const std::string& name) const {
    for (const auto& layer : layers)
        if (layer.name == name) return &layer;
    return nullptr;
}

// The longest folder wins, so with rows for "src/bus" and "src/bus/can" the file "src/bus/can/x.h"
// belongs to the second, whatever the row order. Null means that no row covers the path.
const Layer* LayerTable::Owning(const std::string& path) const {
    const Layer* best = nullptr;
    for (const auto& layer : layers)
        if (Holds(layer.folder, path) && (!best || layer.folder.size() > best->folder.size())) best = &layer;
    return best;
}

LayerTable ParseLayerTable(const std::string& text, const std::string& docName) {
    LayerTable table;
    auto problem = [&](int line, const std::string& why) {
        table.problems.push_back(docName + ":" + std::to_string(line) + ": " + why);
    };

    std::istringstream in(text);
    std::string line;
    int number = 0;
    // Lines count from 1, so 0 stands for a marker not seen yet.
    int begin = 0;
    int end = 0;
    bool header = true;
    while (std::getline(in, line)) {
        ++number;
        const std::string trimmed = Trim(line);
        if (trimmed == kBegin) {
            begin = number;
            continue;
        }
        if (!begin || end) continue;
        if (trimmed == kEnd) {
            end = number;
            continue;
        }
        if (trimmed.empty() || trimmed.front() != '|') continue;
        std::string row = trimmed.substr(1);
        // The closing '|' is optional; removing it keeps it from counting as a separator.
        if (!row.empty() && row.back() == '|') row.pop_back();
        const auto cells = Split(row, '|');
        if (cells.size() < 3) {
            problem(number, "a row needs three cells: layer, folder, may include");
            continue;
        }
        if (header) {  // the column names, then the |---| line
            // Rows are skipped until one whose first cell has nothing but dashes, colons or
            // blanks.
            if (Cell(cells[0]).find_first_not_of("-: ") == std::string::npos) header = false;
            continue;
        }
        Layer layer;
        layer.line = number;
        layer.name = Cell(cells[0]);
        // A folder that climbs above the root comes back empty and is refused below like a missing
        // one.
        layer.folder = Normalised(Cell(cells[1]));
        const std::string includes = Cell(cells[2]);
        if (includes == "everything") {
            layer.everything = true;
        } else if (!IsNone(includes)) {
            for (const auto& name : Split(includes, ',')) {
                const std::string n = Cell(name);
                if (!n.empty()) layer.mayInclude.insert(n);
            }
        }
        if (layer.name.empty() || layer.folder.empty()) {
            problem(number, "a row needs a layer name and a folder");
            continue;
        }
        table.layers.push_back(std::move(layer));
    }
    // Without both markers the rows cannot be relied on, so the checks between rows are skipped.
    // The problem is placed at the begin marker, or at the last line if there was none.
    if (!begin || !end) {
        problem(begin ? begin : number,
                std::string("no layer table (between \"") + kBegin + "\" and \"" + kEnd + "\")");
        return table;
    }
    if (table.layers.empty()) problem(begin, "the layer table has no rows");

    // These checks wait until all rows are read, because a row may name a layer that comes further
    // down.
    std::map<std::string, int> names;
    std::map<std::string, int> folders;
    for (const auto& layer : table.layers) {
        if (names.count(layer.name))
            problem(layer.line, "layer " + layer.name + " has a row already (line " +
                                    std::to_string(names[layer.name]) + ")");
        if (folders.count(layer.folder))
            problem(layer.line, "folder " + layer.folder + " has a row already (line " +
                                    std::to_string(folders[layer.folder]) + ")");
        // emplace keeps the first entry, so a third row with the same name still points to the
        // first one's line.
        names.emplace(layer.name, layer.line);
        folders.emplace(layer.folder, layer.line);
        for (const auto& other : layer.mayInclude) {
            if (other == layer.name) continue;
            if (!table.Find(other))
                problem(layer.line, layer.name + " may include " + other + ", which has no row");
        }
    }
    // Permissions must be listed in full. If A lists B and B lists C, A must list C too; if C
    // lists D, A's entry for C then demands D. Looking one step down from every row therefore
    // covers longer chains.
    for (const auto& layer : table.layers) {
        if (layer.everything) continue;
        for (const auto& other : layer.mayInclude) {
            const Layer* below = table.Find(other);
            if (!below) continue;
            // A restricted layer that includes an unrestricted one could reach any layer through
            // it.
            if (below->everything) {
                problem(layer.line, layer.name + " may include " + other + ", which may include everything");
                continue;
            }
            // A path back to the layer itself is left out here, since the check for mutual
            // includes reports it.
            for (const auto& further : below->mayInclude)
                if (further != layer.name && !layer.mayInclude.count(further))
                    problem(layer.line, layer.name + " may include " + other + ", which may include " +
                                            further + ", so " + layer.name + " must list " + further +
                                            " too");
            // Both rows of such a pair meet this condition; comparing the names reports it once,
            // from the row whose name sorts first.
            if (below->mayInclude.count(layer.name) && layer.name < other)
                problem(layer.line, layer.name + " and " + other + " may include each other");
        }
    }
    return table;
}

std::vector<std::string> CheckTree(const fs::path& root, const LayerTable& table) {
    std::vector<std::string> found;

    // Every folder of the source tree needs a row, so that a new layer is placed in the order
    // before its includes can be checked.
    for (const char* top : {"src", "apps"}) {
        if (!fs::is_directory(root / top)) continue;
        std::vector<std::string> folders;
        for (const auto& entry : fs::directory_iterator(root / top))
            if (entry.is_directory())
                folders.push_back(std::string(top) + "/" + entry.path().filename().string());
        // Directory iteration has no fixed order; sorting keeps the report the same from run to
        // run.
        std::sort(folders.begin(), folders.end());
        // Owning matches only paths inside a folder, so a made-up "/x" is added to ask about the
        // folder itself. A row for "src/bus/can" alone does not cover "src/bus".
        for (const auto& folder : folders)
            if (!table.Owning(folder + "/x"))
                found.push_back(folder + " has no row in the layer table of docs/architecture.md");
    }

    // Only the quoted form matches; includes in angle brackets are never checked.
    static const std::regex kInclude(R"re(^[ \t]*#[ \t]*include[ \t]*"([^"]+)")re");
    for (const auto& layer : table.layers) {
        const fs::path folder = root / layer.folder;
        if (!fs::is_directory(folder)) continue;  // a layer the tree does not have yet
        std::vector<std::string> files;
        // Paths are made relative to the root with '/' on every platform, the form the table's
        // folders have.
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file() && IsSource(entry.path()))
                files.push_back(entry.path().lexically_relative(root).generic_string());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            // A file in a nested layer's folder is that layer's.
            if (table.Owning(file) != &layer) continue;
            std::ifstream in(root / file);
            std::string line;
            int number = 0;
            while (std::getline(in, line)) {
                ++number;
                std::smatch match;
                if (!std::regex_search(line, match, kInclude)) continue;
                const std::string named = match[1];
                const std::string where = file + ":" + std::to_string(number) + ": ";
                const bool relative = named.rfind("./", 0) == 0 || named.rfind("../", 0) == 0;
                // From "src/bus/x.h", "../can/y.h" gives "src/can/y.h".
                const std::string beside = Normalised(Parent(file) + "/" + named);

                std::string target;  // the included file, relative to the root
                if (relative) {
                    target = beside;
                    if (target.empty()) {
                        found.push_back(where + "\"" + named + "\" climbs out of the source tree");
                        continue;
                    }
                } else if (!beside.empty() && fs::exists(root / beside)) {
                    target = beside;
                } else if (named.find('/') == std::string::npos) {
                    continue;  // found on another include path: not one of the layers' files
                } else {
                    // Other names with a slash are taken from src: "bus/x.h" becomes
                    // "src/bus/x.h". Whether that file exists is not checked.
                    target = Normalised("src/" + named);
                }
                const Layer* to = table.Owning(target);
                if (!to) {
                    const auto parts = Split(target, '/');
                    // Only a target at least one folder deep under src gives a top folder. If that
                    // folder exists, the include points at a layer without a row; if not, the name
                    // is taken as a foreign header.
                    const std::string top = parts.size() > 2 && parts[0] == "src" ? "src/" + parts[1] : "";
                    if (!top.empty() && fs::is_directory(root / top))
                        found.push_back(where + "\"" + named + "\" is in " + top +
                                        ", which has no row in the layer table of docs/architecture.md");
                    else if (relative && !layer.everything)
                        found.push_back(where + "\"" + named + "\" reaches " + target +
                                        ", outside every layer");
                    continue;  // otherwise a system or third-party header written with quotes
                }
                // Comparing addresses works because Owning returns pointers into the same table
                // that this loop walks.
                if (to == &layer || layer.everything || layer.mayInclude.count(to->name)) continue;
                found.push_back(where + layer.name + " may not include " + to->name + " (\"" + named + "\")");
            }
        }
    }
    return found;
}

}  // namespace ostrel::layers
