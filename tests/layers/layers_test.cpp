// The layer order on the real tree, and the check itself on small trees that break it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "layers/layer_check.h"

namespace ostrel::layers {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Copies the file through its stream buffer, byte for byte. A file that cannot be opened gives an
// empty string and no error, so a caller that must tell a missing file from a bad one has to test
// for empty text itself.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Puts one problem on a line for the failure messages; an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The table of the architecture doc, at its place in the tree.
const fs::path kRoot = OSTREL_SOURCE_DIR;

// Parses the real doc and checks both ends of the order. Soundness is an EXPECT, so the two rows
// below are still looked at when the table has problems.
TEST(LayerOrder, TheDocsTableIsSound) {
    const std::string doc = ReadText(kRoot / "docs/architecture.md");
    // Without this stop an unreadable doc would show up as a table without markers, which points
    // the reader to the wrong cause.
    ASSERT_FALSE(doc.empty()) << "cannot read docs/architecture.md";
    const LayerTable table = ParseLayerTable(doc, "docs/architecture.md");
    EXPECT_THAT(table.problems, IsEmpty()) << Joined(table.problems);
    // The bottom of the order includes nothing, and the command line may include everything.
    ASSERT_NE(table.Find("platform"), nullptr);
    // The ASSERT above returns from the test on null, so this dereference is reached only when the
    // row exists. The same pairing guards Owning below.
    EXPECT_THAT(table.Find("platform")->mayInclude, IsEmpty());
    // Looked up by path and not by name: what matters is which row's folder holds the program's
    // main file.
    ASSERT_NE(table.Owning("apps/ostrel/main.cpp"), nullptr);
    EXPECT_TRUE(table.Owning("apps/ostrel/main.cpp")->everything);
}

// Walks the real source tree, so a new include against the order fails here with its file and line
// in the message.
TEST(LayerOrder, EveryIncludeOfTheTreeKeepsIt) {
    const LayerTable table =
        ParseLayerTable(ReadText(kRoot / "docs/architecture.md"), "docs/architecture.md");
    // Findings made with an unsound table would mean little. This also catches an unreadable doc,
    // since text without the markers gives a problem.
    ASSERT_THAT(table.problems, IsEmpty());
    const auto found = CheckTree(kRoot, table);
    EXPECT_THAT(found, IsEmpty()) << "Includes against the layer order of docs/architecture.md:\n"
                                  << Joined(found);
}

// ---- the check on trees made for one fault each ----

class TempTree {
  public:
    // mkdtemp overwrites the six X's in the buffer it is given. The path therefore goes into a
    // std::string of its own, passed by its writable data(), and m_root is taken from it
    // afterwards.
    TempTree() {
        std::string pattern = (fs::temp_directory_path() / "ostrel-layers-XXXXXX").string();
        // A throw here leaves nothing behind: the destructor does not run for an object whose
        // constructor failed, and no folder was made.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
    }
    ~TempTree() {
        // The error_code overload reports a failed removal through its argument. A throw out of a
        // destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    // Two copies would share one folder, and the first to be destroyed would delete it under the
    // other.
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // Creates the missing parent folders, then writes the file, replacing one of the same name.
    // The name has to be relative: joining an absolute path to m_root would yield that path alone
    // and write outside the temporary folder.
    void Write(const std::string& file, const std::string& text) const {
        fs::create_directories((m_root / file).parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and CheckTree can read it straight away.
        std::ofstream(m_root / file, std::ios::binary) << text;
    }
    const fs::path& Root() const { return m_root; }

  private:
    fs::path m_root;
};

// A small order of the same shape as the real one: the doc's table, starting at line 1.
const char* const kSmallTable =
    "<!-- layer table: begin -->\n"
    "| layer | folder | may include |\n"
    "|---|---|---|\n"
    "| `platform` | `src/platform/` | - |\n"
    "| `bus` | `src/bus/` | `platform` |\n"
    "| `pumps` | `src/pumps/` | `platform`, `bus` |\n"
    "| `sim` | `src/sim/` | `platform` |\n"
    "| `apps` | `apps/` | everything |\n"
    "<!-- layer table: end -->\n";

// The headers every case may include.
const std::pair<const char*, const char*> kHeaders[] = {
    {"src/platform/a.h", "#pragma once\n"},
    {"src/bus/b.h", "#pragma once\n#include \"platform/a.h\"\n"},
    {"src/pumps/p.h", "#pragma once\n#include \"bus/b.h\"\n"},
    {"src/sim/s.h", "#pragma once\n"},
};

struct TreeCase {
    // Also the suffix of the generated test's name, so it must be unique in the suite and made of
    // letters and digits.
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // beside kHeaders
    // The complete list in CheckTree's own order. An extra, missing or reordered message fails the
    // case.
    std::vector<std::string> expected;
};

class LayerCheck : public ::testing::TestWithParam<TreeCase> {};

TEST_P(LayerCheck, ReportsEachIncludeAgainstTheOrderWithFileAndLine) {
    const TreeCase& c = GetParam();
    TempTree tree;
    // The shared headers go first, so a case could replace one of them by listing the same path.
    for (const auto& [file, text] : kHeaders) tree.Write(file, text);
    for (const auto& [file, text] : c.files) tree.Write(file, text);
    // The doc's name given here appears in the table's problems. The messages of CheckTree
    // expected below say docs/architecture.md although the table was parsed as doc.md.
    const LayerTable table = ParseLayerTable(kSmallTable, "doc.md");
    ASSERT_THAT(table.problems, IsEmpty());
    EXPECT_EQ(CheckTree(tree.Root(), table), c.expected);
}

// In the passing case nlohmann is no folder under src/ and gtest.h is not beside the includer, so
// both go unchecked. Relative names are resolved from the includer's folder: from src/bus/detail,
// ../../pumps/p.h is src/pumps/p.h, against the order. From src/bus, two steps up reach the root,
// so the third one in ../../../up.h climbs out of the tree. A folder without a row is reported
// once for itself and again at the line that includes from it.
INSTANTIATE_TEST_SUITE_P(
    Trees, LayerCheck,
    ::testing::Values(
        TreeCase{
            "OwnAndLowerLayersAndForeignHeadersPass",
            {{"src/pumps/p.cpp",
              "#include \"pumps/p.h\"\n#include \"p.h\"\n#include \"bus/b.h\"\n#include "
              "\"platform/a.h\"\n#include <vector>\n#include \"nlohmann/json.hpp\"\n#include \"gtest.h\"\n"},
             {"apps/ostrel/commands.h", "#pragma once\n"},
             {"apps/ostrel/main.cpp",
              "#include \"commands.h\"\n#include \"pumps/p.h\"\n#include \"sim/s.h\"\n#include "
              "\"../../src/bus/b.h\"\n"}},
            {}},
        TreeCase{"UpwardInclude",
                 {{"src/platform/up.cpp", "#include \"platform/a.h\"\n#include \"bus/b.h\"\n"}},
                 {"src/platform/up.cpp:2: platform may not include bus (\"bus/b.h\")"}},
        TreeCase{"SimulatorIncludesADriver",
                 {{"src/sim/pump_model.cpp", "#include \"sim/s.h\"\n\n#include \"pumps/p.h\"\n"}},
                 {"src/sim/pump_model.cpp:3: sim may not include pumps (\"pumps/p.h\")"}},
        TreeCase{"SpacedDirectiveCountsAndLineCommentDoesNot",
                 {{"src/bus/x.cpp", "// #include \"pumps/p.h\"\n  #  include   \"pumps/p.h\"  // why\n"}},
                 {"src/bus/x.cpp:2: bus may not include pumps (\"pumps/p.h\")"}},
        TreeCase{"RelativePathsAreFollowed",
                 {{"src/bus/detail/y.h", "#include \"../b.h\"\n#include \"../../pumps/p.h\"\n"},
                  {"src/bus/z.cpp",
                   "#include \"./detail/y.h\"\n#include \"../pumps/p.h\"\n#include \"../../../up.h\"\n"}},
                 {"src/bus/detail/y.h:2: bus may not include pumps (\"../../pumps/p.h\")",
                  "src/bus/z.cpp:2: bus may not include pumps (\"../pumps/p.h\")",
                  "src/bus/z.cpp:3: \"../../../up.h\" climbs out of the source tree"}},
        TreeCase{"RelativePathOutOfTheLayers",
                 {{"src/pumps/q.cpp", "#include \"../../tests/support/x.h\"\n"}},
                 {"src/pumps/q.cpp:1: \"../../tests/support/x.h\" reaches tests/support/x.h, outside every "
                  "layer"}},
        TreeCase{"FolderWithoutARow",
                 {{"src/fleet/f.h", "#pragma once\n#include \"bus/b.h\"\n"},
                  {"src/pumps/r.cpp", "#include \"fleet/f.h\"\n"}},
                 {"src/fleet has no row in the layer table of docs/architecture.md",
                  "src/pumps/r.cpp:1: \"fleet/f.h\" is in src/fleet, which has no row in the layer table of "
                  "docs/architecture.md"}}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

// ---- the table itself ----

struct TableCase {
    const char* name;
    std::vector<std::string> rows;  // the rows of the table, from line 4 of the doc
    // The full list of problems in order; empty for a sound table.
    std::vector<std::string> expected;
};

class LayerTableCheck : public ::testing::TestWithParam<TableCase> {};

TEST_P(LayerTableCheck, RefusesATableThatCannotBeTheOrder) {
    const TableCase& c = GetParam();
    std::string doc = "<!-- layer table: begin -->\n| layer | folder | may include |\n| --- | --- | --- |\n";
    for (const auto& row : c.rows) doc += row + "\n";
    doc += "<!-- layer table: end -->\n";
    EXPECT_EQ(ParseLayerTable(doc, "doc.md").problems, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, LayerTableCheck,
    ::testing::Values(
        TableCase{"Sound",
                  {"| platform | src/platform | \xE2\x80\x94 |", "| bus | src/bus/ | platform |",
                   "| run | src/run | bus, platform |", "| apps | apps | everything |"},
                  {}},
        TableCase{
            "NotClosed",
            {"| platform | src/platform | - |", "| bus | src/bus | platform |", "| run | src/run | bus |"},
            {"doc.md:6: run may include bus, which may include platform, so run must list platform too"}},
        TableCase{"UnknownName",
                  {"| platform | src/platform | - |", "| bus | src/bus | platfrom |"},
                  {"doc.md:5: bus may include platfrom, which has no row"}},
        TableCase{"EachOther",
                  {"| bus | src/bus | pumps |", "| pumps | src/pumps | bus |"},
                  {"doc.md:4: bus and pumps may include each other"}},
        TableCase{"TwoRowsForOneLayer",
                  {"| platform | src/platform | - |", "| platform | src/platform2 | - |"},
                  {"doc.md:5: layer platform has a row already (line 4)"}},
        TableCase{"ShortRow",
                  {"| platform | src/platform | - |", "| bus | src/bus |"},
                  {"doc.md:5: a row needs three cells: layer, folder, may include"}}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

TEST(LayerTableText, WithoutItsMarkersThereIsNoTable) {
    const LayerTable table = ParseLayerTable("| platform | src/platform | - |\n", "doc.md");
    EXPECT_THAT(table.layers, IsEmpty());
    EXPECT_THAT(table.problems,
                ElementsAre("doc.md:1: no layer table (between \"<!-- layer table: begin -->\" and "
                            "\"<!-- layer table: end -->\")"));
}

}  // namespace
}  // namespace ostrel::layers
