#pragma once
// The layer order, checked on the source tree: every #include "..." of a file in a layer's folder
// must name its own layer or one the layer may include.
//
// The table of layers is read from docs/architecture.md, between the lines
//     <!-- layer table: begin -->   and   <!-- layer table: end -->
// as a Markdown table whose first three columns are the layer's name, its folder and the layers
// it may include besides itself: names separated by commas, "everything", or "-" for none.
// Backticks and a folder's trailing slash are ignored. The doc is the one place the order is
// written; this check and the reader see the same rows.
//
// What an include names: a quoted name beside the including file (no slash, or "./", "../") is
// that file; otherwise the first folder is looked up under src/ (the include root). A quoted
// include that is neither (a system or third-party header written with quotes) is not checked.
// Lines are read as they are: an #include inside a /* */ comment or a disabled #if block counts.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace ostrel::layers {

struct Layer {
    std::string name;
    std::string folder;                // relative to the tree's root, no trailing slash ("src/bus")
    std::set<std::string> mayInclude;  // besides itself
    bool everything = false;           // may include every layer
    int line = 0;                      // its row's line in the doc
};

struct LayerTable {
    std::vector<Layer> layers;
    std::vector<std::string> problems;  // "docs/architecture.md:12: why"; empty when the table is sound

    const Layer* Find(const std::string& name) const;
    // The layer whose folder holds path (relative to the root, '/'-separated), or null.
    const Layer* Owning(const std::string& path) const;
};

// Reads the table from a doc's text; docName names it in problems. A table is sound when it has
// rows, no name or folder twice, names only its own layers, and is closed: a layer that may
// include B may include whatever B may include (an include of B brings B's includes with it).
LayerTable ParseLayerTable(const std::string& text, const std::string& docName);

// Every include against the order in the files of the table's folders under root (*.h, *.hpp,
// *.cpp, *.cc, *.inc), as "src/bus/x.cpp:12: why", in file and line order; and every folder
// directly under src/ and apps/ that no row holds.
std::vector<std::string> CheckTree(const std::filesystem::path& root, const LayerTable& table);

}  // namespace ostrel::layers
