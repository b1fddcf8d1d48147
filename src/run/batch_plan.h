#pragma once
// What a batch will run, checked before any instrument moves: the sample list, each sample's
// method resolved to its file and loaded, the sample to start at. A list the batch cannot run as
// given is refused with BatchError naming the file, the sample and what is wrong.
//
// Errors: the run layer's own error is BatchError (an Error of platform/error.h), thrown only
// before a batch starts; once it runs, an instrument failure (the system's CException family,
// caught from the controllers) is the BatchResult, never an exception.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "host/sample_list.h"
#include "platform/error.h"

namespace ostrel {

class BatchError : public Error {
  public:
    using Error::Error;
};

struct BatchSample {
    SampleEntry entry;
    std::string methodFile;  // the method file, extension included
    double runLength = 0;    // minutes: how long the mass spectrometer acquires after the injection
    int line = 0;            // the sample's line in the list file (0 when not known)
};

struct BatchPlan {
    std::filesystem::path listFile;
    SampleList list;
    std::vector<BatchSample> samples;  // every sample of the list, in order
    size_t firstIndex = 0;             // where the run starts (--from)
    int fromSample = 0;                // the sample --from named; 0 when it was not given

    const BatchSample* Find(int number) const;
};

// Loads and checks the list and every method it names. A relative method name is taken relative to
// the list's folder. fromSample 0 starts at the first sample. Throws BatchError (a SampleListError
// is turned into one).
BatchPlan LoadBatchPlan(const std::filesystem::path& listFile, int fromSample = 0);

// The line of each sample row of a sample-list text, in order: the lines after the header that
// are neither blank nor a comment (a row never spans lines).
std::vector<int> SampleRowLines(const std::string& text);

// "list.csv:7: sample 5" (the line left out when not known): where a row's fault is.
std::string RowPlace(const BatchPlan& plan, const BatchSample& sample);

}  // namespace ostrel
