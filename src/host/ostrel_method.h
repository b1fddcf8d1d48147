#pragma once
// Method files and the method object the controllers load and read. A method file is JSON
// (docs/method-format.md): pump initial conditions, gradient and event tables, pressure limits,
// mixer settings, the UV detector settings, the autosampler's values and task list, and the
// autosampler status record. Loading checks every field; a file that fails any check is not
// loaded at all and the error names the file, the field and what was wrong.
#include <string>

#include "host/method_status.h"
#include "host/method_tables.h"
#include "host/method_tasks.h"
#include "platform/file.h"
#include "platform/object.h"

namespace ostrel {

class CArchiveS;
class CGenericExpRecord;

// An object that loads (and stores) itself through an open file.
class OOASObject : public CObject {
  public:
    enum ArchiveMode : unsigned { store = 0, load = 1 };

    // Load: a result greater than 0 when the object loaded. Store: 1 when written.
    virtual int Archive(CFile& file, unsigned mode) = 0;
    int Archive(CArchiveS& archive);
};

// Pump positions of the per-pump pages, in PumpIndex order.
constexpr int kMethodPumpPositions = 4;

// Page 1: initial conditions, and per pump position the solvent settings.
struct MethodInitialPage {
    float initialFlow = 0.0f;  // ml/min
    float stopTime = 0.0f;     // min
    float initialPercent[kMethodPumpPositions] = {100.0f, 0.0f, 0.0f, 0.0f};
    int refillTime[kMethodPumpPositions] = {100, 100, 100, 100};  // ms
    int compressibility[kMethodPumpPositions] = {46, 46, 46, 46};
    float headInletPressure[kMethodPumpPositions] = {0.0f, 0.0f, 0.0f, 0.0f};  // bar
    bool operator==(const MethodInitialPage&) const = default;
};

// Page 4: pressure limits.
struct MethodPressurePage {
    int lowerLimit = 0;    // bar
    int upperLimit = 100;  // bar
    int monitoring = 0;
    bool operator==(const MethodPressurePage&) const = default;
};

// Page 5: per pump position, the mixer of a multi-head pump.
struct MethodMixerPage {
    int usingMixer[kMethodPumpPositions] = {0, 0, 0, 0};
    float mixerVolume[kMethodPumpPositions] = {0.0f, 0.0f, 0.0f, 0.0f};  // ml
    int lowPressureMixing[kMethodPumpPositions] = {0, 0, 0, 0};
    bool operator==(const MethodMixerPage&) const = default;
};

// The UV detector page: sent as "P0=", "P1=" and "P3=".
struct MethodUVPage {
    int wavelength = 190;  // nm
    float p1 = 0.001f;
    float p3 = 4.0f;
    bool operator==(const MethodUVPage&) const = default;
};

// The sampler values the engine and its sequences read.
struct MethodSamplerValues {
    float injectionVolume = 0.0f;  // µl; set per sample by the start
    std::string vialReference;     // set per sample by the start
    int syringeSize1 = 500;        // µl: a size the L61 and the L62 family both take
    int syringeSize2 = 500;        // µl
    float aspirateFlow = 1.0f;     // ml/min, drawing from the reservoir
    float primeDispenseFlow = 5.0f;
    int partialLoopExtra1 = 0;  // µl
    int partialLoopExtra2 = 0;
    int airGap1 = 0;  // µl
    int airGap2 = 0;
    float airGapFlow = 1.0f;  // ml/min
    int useLeftRinse = 1;     // rinse station settings passed to MoveToRinse
    int useRightRinse = 0;
    bool operator==(const MethodSamplerValues&) const = default;
};

// The configuration part: inject-ahead time file and timed series.
struct MethodConfiguration {
    float timeFileLength = 0.0f;
    float timeFileDelay = 0.0f;
    float injectionInterval = 0.0f;  // seconds
    bool operator==(const MethodConfiguration&) const = default;
};

class COstrelMethod : public OOASObject {
  public:
    static constexpr const char* kFormatName = "ostrel-method";
    static constexpr int kFormatVersion = 1;

    COstrelMethod() = default;
    COstrelMethod(const COstrelMethod&) = default;
    COstrelMethod& operator=(const COstrelMethod&) = default;
    ~COstrelMethod() override = default;

