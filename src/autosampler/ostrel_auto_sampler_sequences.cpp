// The sampler engine's injection, rinse and dilutor service sequences.
#include "autosampler/ostrel_auto_sampler.h"

namespace ostrel {

int COstrelAutoSampler::InjectSample(COstrelMethod&, int, int) {
    return 0;
}
int COstrelAutoSampler::RinseNeedle(COstrelMethod&, int, int) {
    return 0;
}
int COstrelAutoSampler::NmrInjection(COstrelMethod&, int) {
    return 0;
}
int COstrelAutoSampler::NmrPostRun(COstrelMethod&, int) {
    return 0;
}
int COstrelAutoSampler::PumpRinse(int, int, int, COstrelMethod&, const CSingleTask&) {
    return 0;
}
int COstrelAutoSampler::PrimeDilutor(COstrelMethod&) {
    return 0;
}
int COstrelAutoSampler::InstallSyringe(COstrelMethod&) {
    return 0;
}
int COstrelAutoSampler::WriteProductFile(COstrelMethod&, const CSingleTask&) {
    return 0;
}

}  // namespace ostrel
