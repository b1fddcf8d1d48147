#pragma once
// The pictures of a batch report, written beside it: per injected sample the flow and pressure
// read while its gradient ran, drawn over the method's programmed gradient, and the current bed
// with the sample's vial marked.
#include <filesystem>
#include <string>
#include <vector>

#include "run/batch_plan.h"
#include "run/batch_report.h"

namespace ostrel::view {

// Writes "<report name>-sample-<N>-trace.svg" and "-bed.svg" beside reportFile for every injected
// sample and names them in its record. What could not be drawn or written is said in warnings.
void DrawBatchPictures(BatchReport& report, const BatchPlan& plan, const std::filesystem::path& reportFile,
                       std::vector<std::string>& warnings);

}  // namespace ostrel::view