    // Load mode: reads and checks the whole file; 1 on success, 0 on failure (this object is then
    // unchanged and GetLoadError()/GetLastError() say why). Store mode: writes the method as JSON.
    int Archive(CFile& file, unsigned mode) override;
    using OOASObject::Archive;
    // Opens path for reading (share-deny-write) and loads it; 0 when it cannot be opened.
    int LoadFromFile(const std::string& path);
    // Loads from JSON text; sourceName stands for the file in error texts.
    int LoadFromText(const std::string& text, const std::string& sourceName);
    std::string ToJsonText() const;
    // Why the last load of this object failed (empty after a success).
    const std::string& GetLoadError() const { return m_loadError; }
    // Why the last failed load in this process failed (kept until the next failure).
    static std::string GetLastError();

    // Minutes: the stop time.
    double GetRunLength() const { return m_initial.stopTime; }
    // Writes one report section: "PUMP", "AUTOSAMPLER" or "UV". 0 for another name or no record.
    int Print(CGenericExpRecord* record, const std::string& section) const;

    // Page 1.
    float GetInitialFlow() const { return m_initial.initialFlow; }
    float GetStopTime() const { return m_initial.stopTime; }
    float GetInitialPercent(int pump) const;
    int GetRefillTime(int pump) const;
    int GetCompressibility(int pump) const;
    float GetHeadInletPressure(int pump) const;
    // Pages 2 and 3 (copies).
    CGradientTable GetGradientTable() const { return m_gradient; }
    CEventTable GetEventTable() const { return m_events; }
    // Page 4.
    int GetLowerPressureLimit() const { return m_pressure.lowerLimit; }
    int GetUpperPressureLimit() const { return m_pressure.upperLimit; }
    int GetPressureMonitoring() const { return m_pressure.monitoring; }
    // Page 5, by PumpIndex (0 = A .. 3 = D); 0 outside.
    int GetUsingMixer(int pump) const;
    float GetMixerVol(int pump) const;
    int GetLowPress(int pump) const;
    // UV page.
    int GetUVWavelength() const { return m_uv.wavelength; }
    float GetUVSettingP1() const { return m_uv.p1; }
    float GetUVSettingP3() const { return m_uv.p3; }
    // Sampler values.
    float GetInjectionVolume() const { return m_sampler.injectionVolume; }
    void SetInjectionVolume(float microlitres) { m_sampler.injectionVolume = microlitres; }
    const std::string& GetVialReference() const { return m_sampler.vialReference; }
    void SetVialReference(const std::string& reference) { m_sampler.vialReference = reference; }
    int GetSyringeSize1() const { return m_sampler.syringeSize1; }
    int GetSyringeSize2() const { return m_sampler.syringeSize2; }
    float GetAspirateFlow() const { return m_sampler.aspirateFlow; }
    float GetPrimeDispenseFlow() const { return m_sampler.primeDispenseFlow; }
    int GetPartialLoopExtra1() const { return m_sampler.partialLoopExtra1; }
    int GetPartialLoopExtra2() const { return m_sampler.partialLoopExtra2; }
    int GetAirGap1() const { return m_sampler.airGap1; }
    int GetAirGap2() const { return m_sampler.airGap2; }
    float GetAirGapFlow() const { return m_sampler.airGapFlow; }
    int GetUseLeftRinse() const { return m_sampler.useLeftRinse; }
    int GetUseRightRinse() const { return m_sampler.useRightRinse; }
    // Configuration part.
    float GetTimeFileLength() const { return m_config.timeFileLength; }
    float GetTimeFileDelay() const { return m_config.timeFileDelay; }
    float GetInjectionInterval() const { return m_config.injectionInterval; }
    // Status record and task list (by reference: the engine writes the one and walks the other).
    COstrelStatus& GetStatus() { return m_status; }
    const COstrelStatus& GetStatus() const { return m_status; }
    CTaskList& GetTaskList() { return m_tasks; }
    const CTaskList& GetTaskList() const { return m_tasks; }
    int GetTaskCount() const { return m_tasks.GetCount(); }
    CSingleTask* TaskEntry(int index) { return m_tasks.TaskEntry(index); }
    const CSingleTask* TaskEntry(int index) const { return m_tasks.TaskEntry(index); }

    // The parts, read and written directly (by the loader, tests and method-building code).
    std::string m_description;
    MethodInitialPage m_initial;
    CGradientTable m_gradient;
    CEventTable m_events;
    MethodPressurePage m_pressure;
    MethodMixerPage m_mixer;
    MethodUVPage m_uv;
    MethodSamplerValues m_sampler;
    MethodConfiguration m_config;
    COstrelStatus m_status;
    CTaskList m_tasks;

  private:
    int Fail(const std::string& error);
    std::string m_loadError;
};

}  // namespace ostrel
