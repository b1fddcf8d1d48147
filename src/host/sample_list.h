#pragma once
// The host's sample list and acquisition state.
//
// A sample list is a text file (CSV, documented in docs/sample-list.md): optional run settings
// ("Name=Value" lines), then the header
//     Sample,Data File,Inlet Method,Plate Reference,Injection Volume
// and one row per sample. Sample numbers follow each other without gaps (first >= 1) and lie in
// the vial range (SetVialRange). A malformed file is refused with SampleListError naming the file
// and the line.
//
// The acquisition state is the list the host is running plus the current sample (the next to be
// injected) and the sample being acquired. ostrel loads it from a file and advances it; engine
// threads read it through the free functions below, so every access is locked.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace ostrel {

class SampleListError : public Error {
  public:
    SampleListError(std::string file, int line, const std::string& what);
    const std::string& File() const { return m_file; }
    // 0 when the error concerns the whole file.
    int Line() const { return m_line; }

  private:
    std::string m_file;
    int m_line;
};

struct SampleEntry {
    int number = 0;
    std::string dataFile;        // raw data file (a Windows path such as C:\Data\Proj\S001)
    std::string method;          // inlet method name (the method file without its extension)
    std::string plateReference;  // such as "1,1:A1" or an absolute vial number
    double injectionVolume = 0;  // microlitres
    bool operator==(const SampleEntry&) const = default;
};

// Yes/no switches and counts of the run.
struct RunSettings {
    bool injectAhead = false;         // "Inject Ahead"
    bool multiInjectSampler = false;  // "Multi Inject Sampler"
    bool allToOne = false;            // "All To One"
    int simultaneousSamples = 1;      // "Simultaneous Samples", 1 to 96
    bool operator==(const RunSettings&) const = default;
};

class SampleList {
  public:
    static constexpr const char* kHeader = "Sample,Data File,Inlet Method,Plate Reference,Injection Volume";

    // Reads and checks a file; throws SampleListError.
    static SampleList Load(const std::filesystem::path& file);
    // Parses text; fileName only names the source in errors.
    static SampleList Parse(const std::string& text, const std::string& fileName);
    // Checks every entry and setting as Parse does (line numbers are then row indexes + 1).
    void Validate(const std::string& fileName) const;

    std::string ToText() const;
    // Writes atomically (temporary file, rename); throws SampleListError when it cannot.
    void Save(const std::filesystem::path& file) const;

    std::vector<SampleEntry> m_samples;
    RunSettings m_settings;
};

// The acquisition line of one sample, in the layout the well loader and the inject-ahead run
// parse: <number> "<data file>" "<method>" <plate reference> <volume> (blank separated, ending
// with a blank).
std::string FormatAcquisitionLine(const SampleEntry& sample);

class AcquisitionState {
  public:
    // The state of this process.
    static AcquisitionState& Instance();

    // Replaces the list; current and acquired sample become the first sample (0 when empty).
    // batchFile names the list's file for the current-sample description ("Batch File Name").
    // Throws SampleListError for a list the run could not carry out: an inject-ahead list on a
    // multi-inject sampler configured for the timed series ("Injection Mode" 2) must start at 1.
    void Load(const SampleList& list, const std::string& batchFile = {});
    // Loads a sample-list file (throws SampleListError and then leaves the state unchanged).
    void LoadFile(const std::filesystem::path& file);
    // No list: every number reads 0, every line lookup fails.
    void Clear();

    int FirstSample() const;
    int LastSample() const;
    int CurrentSample() const;
    int AcquisitionSample() const;
    int TotalSamples() const;
    RunSettings Settings() const;
    void SetSettings(const RunSettings& settings);
    std::string BatchFile() const;

    // False (nothing changed) when n is not a sample of the list.
    bool SetCurrentSample(int n);
    bool SetAcquisitionSample(int n);
    // The host's step to the next sample: current and acquired sample move to the one after the
    // current sample. False at the end of the list (nothing changed).
    bool Advance();

    std::optional<SampleEntry> Sample(int n) const;
    std::optional<std::string> AcquisitionLine(int n) const;

  private:
    AcquisitionState() = default;
    const SampleEntry* Find(int n) const;  // m_mutex held

    mutable std::mutex m_mutex;
    SampleList m_list;
    std::string m_batchFile;
    int m_current = 0;
    int m_acquired = 0;
};

// Where WriteCurrentSampleDescription puts the description file by default.
inline constexpr const char* kSampleDescriptionFile = "C:\\TEMP\\CURSAMP.TXT";
// Writes the description file of the current sample (section "Sample": "Data File Name",
// "Sample Number", "Inlet Method", "Plate Reference", "Injection Volume"; section "Batch":
// "Batch File Name" with backslashes) and makes GetCurSampTxtName report it. Non-zero on success;
// 0 when there is no current sample or the file cannot be written.
int WriteCurrentSampleDescription(const std::string& windowsPath = kSampleDescriptionFile);

// ---- the inlet utilities' view of the state ----
int GetFirstSample();
int GetLastSample();
int GetCurrentSample();
int GetAcquisitionSampleNumber();
int GetTotalSamplesFromAcqFile();
int GetTotalSimultaneousSamples();
// The configured "Injection Mode" (Ostrel AutoSampler\Configuration): absent 0; 0 or 1 as stored;
// any other value 2 (the timed series, as the valve thread reads it).
int InjectionMode();
int IsInjectAhead();
int MultiInjectSampler();
int AllToOne();
// Fills line with the acquisition line of sample n; non-zero on success, 0 (line emptied) when n
// is not in the list.
int GetAcqString(std::string& line, int n);

}  // namespace ostrel
