// "ostrel layout": the bed layouts and racks kept in OSTREL_HOME, the current bed, and what a
// plate reference resolves to.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "command_context.h"
#include "commands.h"
#include "host/rack_files.h"
#include "host/rack_geometry.h"
#include "layouts/layout_defaults.h"
#include "layouts/ostrel_db.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "plot_commands.h"

namespace ostrel::app {
namespace {

// True when the layout's file is there. Bed layouts go through RackFilePath and racks through
// PlateFilePath, so the two lookups must not be swapped. An empty path counts as absent, and the
// error_code form of exists answers false on a file system error instead of throwing.
bool LayoutExists(const std::string& name) {
    std::error_code ec;
    auto file = RackFilePath(name, "OSTREL");
    return !file.empty() && std::filesystem::exists(file, ec);
}

// The same test for a rack definition, whose file is found through PlateFilePath.
bool RackExists(const std::string& name) {
    std::error_code ec;
    auto file = PlateFilePath(name);
    return !file.empty() && std::filesystem::exists(file, ec);
}

// Looks the name up in the layout index, whose keys are the decimal numbers "1" to the total. A
// layout file can exist without an index entry, which is why Use asks this as well as
// LayoutExists. The comparison is exact, case included.
bool LayoutListed(const std::string& name) {
    CBedRecordSet bed;
    const int total = bed.GetTotalLayouts();
    for (int i = 1; i <= total; ++i)
        if (platform::GetPrivateProfileString(bed.m_indexSection, Format("%d", i), "",
                                              GetRackIniFilePath()) == name)
            return true;
    return false;
}

void List() {
    // Stays empty when no current bed is recorded, which the lines below print as "none".
    std::string current;
    GetCurrentBed(current);
    CBedRecordSet bed;
    const int layouts = bed.GetTotalLayouts();
    std::cout << "Bed layouts (" << GetRackDirectory() << "):\n";
    if (layouts < 1) std::cout << "  none (\"ostrel layout defaults\" writes the built-in ones)\n";
    for (int i = 1; i <= layouts; ++i) {
        std::string name =
            platform::GetPrivateProfileString(bed.m_indexSection, Format("%d", i), "", GetRackIniFilePath());
        // An index number without a value reads as "", which would equal an empty current bed; the
        // second test keeps such an entry from being marked with the star.
        std::cout << (name == current && !name.empty() ? "* " : "  ") << name << "\n";
    }
    std::cout << "Current bed: " << (current.empty() ? std::string("none") : current) << "\n";
    CRackRecordSet rack;
    const int racks = rack.GetTotalRacks();
    std::cout << "Racks (" << GetPlateDirectory() << "):\n";
    if (racks < 1) std::cout << "  none\n";
    for (int i = 1; i <= racks; ++i)
        std::cout << "  "
                  << platform::GetPrivateProfileString(rack.m_indexSection, Format("%d", i), "",
                                                       GetPlateIniFilePath())
                  << "\n";
}

// Loads the layout by name and prints each rack position with its offset on the bed, summed from
// the column and row spacings. It prints what the file holds even when that is not a valid bed, so
// it can be used to find out what is wrong with a layout.
void ShowLayout(const std::string& name) {
    CBedRecordSet bed;
    // The name has to be set before the exchange, since it tells the record set which layout to
    // load.
    bed.m_name = name;
    bed.DoIniFileExchange(0);
    std::cout << "Bed layout \"" << name << "\" (" << bed.m_machineType << "), " << bed.m_columns
              << " column(s), horizontal priority " << bed.m_horizontalPriority << "\n";
    // A failed load is reported but does not end the listing; the loops below still show the
    // columns and positions.
    if (!bed.LoadToBedLayout()) std::cout << "  (the layout's lists do not describe a valid bed)\n";
    // Running sum over the columns, as each spacing is counted from the column before: spacings of
    // 100 and 150 put column 1 at x 100 and column 2 at x 250.
    long long rackX = 0;
    // The column count comes from the file, so it is also held to kMaxColumns before it is used as
    // a column number.
    for (int c = 1; c <= bed.m_columns && c <= CBedRecordSet::kMaxColumns; ++c) {
        rackX += bed.GetSpacingForColumn(c);
        // Starts again at 0 for each column, so row spacings of 10 and 80 put position 2 at y 90
        // whatever the column to its left holds.
        long long rackY = 0;
        std::cout << "  column " << c << ":\n";
        const int rows = bed.GetRowsInColumn(c);
        // Tells the reader that the list below is cut short, because the loop stops at
        // kMaxRackNumber.
        if (rows > kMaxRackNumber)
            std::cout << "    (" << rows << " rack positions listed; a bed holds at most " << kMaxRackNumber
                      << ")\n";
        for (int r = 1; r <= rows && r <= kMaxRackNumber; ++r) {
            rackY += bed.GetRowSpacingForColumn(c, r);
            std::string rackName = bed.GetRackName(c, r);
            bool turned = false;
            const std::string orientation = bed.GetRotatedString(c, r);
            // The result says whether the text is an orientation the program honours, and turned
            // says which one. An unusable text is printed as it stands, ahead of any word about
            // turning.
            const bool honoured = ParseOrientation(orientation, turned);
            std::cout << "    " << c << "," << r << "  " << (rackName.empty() ? "(empty)" : rackName)
                      << "  rack offset x " << rackX << ", y " << rackY
                      << (!honoured ? "  orientation \"" + orientation + "\" not honoured (R, 90 or 0)"
                          : turned  ? "  turned 90"
                                    : "")
                      << "\n";
        }
    }
}

// Prints the rack's fields in the order of Keys(). Each value is fetched by its key, so every name
// in Keys() must be one that Field() knows, as the pointer it gives is dereferenced at once.
void ShowRack(const std::string& name) {
    CRackRecordSet rack;
    rack.m_name = name;
    rack.DoIniFileExchange(0);
    std::cout << "Rack \"" << name << "\":\n";
    for (int i = 0; i < CRackRecordSet::kFields; ++i) {
        const char* key = CRackRecordSet::Keys()[i];
        std::cout << "  " << key << " = " << Format("%g", *rack.Field(key)) << "\n";
    }
}

void Show(const std::string& name) {
    // The name becomes part of a file path, so it is checked before either lookup.
    if (!IsSafeFileName(name)) RefuseUsage("\"" + name + "\" is not a valid layout or rack name");
    // Layouts and racks are kept apart, so one name can stand for both; then both are shown, the
    // layout first.
    bool layout = LayoutExists(name), rack = RackExists(name);
    if (!layout && !rack)
        CommandContext("layout").Fail("no bed layout or rack named \"" + name + "\"", kExitBadInput);
    if (layout) ShowLayout(name);
    if (rack) ShowRack(name);
}

// Makes a layout the current bed after checking that the name is usable, that its file exists and
// that the index lists it. Each Fail leaves by an exception, so nothing is recorded unless all
// three hold. A wrong name ends as bad input, a failed write as a failure.
void Use(const std::string& name) {
    if (!IsSafeFileName(name)) RefuseUsage("\"" + name + "\" is not a valid layout name");
    if (!LayoutExists(name))
        CommandContext("layout").Fail("no bed layout named \"" + name + "\"", kExitBadInput);
    // The current bed is opened through the index, so a layout that has a file but no entry there
    // would be recorded and then not be found by Resolve.
    if (!LayoutListed(name))
        CommandContext("layout").Fail(
            "the bed layout \"" + name + "\" is not in the layout index " + GetRackIniFilePath().string(),
            kExitBadInput);
    if (!SetCurrentBed(name))
        CommandContext("layout").Fail(
            "could not record \"" + name + "\" as the current bed in " + GetRackIniFilePath().string(),
            kExitFailure);
    std::cout << "Current bed: " << name << "\n";
}

// Resolves a reference against the current bed and prints each stage, from the rack and the well
// on its plate to the arm position. For 2,1:B7 the rack line says bed column 2, position 1.
void Resolve(const std::string& reference) {
    COstrelDB db;
    if (!db.OpenCurrentBed()) {
        // OpenCurrentBed does not say why it failed, so the name is read again: an empty one means
        // that no bed was chosen, any other that the chosen one is missing from the index.
        std::string current;
        GetCurrentBed(current);
        CommandContext("layout").Fail(
            current.empty() ? "no current bed layout (\"ostrel layout use NAME\" names one)"
                            : "the current bed layout \"" + current + "\" is not in the layout index",
            kExitFailure);
    }
    PlateResolution r;
    // On failure r.why holds the reason, and the other fields of r are not used.
    if (!ResolvePlateReference(reference, db.m_bed, r))
        CommandContext("layout").Fail("cannot resolve \"" + reference + "\": " + r.why, kExitBadInput);
    std::cout << "reference    " << r.relative << " on bed \"" << db.m_bed.m_name << "\"\n"
              << "rack         " << r.rackName << " (bed column " << r.parts.column << ", position "
              << r.parts.row << (r.rotation != 0.0 ? ", turned 90 degrees)" : ")") << "\n"
              << "well         " << r.parts.wellPart
              << Format(" at x %.1f, y %.1f on the plate", r.plateX, r.plateY) << "\n"
              << "rack offset  x " << r.rackX << ", y " << r.rackY << "\n"
              << "arm          x " << r.x << ", y " << r.y << "\n"
              << "vial depth   " << static_cast<int>(r.record.vialDepth) << "\n";
}

// Writes the built-in layouts and racks and compares the numbers written with the numbers
// expected. Files written before a failure stay in place, which is why both messages say what was
// written.
void Defaults(const std::string& machine) {
    LayoutDefaultsResult result = WriteBuiltInLayouts(machine);
    if (result.layouts.size() != CBedRecordSet::kBuiltInLayouts ||
        result.racks.size() != CRackRecordSet::kBuiltInRacks)
        CommandContext("layout").Fail(
            Format("could not write every built-in layout and rack to %s (%d of %d bed layouts, %d of %d "
                   "racks written)",
                   platform::Paths::Home().string().c_str(), static_cast<int>(result.layouts.size()),
                   CBedRecordSet::kBuiltInLayouts, static_cast<int>(result.racks.size()),
                   CRackRecordSet::kBuiltInRacks),
            kExitFailure);
    // Checked after the counts, so this message can say that all the files were written and just
    // the choice of current bed was not stored.
    if (!result.currentBedStored)
        CommandContext("layout").Fail("wrote the built-in layouts and racks, but could not record \"" +
                                          result.currentBed + "\" as the current bed in " +
                                          GetRackIniFilePath().string(),
                                      kExitFailure);
    std::cout << "Wrote " << result.layouts.size() << " bed layouts to " << GetRackDirectory() << " and "
              << result.racks.size() << " racks to " << GetPlateDirectory() << "\n"
              << "Current bed: " << result.currentBed << "\n";
}

// Constructing this object at program start puts the setup into the command registry; the lambda
// runs later, from RegisterAllCommands. Setups run in ascending order of their number, so layout
// (60) is added after method (40).
CommandRegistrar registrar(60, [](CLI::App& root) {
    CLI::App* layout = root.add_subcommand("layout", "bed layouts, racks and plate references");
    layout->require_subcommand(1);

    layout->add_subcommand("list", "list the bed layouts (marking the current bed) and the racks")
        ->callback([] { List(); });

    // The parser keeps references to these values and fills them after this setup has returned, so
    // they cannot be plain locals. The callbacks hold shared copies of the pointers, which keeps
    // the values alive until they run.
    auto name = std::make_shared<std::string>();
    CLI::App* show = layout->add_subcommand("show", "show a bed layout or a rack definition");
    show->add_option("NAME", *name, "layout or rack name")->required();
    auto svg = std::make_shared<bool>(false);
    auto svgFile = std::make_shared<std::string>();
    auto marks = std::make_shared<std::vector<std::string>>();
    show->add_flag("--svg", *svg, "draw the bed layout from above as SVG instead");
    show->add_option("-o,--output", *svgFile, "with --svg: the SVG file to write (default: standard output)");
    show->add_option("--mark", *marks, "with --svg: plate references to highlight");
    show->callback([name, svg, svgFile, marks] {
        if (!*svg) return Show(*name);
        // The drawing is of a bed layout, so unlike Show this path refuses a name that belongs to
        // a rack alone.
        if (!IsSafeFileName(*name)) RefuseUsage("\"" + *name + "\" is not a valid layout name");
        if (!LayoutExists(*name))
            CommandContext("layout").Fail("no bed layout named \"" + *name + "\"", kExitBadInput);
        ShowLayoutSvg(*name, *svgFile, *marks);
    });

    auto useName = std::make_shared<std::string>();
    CLI::App* use = layout->add_subcommand("use", "make a bed layout the current bed");
    use->add_option("NAME", *useName, "layout name")->required();
    use->callback([useName] { Use(*useName); });

    auto reference = std::make_shared<std::string>();
    CLI::App* resolve =
        layout->add_subcommand("resolve", "resolve a plate reference (C[,R]:WELL) to arm coordinates");
    resolve->add_option("REFERENCE", *reference, "plate reference, e.g. 2,1:B7")->required();
    resolve->callback([reference] { Resolve(*reference); });

    // The default has to be in place before capture_default_str below, which copies the current
    // value into the help text.
    auto machine = std::make_shared<std::string>("Ostrel S48");
    CLI::App* defaults =
        layout->add_subcommand("defaults", "write the built-in bed layouts and racks into OSTREL_HOME");
    defaults->add_option("--machine", *machine, "machine type recorded in the layouts")
        ->capture_default_str();
    defaults->callback([machine] { Defaults(*machine); });
});

}  // namespace
}  // namespace ostrel::app
