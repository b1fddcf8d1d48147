// The inject-ahead run of the sampler engine and its time file.
#include "autosampler/ostrel_auto_sampler.h"
#include "host/exceptions.h"

namespace ostrel {

// Not built yet: the run records an unspecified failure and ends as a failed run.
int COstrelAutoSampler::RunInjectAhead(COstrelAutoSampler* engine) {
    engine->SetError(CCommException::kUnspecified, 0);
    engine->FinishInjectAhead();
    return kRunFailed;
}

int COstrelAutoSampler::LoadSampleMethod(int) {
    return 0;
}

void COstrelAutoSampler::FinishInjectAhead() {
    FinishRun();
    m_stopInjectAhead = 1;
    AutoSamplerValues().injectAheadThread = nullptr;
}

int COstrelAutoSampler::InjectAhead(COstrelMethod&, int, int) {
    SetError(CCommException::kUnspecified, 0);
    return 0;
}

int COstrelAutoSampler::RunValveThread(COstrelAutoSampler* engine) {
    engine->SetError(CCommException::kUnspecified, 0);
    AutoSamplerValues().injectAheadThread = nullptr;
    return kRunFailed;
}

int COstrelAutoSampler::ValveInjectSingle() {
    return 0;
}
int COstrelAutoSampler::ValveInjectColumn() {
    return 0;
}
int COstrelAutoSampler::ValveColumnCycle() {
    return 0;
}
int COstrelAutoSampler::ValveTimedSeries() {
    return 0;
}
int COstrelAutoSampler::ValveInjectMulti() {
    return 0;
}
int COstrelAutoSampler::CreateTimeFile(int) {
    return 0;
}

CTimeFile::~CTimeFile() = default;

int CTimeFile::OpenTimeFile(const std::string&, int) {
    return 0;
}

void CTimeFile::Close() {
    CFile::Close();
    m_open = 0;
}

int CTimeFile::WriteHeader(float, float) {
    return 0;
}

int CTimeFile::WriteEntry(int, const std::string&, float, const std::string&) {
    return 0;
}

std::string CTimeFile::SampleLocation(int sampleNumber) {
    return std::to_string(sampleNumber);
}

std::string CTimeFile::BatchRawFilePath() {
    return {};
}

}  // namespace ostrel
