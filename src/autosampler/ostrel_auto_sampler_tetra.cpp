// The four-probe batch injection of the sampler engine.
#include "autosampler/ostrel_auto_sampler.h"
#include "host/exceptions.h"

namespace ostrel {

// Not built yet: each step records an unspecified failure so that a run using it ends with an
// error instead of pretending to have injected.
int COstrelAutoSampler::InjectBatchTetra(COstrelMethod&, int, int) {
    SetError(CCommException::kUnspecified, 0);
    return 0;
}

int COstrelAutoSampler::AspirateGroup(int, int, int, COstrelMethod&, const CSingleTask&) {
    SetError(CCommException::kUnspecified, 0);
    return 0;
}

int COstrelAutoSampler::InjectGroup(int, int, int, int, COstrelMethod&, const CSingleTask&, int) {
    SetError(CCommException::kUnspecified, 0);
    return 0;
}

int COstrelAutoSampler::RinseBetweenGroups(int, COstrelMethod&, int) {
    SetError(CCommException::kUnspecified, 0);
    return 0;
}

int COstrelAutoSampler::FlushProbes(int, COstrelMethod&, const CSingleTask&) {
    SetError(CCommException::kUnspecified, 0);
    return 0;
}

int COstrelAutoSampler::SelectProbes(int) {
    SetError(CCommException::kUnspecified, 0);
    return 0;
}

int COstrelAutoSampler::NextProbeBoth() {
    SetError(CCommException::kUnspecified, 0);
    return 0;
}

}  // namespace ostrel
