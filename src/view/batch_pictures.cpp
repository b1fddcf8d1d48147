/*
 * Draws up to two SVG pictures for each injected sample of a batch, a measured trace and a bed
 * drawing, and notes their file names in the sample's record. A picture that cannot be written
 * adds a warning and leaves its name unset, and the loop goes on.
 */
#include "view/batch_pictures.h"

#include "host/ostrel_method.h"
#include "layouts/ostrel_db.h"
#include "platform/atomic_file.h"
#include "view/bed_drawing.h"
#include "view/method_plot.h"

namespace ostrel::view {
namespace {

// Turns a write failure into a warning and false, so the caller records only names of files that
// were written.
bool WritePicture(const std::filesystem::path& file, const std::string& svg,
                  std::vector<std::string>& warnings) {
    try {
        platform::ReplaceFile(file, svg);
        return true;
    } catch (const std::exception& e) {
        warnings.push_back("the picture " + file.string() + " could not be written: " + e.what());
        return false;
    }
}

}  // namespace

void DrawBatchPictures(BatchReport& report, const BatchPlan& plan, const std::filesystem::path& reportFile,
                       std::vector<std::string>& warnings) {
    const std::filesystem::path folder = reportFile.parent_path();
    // With a report "run7.html", sample 3 gets "run7-sample-3-trace.svg". Records keep the bare
    // name, since the pictures lie in the report's own folder.
    const std::string stem = reportFile.stem().string();
    COstrelDB db;
    const bool haveBed = db.OpenCurrentBed() != 0;
    BedDrawing bed = haveBed ? BuildBedDrawing(db.m_bed) : BedDrawing{};
    bed.fixtures = ConfiguredFixtures();
    // Records and plan entries are paired by position, so both lists must be in the same order;
    // the shorter one ends the loop.
    for (size_t i = 0; i < report.samples.size() && i < plan.samples.size(); ++i) {
        SampleRecord& s = report.samples[i];
        if (!s.injected) continue;
        const std::string prefix = stem + "-sample-" + std::to_string(s.number);

        COstrelMethod method;
        if (method.LoadFromFile(plan.samples[i].methodFile) > 0) {
            std::vector<TracePoint> points;
            points.reserve(s.trace.size());
            // The last field is true only for a pressure above 0, so a zero reading is told apart
            // from a measured one.
            for (const TraceReading& r : s.trace)
                points.push_back({r.minutes, r.flow, r.pressure, r.pressure > 0});
            const std::string title = "Sample " + std::to_string(s.number) + " (" + s.reference +
                                      "), method " + s.method +
                                      ": measured flow and pressure over the programmed gradient";
            const std::string name = prefix + "-trace.svg";
            if (WritePicture(folder / name, MethodPlotSvg(method, title, points), warnings))
                s.tracePicture = name;
        } else {
            warnings.push_back("no trace picture for sample " + std::to_string(s.number) + ": " +
                               method.GetLoadError());
        }

        // Without an open bed only the bed picture is left out; the trace above does not depend on
        // it.
        if (!haveBed) continue;
        const BedMark mark = ResolveOnDrawing(bed, s.reference);
        const std::string name = prefix + "-bed.svg";
        if (WritePicture(folder / name, BedSvg(bed, {mark}), warnings)) s.bedPicture = name;
    }
}

}  // namespace ostrel::view
