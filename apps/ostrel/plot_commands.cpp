// "ostrel method plot METHOD [-o FILE]" and the SVG form of "ostrel layout show".
#include "plot_commands.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "command_context.h"
#include "commands.h"
#include "host/ostrel_method.h"
#include "host/rack_files.h"
#include "layouts/bed_record_set.h"
#include "platform/atomic_file.h"
#include "view/bed_drawing.h"
#include "view/method_plot.h"

namespace ostrel::app {
namespace {

// Writes the picture to output, or to stdout when output is empty. False (said on stderr) when
// the file cannot be written.
bool Deliver(const std::string& command, const std::string& svg, const std::string& output) {
    // A single dash counts as no file too. Returning here keeps the "Wrote" line out of an SVG
    // sent to standard output.
    if (output.empty() || output == "-") {
        std::cout << svg;
        return true;
    }
    try {
        const std::filesystem::path file(output);
        std::error_code ec;
        // A failure here lands in ec and is not looked at, so the write below decides the outcome.
        // A bare name such as "plot.svg" has no parent and skips this step.
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
        platform::ReplaceFile(file, svg);
    } catch (const std::exception& e) {
        std::cerr << "ostrel " << command << ": cannot write " << output << ": " << e.what() << "\n";
        return false;
    }
    std::cout << "Wrote " << output << "\n";
    return true;
}

void PlotMethod(const std::string& path, const std::string& output) {
    COstrelMethod method;
    // Nothing below guards against a method that did not load, so Fail must not return here.
    if (method.LoadFromFile(path) <= 0) {
        CommandContext("method plot").Fail(method.GetLoadError(), kExitBadInput);
    }
    // "runs/a.json" with the description "Wash" gives the title "a.json: Wash".
    std::string title = std::filesystem::path(path).filename().string();
    if (!method.m_description.empty()) title += ": " + method.m_description;
    if (!Deliver("method plot", view::MethodPlotSvg(method, title), output))
        throw CLI::RuntimeError(kExitFailure);
}

CommandRegistrar registrar(41, [](CLI::App& root) {
    CLI::App* method = nullptr;
    // With a filter, get_subcommands searches the declared subcommands, not just the parsed ones.
    // "method" must already be declared when this runs, or plot is left out without a message.
    for (CLI::App* sub : root.get_subcommands([](CLI::App* a) { return a->get_name() == "method"; }))
        method = sub;
    if (!method) return;
    // The parser writes into these strings after this function has returned; the callback's copies
    // of the pointers keep them alive until then.
    auto path = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    CLI::App* plot = method->add_subcommand(
        "plot", "draw a method's gradient (%A to %D), flow, events and pressure limits as SVG");
    plot->add_option("METHOD", *path, "method file (.json)")->required();
    plot->add_option("-o,--output", *output, "SVG file to write (default: standard output)");
    plot->callback([path, output] { PlotMethod(*path, *output); });
});

}  // namespace

void ShowLayoutSvg(const std::string& name, const std::string& output,
                   const std::vector<std::string>& marks) {
    CBedRecordSet bed;
    bed.m_name = name;
    if (!bed.DoIniFileExchange(0)) {
        CommandContext("layout").Fail("cannot read the bed layout \"" + name + "\"", kExitBadInput);
    }
    view::BedDrawing drawing = view::BuildBedDrawing(bed);
    // Set before the marks are resolved and the SVG is made, since both work from this drawing.
    drawing.fixtures = view::ConfiguredFixtures();
    std::vector<view::BedMark> marked;
    bool allResolved = true;
    // The loop goes on past a bad reference so that one run reports them all: two bad ones out of
    // three give two messages and no picture.
    for (const std::string& reference : marks) {
        marked.push_back(view::ResolveOnDrawing(drawing, reference));
        if (!marked.back().resolved) {
            std::cerr << "ostrel layout: cannot resolve \"" << reference << "\": " << marked.back().why
                      << "\n";
            allResolved = false;
        }
    }
    if (!allResolved) throw CLI::RuntimeError(kExitBadInput);
    if (!Deliver("layout", view::BedSvg(drawing, marked), output)) throw CLI::RuntimeError(kExitFailure);
    // The coordinates are printed only when the picture went to a file; otherwise they would
    // follow the SVG on standard output and spoil it.
    if (!output.empty() && output != "-")
        for (const view::BedMark& m : marked)
            std::cout << m.reference << "  " << m.relative << "  arm x " << m.x << ", y " << m.y << "\n";
}

}  // namespace ostrel::app
