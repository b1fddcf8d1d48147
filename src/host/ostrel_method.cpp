/*
 * Loads, stores and reports a method. Loading runs one way: LoadFromFile opens the file, Archive
 * reads it whole into memory, and LoadFromText parses that text into a scratch method, which is
 * copied over this one only when parsing succeeded. Failures along this path end in Fail, which
 * records the reason both in the object and in a string shared by the whole process. Print and the
 * per-pump getters only read the pages and tables.
 */
#include "host/ostrel_method.h"

#include <mutex>

#include "host/exp_record.h"
#include "host/method_json.h"
#include "host/security_access.h"
#include "platform/format.h"
#include "platform/trace_sink.h"

namespace ostrel {

namespace {
// A method file is a few kilobytes; anything this large is not one.
constexpr size_t kMaxMethodFileSize = 16u * 1024u * 1024u;

// Guards g_lastError, which all method objects share. GetLastError hands out a copy made under the
// lock, so the caller's text cannot change when another thread fails a load.
std::mutex g_lastErrorMutex;
std::string g_lastError;

bool ValidPump(int pump) {
    return pump >= 0 && pump < kMethodPumpPositions;
}

const char* OnOff(int value) {
    return value != 0 ? "On" : "Off";
}
}  // namespace

// An archive without a file gives 0 and records no error text. Otherwise the archive's own
// direction selects load or store, and the virtual Archive does the work.
int OOASObject::Archive(CArchiveS& archive) {
    if (archive.GetFile() == nullptr) return 0;
    return Archive(*archive.GetFile(), archive.IsLoading() ? load : store);
}

std::string COstrelMethod::GetLastError() {
    std::lock_guard<std::mutex> lock(g_lastErrorMutex);
    return g_lastError;
}

// Returns 0 in every case, so callers can report and leave in one statement. Only m_loadError
// changes in the object; its pages stay as they were. The inner block releases the mutex before
// the trace call, so other threads do not wait on trace output.
int COstrelMethod::Fail(const std::string& error) {
    m_loadError = error;
    {
        std::lock_guard<std::mutex> lock(g_lastErrorMutex);
        g_lastError = error;
    }
    platform::PlatformTrace("Error : method not loaded: " + error + "\n");
    return 0;
}

int COstrelMethod::LoadFromText(const std::string& text, const std::string& sourceName) {
    COstrelMethod loaded;
    try {
        ParseMethodJson(text, sourceName, loaded);
    } catch (const MethodFormatError& e) {
        return Fail(e.what());
    }
    // Only a fully checked method replaces the current content.
    *this = loaded;
    // Only the object's own text is cleared; g_lastError still holds the last failure in the
    // process, even after this success.
    m_loadError.clear();
    return 1;
}

int COstrelMethod::Archive(CFile& file, unsigned mode) {
    // Taken up front because the read, write, size and parse errors all name the file.
    const std::string name = file.GetFilePath();
    // Any mode value other than store is handled as a load.
    if (mode == store) {
        std::string text = ToJsonText();
        try {
            file.Write(text.data(), text.size());
        } catch (const CFileException& e) {
            return Fail(name + ": cannot be written: " + e.What());
        }
        return 1;
    }
    std::string text;
    try {
        char buffer[4096];
        for (;;) {
            size_t n = file.Read(buffer, sizeof buffer);
            if (n == 0) break;
            text.append(buffer, n);
            // Checked after each chunk, so the text grows at most one buffer (4096 bytes) past the
            // limit before the load is given up. A file of exactly 16777216 bytes still passes.
            if (text.size() > kMaxMethodFileSize)
                return Fail(name + ": larger than " + std::to_string(kMaxMethodFileSize) +
                            " bytes, not a method file");
        }
    } catch (const CFileException& e) {
        return Fail(name + ": cannot be read: " + e.What());
    }
    return LoadFromText(text, name);
}

int COstrelMethod::LoadFromFile(const std::string& path) {
    CFileS file;
    CFileException error;
    if (!file.Open(path, CFile::modeRead | CFile::shareDenyWrite, &error)) {
        if (error.m_cause == CFileException::invalidFile) return Fail(path + ": is not a regular file");
        return Fail(path + ": cannot be opened: " + error.What());
    }
    // Archive has already recorded the reason for any failure, so its result is passed on
    // unchanged once the file is closed.
    int result = Archive(file, load);
    file.Close();
    return result;
}

std::string COstrelMethod::ToJsonText() const {
    return MethodToJson(*this).dump(2) + "\n";
}

// An index outside 0 to 3 reads as zero instead of reaching past the page's array; the other
// per-pump getters below keep the same rule.
float COstrelMethod::GetInitialPercent(int pump) const {
    return ValidPump(pump) ? m_initial.initialPercent[pump] : 0.0f;
}
int COstrelMethod::GetRefillTime(int pump) const {
    return ValidPump(pump) ? m_initial.refillTime[pump] : 0;
}
int COstrelMethod::GetCompressibility(int pump) const {
    return ValidPump(pump) ? m_initial.compressibility[pump] : 0;
}
float COstrelMethod::GetHeadInletPressure(int pump) const {
    return ValidPump(pump) ? m_initial.headInletPressure[pump] : 0.0f;
}
int COstrelMethod::GetUsingMixer(int pump) const {
    return ValidPump(pump) ? m_mixer.usingMixer[pump] : 0;
}
float COstrelMethod::GetMixerVol(int pump) const {
    return ValidPump(pump) ? m_mixer.mixerVolume[pump] : 0.0f;
}
int COstrelMethod::GetLowPress(int pump) const {
    return ValidPump(pump) ? m_mixer.lowPressureMixing[pump] : 0;
}

// The report keeps the "Name   -   value" layout of the other instrument sections.
int COstrelMethod::Print(CGenericExpRecord* record, const std::string& section) const {
    if (record == nullptr) return 0;
    auto line = [record](const std::string& text) { record->WriteText(text); };
    auto d = [](float v) { return static_cast<double>(v); };
    const char* pumps = "ABCD";

    // Section names are matched exactly, case included. Each branch returns 1 after its last line,
    // and an unknown name falls through to the 0 at the end.
    if (section == "PUMP") {
        line("\nOstrel Pump Method Parameters\n\n");
        line(Format("Initial Flow (ml/min)   -   %.3f\n", d(m_initial.initialFlow)));
        line(Format("Stop Time (min)   -   %.2f\n", d(m_initial.stopTime)));
        line(Format("Initial Composition (%%)   -   A %.1f  B %.1f  C %.1f  D %.1f\n",
                    d(m_initial.initialPercent[0]), d(m_initial.initialPercent[1]),
                    d(m_initial.initialPercent[2]), d(m_initial.initialPercent[3])));
        // The index selects both the letter and the array elements, so i = 2 prints pump C with
        // the third entry of each setting.
        for (int i = 0; i < kMethodPumpPositions; ++i) {
            line(
                Format("Pump %c   -   Refill Time (ms) %d, Compressibility %d, Inlet Pressure "
                       "(bar) %.1f, Mixer %s, Mixer Volume (ml) %.2f, Low Pressure Mixing %s\n",
                       pumps[i], m_initial.refillTime[i], m_initial.compressibility[i],
                       d(m_initial.headInletPressure[i]), OnOff(m_mixer.usingMixer[i]),
                       d(m_mixer.mixerVolume[i]), OnOff(m_mixer.lowPressureMixing[i])));
        }
        line(Format("Pressure Monitoring   -   %s\n", OnOff(m_pressure.monitoring)));
        line(Format("Pressure Limits (bar)   -   %d to %d\n", m_pressure.lowerLimit, m_pressure.upperLimit));
        line("\nGradient Table\n");
        if (m_gradient.GetCount() == 0)
            line("  (no gradient points: initial conditions hold)\n");
        else
            line("  Time (min)  Flow (ml/min)      %A      %B      %C      %D\n");
        for (int i = 0; i < m_gradient.GetCount(); ++i) {
            CGradient g;
            m_gradient.GetTableEntry(i, g);
            line(Format("  %10.2f  %13.3f  %6.1f  %6.1f  %6.1f  %6.1f\n", d(g.m_time), d(g.m_flow),
                        d(g.m_percent[0]), d(g.m_percent[1]), d(g.m_percent[2]), d(g.m_percent[3])));
        }
        line("\nEvent Table\n");
        if (m_events.GetCount() == 0)
            line("  (no events)\n");
        else
            line("  Time (min)  Output  Action\n");
        // Indexed by the numeric value of Action(), so the order of these names must follow it: 0
        // Close, 1 Open, 2 Pulse.
        static const char* actions[] = {"Close", "Open", "Pulse"};
        for (int i = 0; i < m_events.GetCount(); ++i) {
            CExternalEvent e;
            m_events.GetTableEntry(i, e);
            int a = static_cast<int>(e.Action());
            // Outputs are numbered from 0 in the table and from 1 in the report, so event 0 prints
            // as output 1. An action outside 0 to 2 prints a question mark instead of indexing
            // past the names.
            line(Format("  %10.2f  %6d  %s\n", d(e.Time()), static_cast<int>(e.Event()) + 1,
                        (a >= 0 && a <= 2) ? actions[a] : "?"));
        }
        return 1;
    }
    if (section == "AUTOSAMPLER") {
        const auto& v = m_sampler;
        line("\nOstrel Autosampler Method Parameters\n\n");
        line(Format("Syringe Size 1 (ul)   -   %d\n", v.syringeSize1));
        line(Format("Syringe Size 2 (ul)   -   %d\n", v.syringeSize2));
        line(Format("Aspirate Flow (ml/min)   -   %.3f\n", d(v.aspirateFlow)));
        line(Format("Prime Dispense Flow (ml/min)   -   %.3f\n", d(v.primeDispenseFlow)));
        line(Format("Partial Loop Extra Volume (ul)   -   %d / %d\n", v.partialLoopExtra1,
                    v.partialLoopExtra2));
        line(Format("Air Gap (ul)   -   %d / %d\n", v.airGap1, v.airGap2));
        line(Format("Air Gap Flow (ml/min)   -   %.3f\n", d(v.airGapFlow)));
        line(Format("Rinse Stations   -   Left %s, Right %s\n", OnOff(v.useLeftRinse),
                    OnOff(v.useRightRinse)));
        line(Format("\nTask List (%d tasks)\n", m_tasks.GetCount()));
        for (int i = 0; i < m_tasks.GetCount(); ++i) {
            // The loop bound keeps i below GetCount, the condition this dereference of TaskEntry's
            // pointer relies on.
            const CSingleTask& t = *m_tasks.TaskEntry(i);
            line(Format("  %2d  %s\n", i + 1, DescribeTask(t).c_str()));
        }
        return 1;
    }
    if (section == "UV") {
        line("\nOstrel UV Detector Method Parameters\n\n");
        line(Format("Wavelength (nm)   -   %d\n", m_uv.wavelength));
        // Three decimals are needed here: the default of 0.001 would print as 0.00 with two.
        line(Format("P1   -   %1.3f\n", d(m_uv.p1)));
        line(Format("P3   -   %.1f\n", d(m_uv.p3)));
        return 1;
    }
    return 0;
}

}  // namespace ostrel
