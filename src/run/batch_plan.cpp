/*
 * Builds a BatchPlan from a sample-list file, or throws BatchError at the first fault it meets.
 * LoadBatchPlan parses the list, then resolves, loads and checks the method of each entry in list
 * order, and applies the starting sample last. NumberRows reads the file a second time to attach
 * line numbers, which RowPlace puts into messages; a failure there costs only the numbers, not the
 * plan.
 */
#include "run/batch_plan.h"

#include <map>
#include <optional>
#include <sstream>

#include "host/inlet_utilities.h"
#include "host/ostrel_method.h"
#include "platform/atomic_file.h"

namespace ostrel {

// Returns the first match as a pointer into `samples`, so it dangles once that vector changes or
// the plan is gone.
const BatchSample* BatchPlan::Find(int number) const {
    for (const BatchSample& s : samples)
        if (s.entry.number == number) return &s;
    return nullptr;
}

namespace {

std::string Named(const std::filesystem::path& file) {
    return file.string();
}

std::string Trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    // Blank input leaves here, because substr() throws when its start is npos. Otherwise "  5,A\r"
    // gives b = 2 and a last index of 4, so 3 characters: "5,A". Stripping "\r" matters because
    // getline keeps it on CRLF files.
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The line of each row of the list file, when the file still holds the rows the list was read
// from; otherwise every line stays 0.
void NumberRows(BatchPlan& plan) {
    std::optional<platform::FileContent> content;
    try {
        content = platform::ReadWholeFile(plan.listFile);
    } catch (const std::exception&) {
        return;
    }
    if (!content) return;
    const std::vector<int> lines = SampleRowLines(content->bytes);
    // The file may have changed since the list was parsed. Rows are paired by index, so with
    // unequal counts the numbers would land on the wrong samples or outside the vector.
    if (lines.size() != plan.samples.size()) return;
    for (size_t i = 0; i < lines.size(); ++i) plan.samples[i].line = lines[i];
}

}  // namespace

std::vector<int> SampleRowLines(const std::string& text) {
    // Before the header every line is a setting (it holds "="); the header is the first that
    // does not. Rows follow it, one a line.
    std::vector<int> rows;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    bool header = false;
    while (std::getline(in, raw)) {
        // Counted before blanks and comments are skipped, so the number is the one an editor
        // shows. The lines "a=1", "", "No,Ref", "# x", "1,A" yield {5}.
        ++lineNo;
        const std::string line = Trimmed(raw);
        if (line.empty() || line[0] == '#') continue;
        if (!header) {
            // Tested only until the header is found, so a later row may itself contain "=".
            header = line.find('=') == std::string::npos;
            continue;
        }
        rows.push_back(lineNo);
    }
    return rows;
}

std::string RowPlace(const BatchPlan& plan, const BatchSample& sample) {
    return Named(plan.listFile) + (sample.line > 0 ? ":" + std::to_string(sample.line) : std::string()) +
           ": sample " + std::to_string(sample.entry.number);
}

BatchPlan LoadBatchPlan(const std::filesystem::path& listFile, int fromSample) {
    BatchPlan plan;
    plan.listFile = listFile;
    try {
        plan.list = SampleList::Load(listFile);
    } catch (const SampleListError& e) {
        throw BatchError(e.what());
    }
    // Also guards the --from message below, which calls front() and back() on the samples.
    if (plan.list.m_samples.empty()) throw BatchError(Named(listFile) + ": the sample list has no samples");

    // A bare file name has an empty parent path; "." stands in for it.
    const std::filesystem::path folder = listFile.has_parent_path() ? listFile.parent_path() : ".";
    std::map<std::string, COstrelMethod> loaded;  // each method file checked once
    for (const SampleEntry& entry : plan.list.m_samples) {
        BatchSample sample;
        sample.entry = entry;
        std::filesystem::path method = entry.method;
        if (method.is_relative()) method = folder / method;
        sample.methodFile = AddMethodFileExtension("Ostrel", method.string());
        // The key is the resolved file, not the name in the list, so entries that resolve to the
        // same string share one load.
        auto found = loaded.find(sample.methodFile);
        if (found == loaded.end()) {
            COstrelMethod m;
            if (!m.LoadFromFile(sample.methodFile)) {
                std::string why =
                    m.GetLoadError().empty() ? sample.methodFile + ": cannot be read" : m.GetLoadError();
                throw BatchError(Named(listFile) + ": sample " + std::to_string(entry.number) +
                                 ": method \"" + entry.method + "\": " + why);
            }
            found = loaded.emplace(sample.methodFile, m).first;
        }
        const COstrelMethod& m = found->second;
        const std::string where = Named(listFile) + ": sample " + std::to_string(entry.number) +
                                  ": method \"" + entry.method + "\": ";
        if (m.GetTaskCount() == 0)
            throw BatchError(
                where + "it has no autosampler tasks (\"Unable to run method that contains no tasks.\")");
        // Written as a negated comparison so that a NaN is refused too, which `<= 0` would let
        // through.
        if (!(m.GetRunLength() > 0))
            throw BatchError(where + "its stop time is 0: there would be nothing to acquire");
        sample.runLength = m.GetRunLength();
        plan.samples.push_back(sample);
    }
    NumberRows(plan);

    // Matches the sample's number, not its position: with samples 3, 4 and 7, fromSample 7 gives
    // firstIndex 2. Earlier samples stay in the plan, and their methods have been checked like the
    // others.
    if (fromSample != 0) {
        bool found = false;
        for (size_t i = 0; i < plan.samples.size(); ++i) {
            if (plan.samples[i].entry.number == fromSample) {
                plan.firstIndex = i;
                plan.fromSample = fromSample;
                found = true;
            }
        }
        if (!found)
            throw BatchError(Named(listFile) + ": --from " + std::to_string(fromSample) +
                             ": no such sample (the list runs from " +
                             std::to_string(plan.samples.front().entry.number) + " to " +
                             std::to_string(plan.samples.back().entry.number) + ")");
    }
    return plan;
}

}  // namespace ostrel
