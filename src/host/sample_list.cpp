/*
 * Reads a sample list from text (settings lines, then a header, then one CSV record per sample),
 * checks it, writes it back, and holds the loaded list as the process-wide acquisition state.
 * Parse and Validate share the same entry, settings and sequence checks, so a list built in memory
 * meets the same rules as one read from disk, and a broken rule throws SampleListError.
 * AcquisitionState::Load validates before it replaces the shared list, batch name and sample
 * counters, which are guarded by one mutex. The free functions at the end read that single
 * instance and answer with plain integers or text. Until a list is loaded, the sample numbers they
 * report are 0.
 */
#include "host/sample_list.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "host/host_status.h"
#include "host/inlet_utilities.h"
#include "platform/atomic_file.h"
#include "platform/format.h"
#include "platform/registry_keys.h"

namespace ostrel {
namespace {

constexpr size_t kMaxReference = 19;  // longer references do not fit the callers' buffers
constexpr int kMaxSimultaneous = 96;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes of 0x80 and above.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Strips blanks, tabs and carriage returns from both ends but not line feeds; text made only of
// these gives an empty string.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Tab counts as a control character here. Bytes of 0x80 and above pass, so UTF-8 names are not
// refused by this test.
bool HasControl(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

// Where the first byte that is no part of a UTF-8 character is (npos when the text is UTF-8):
// names and paths go into the batch's log, report and JSON lines, which carry UTF-8 only.
size_t NotUtf8At(const std::string& s) {
    // The lead byte gives the number of continuation bytes n and the top bits of the code point;
    // each continuation byte adds six bits. For 0xC3 0xA9, n is 1 and cp starts at 3, then becomes
    // (3 << 6) | 0x29 = 0xE9. Lead bytes 0xC0 and 0xC1 could only begin overlong forms, and 0xF5
    // upwards would pass U+10FFFF, so they fall through to the refusal.
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return i;
        }
        for (size_t k = 1; k <= n; ++k) {
            // A character cut off by the end of the text is reported at its lead byte, as is one
            // with a bad continuation byte, so the caller's message points to where the character
            // starts.
            if (i + k >= s.size()) return i;
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return i;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += n + 1;
    }
    return std::string::npos;
}

// "the data file name holds a byte that is not UTF-8 (0xFF at byte 5)" for such a text.
void CheckUtf8(const std::string& s, const char* what, const std::string& file, int line) {
    // The position counts from 0 here and is reported from 1, hence the at + 1 in the message.
    const size_t at = NotUtf8At(s);
    if (at == std::string::npos) return;
    throw SampleListError(file, line,
                          Format("%s holds a byte that is not UTF-8 (0x%02X at byte %zu)", what,
                                 static_cast<unsigned>(static_cast<unsigned char>(s[at])), at + 1));
}

// Compares whole path components, split at either slash, so "a..b" passes while "x/../y" and
// "x\..\y" do not. Each component is trimmed first, so ".. " with blanks around the dots is caught
// too.
bool HasDotDot(const std::string& s) {
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find_first_of("/\\", start);
        if (end == std::string::npos) end = s.size();
        if (Trim(s.substr(start, end - start)) == "..") return true;
        start = end + 1;
    }
    return false;
}

// One CSV record on one line: fields separated by commas, a field may be enclosed in double
// quotes ("" inside stands for one quote). Unquoted fields are trimmed.
std::vector<std::string> SplitCsv(const std::string& line, const std::string& file, int lineNo) {
    // Each pass reads one field and stops either at a comma or at the end of the line. A comma at
    // the very end still leads to one more pass, so "a," gives two fields, "a" and an empty one,
    // and an empty line gives a single empty field. Blanks inside quotes are kept.
    std::vector<std::string> fields;
    size_t i = 0;
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::string field;
        if (i < line.size() && line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '"') {
                    // A doubled quote has to be tested before the closing quote, or the field
                    // would end at its first embedded quote: "a""b" in quotes reads as a"b.
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                field += line[i++];
            }
            if (!closed) throw SampleListError(file, lineNo, "a quoted field is not closed");
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
            if (i < line.size() && line[i] != ',')
                throw SampleListError(file, lineNo, "text after a closing quote");
        } else {
            size_t comma = line.find(',', i);
            size_t end = comma == std::string::npos ? line.size() : comma;
            field = Trim(line.substr(i, end - i));
            if (field.find('"') != std::string::npos)
                throw SampleListError(file, lineNo, "a double quote inside an unquoted field");
            i = end;
        }
        fields.push_back(field);
        if (i >= line.size()) break;
        ++i;  // the comma
    }
    return fields;
}

// Leaves out unchanged when the word is not recognised. The comma expressions assign the value and
// then return true for "understood", whatever the value is.
bool ParseBool(const std::string& text, bool& out) {
    std::string v = Lower(Trim(text));
    if (v == "1" || v == "yes" || v == "true" || v == "on") return out = true, true;
    if (v == "0" || v == "no" || v == "false" || v == "off") return out = false, true;
    return false;
}

// The whole trimmed text must be used up, so "12a" is refused, as are a leading '+' and a number
// too large for int. After a refusal out may still have been written ("12a" leaves 12), so callers
// must not use it.
bool ParseInt(const std::string& text, int& out) {
    std::string t = Trim(text);
    if (t.empty()) return false;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && p == t.data() + t.size();
}

// A plain decimal number (digits, an optional fraction and exponent, an optional sign): no
// hexadecimal floats, no inf or nan. -0 reads as 0.
bool ParseVolume(const std::string& text, double& out) {
    // from_chars does not accept a leading '+', so it is removed first. The character filter keeps
    // out "inf" and "nan", which from_chars would read, and a value beyond the range of double
    // such as 1e999 fails through ec. Negative numbers pass here and are refused later by
    // CheckEntry.
    std::string t = Trim(text);
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    if (t.empty() || t.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out, std::chars_format::general);
    if (ec != std::errc() || p != t.data() + t.size() || !std::isfinite(out)) return false;
    if (out == 0) out = 0;  // no negative zero
    return true;
}

// to_chars without a precision writes the shortest text that reads back as the same double,
// independent of the locale: 0.1 gives "0.1". This lets a saved list return the exact volumes when
// it is parsed again.
std::string FormatVolume(double v) {
    if (v == 0) v = 0;  // never "-0"
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) return Format("%g", v);
    return std::string(buf, p);
}

// The counterpart of SplitCsv: a field is quoted when it holds a comma or a quote, or when an
// outer blank would be lost to the trimming of unquoted fields. The text a,"b" is written as
// "a,""b""". An empty field stays empty without quotes.
std::string CsvField(const std::string& s) {
    bool quote =
        s.find_first_of(",\"") != std::string::npos || (!s.empty() && (s.front() == ' ' || s.back() == ' '));
    if (!quote) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The checks every entry passes, wherever it came from.
void CheckEntry(const SampleEntry& s, const std::string& file, int line) {
    // The checks run in order and the first one broken throws, so a caller sees one reason per
    // entry. An empty data file name is accepted, whereas the method and the plate reference must
    // hold text.
    int first = 0, last = 0;
    GetVialRange(first, last);
    if (s.number < first || s.number > last)
        throw SampleListError(
            file, line, Format("sample number %d is outside the vial range %d to %d", s.number, first, last));
    // FormatAcquisitionLine puts the names between double quotes without any escaping, so a quote
    // inside a name would end it early, and a line break would split the line.
    if (s.dataFile.find('"') != std::string::npos || HasControl(s.dataFile))
        throw SampleListError(file, line, "the data file name holds a double quote or a control character");
    if (HasDotDot(s.dataFile)) throw SampleListError(file, line, "the data file name has a \"..\" component");
    CheckUtf8(s.dataFile, "the data file name", file, line);
    if (Trim(s.method).empty()) throw SampleListError(file, line, "the inlet method is empty");
    if (s.method != Trim(s.method))
        throw SampleListError(file, line, "the inlet method begins or ends with a blank");
    if (s.method.find('"') != std::string::npos || HasControl(s.method))
        throw SampleListError(file, line, "the inlet method holds a double quote or a control character");
    if (HasDotDot(s.method)) throw SampleListError(file, line, "the inlet method has a \"..\" component");
    CheckUtf8(s.method, "the inlet method", file, line);
    if (s.plateReference.empty()) throw SampleListError(file, line, "the plate reference is empty");
    CheckUtf8(s.plateReference, "the plate reference", file, line);
    // The reference is written unquoted into the blank-separated acquisition line, so a blank in
    // it would shift the fields that follow.
    if (s.plateReference.find_first_of(" \t\"") != std::string::npos || HasControl(s.plateReference))
        throw SampleListError(file, line, "the plate reference holds a blank or a double quote");
    if (s.plateReference.size() > kMaxReference)
        throw SampleListError(file, line,
                              Format("the plate reference is longer than %zu characters", kMaxReference));
    // The finite test is needed as well because NaN < 0 is false, so a NaN volume would pass the
    // comparison alone.
    if (!std::isfinite(s.injectionVolume) || s.injectionVolume < 0)
        throw SampleListError(file, line, "the injection volume is not a number of 0 or more");
}

void CheckSettings(const RunSettings& r, const std::string& file, int line) {
    if (r.simultaneousSamples < 1 || r.simultaneousSamples > kMaxSimultaneous)
        throw SampleListError(file, line,
                              Format("\"Simultaneous Samples\" must be 1 to %d", kMaxSimultaneous));
}

// Sample numbers must rise by exactly one: after 5 only 6 is accepted, so gaps and duplicates are
// refused. The list may start at any number in the vial range, for which previous is null.
// AcquisitionState::Find depends on this when it turns a number into an index by subtraction.
void CheckSequence(const SampleEntry& s, const SampleEntry* previous, const std::string& file, int line) {
    if (previous && s.number != previous->number + 1)
        throw SampleListError(file, line,
                              Format("sample number %d does not follow %d", s.number, previous->number));
}

}  // namespace

// A line of 0 means the error belongs to no particular line and is left out of the message. The
// base class is initialised before the members, so the message is built from file before file is
// moved into m_file.
SampleListError::SampleListError(std::string file, int line, const std::string& what)
    : Error(line > 0 ? Format("%s:%d: %s", file.c_str(), line, what.c_str())
                     : Format("%s: %s", file.c_str(), what.c_str())),
      m_file(std::move(file)),
      m_line(line) {}

SampleList SampleList::Load(const std::filesystem::path& file) {
    // A regular file only (a FIFO would block the reader), and no more than a list can hold.
    constexpr size_t kMaxListBytes = 16u << 20;
    // Two failures are told apart: a system_error from the read is passed on with its text, and an
    // empty result is reported as a file that cannot be opened. Both become SampleListError, so
    // callers handle one type.
    std::optional<platform::FileContent> content;
    try {
        content = platform::ReadWholeFile(file, kMaxListBytes);
    } catch (const std::system_error& e) {
        throw SampleListError(file.string(), 0, std::string("cannot be read: ") + e.what());
    }
    if (!content) throw SampleListError(file.string(), 0, "cannot be opened");
    return Parse(content->bytes, file.string());
}

// Works in two phases: until the header is found, a line is either the header or a setting;
// afterwards each line is a sample. Blank lines and lines starting with '#' are skipped in both
// but still counted, so errors carry the true line number. A setting given twice keeps its last
// value, and one placed after the header is read as a sample and refused.
SampleList SampleList::Parse(const std::string& text, const std::string& fileName) {
    SampleList list;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    bool header = false;
    while (std::getline(in, raw)) {
        ++lineNo;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        // The UTF-8 byte order mark must go before the line is compared, or it would become part
        // of the first setting name or header field.
        if (lineNo == 1 && raw.rfind("\xEF\xBB\xBF", 0) == 0) raw.erase(0, 3);
        std::string line = Trim(raw);
        if (line.empty() || line[0] == '#') continue;
        if (!header) {
            auto fields = SplitCsv(line, fileName, lineNo);
            std::vector<std::string> want = SplitCsv(kHeader, fileName, 0);
            if (fields.size() == want.size()) {
                bool same = true;
                // Header names are compared without regard to case, field by field, so blanks
                // around the commas do not matter either.
                for (size_t i = 0; i < want.size(); ++i) same = same && Lower(fields[i]) == Lower(want[i]);
                if (same) {
                    header = true;
                    continue;
                }
            }
            size_t eq = line.find('=');
            if (eq == std::string::npos)
                throw SampleListError(
                    fileName, lineNo,
                    std::string("expected a setting (Name=Value) or the header \"") + kHeader + "\"");
            std::string name = Lower(Trim(line.substr(0, eq)));
            std::string value = Trim(line.substr(eq + 1));
            bool ok = false;
            if (name == "inject ahead")
                ok = ParseBool(value, list.m_settings.injectAhead);
            else if (name == "multi inject sampler")
                ok = ParseBool(value, list.m_settings.multiInjectSampler);
            else if (name == "all to one")
                ok = ParseBool(value, list.m_settings.allToOne);
            else if (name == "simultaneous samples")
                ok = ParseInt(value, list.m_settings.simultaneousSamples);
            else
                throw SampleListError(fileName, lineNo,
                                      "unknown setting \"" + Trim(line.substr(0, eq)) + "\"");
            if (!ok)
                throw SampleListError(fileName, lineNo,
                                      "bad value \"" + value + "\" for \"" + Trim(line.substr(0, eq)) + "\"");
            // Checking after each setting lets a value out of range be reported with the line that
            // set it.
            CheckSettings(list.m_settings, fileName, lineNo);
            continue;
        }
        auto f = SplitCsv(line, fileName, lineNo);
        if (f.size() != 5)
            throw SampleListError(fileName, lineNo, Format("expected 5 fields, found %zu", f.size()));
        SampleEntry s;
        if (!ParseInt(f[0], s.number))
            throw SampleListError(fileName, lineNo,
                                  "the sample number \"" + f[0] + "\" is not a whole number");
        s.dataFile = f[1];
        s.method = f[2];
        s.plateReference = f[3];
        if (!ParseVolume(f[4], s.injectionVolume))
            throw SampleListError(fileName, lineNo,
                                  "the injection volume \"" +
                                      (f[4].size() > 40 ? f[4].substr(0, 40) + "..." : f[4]) +
                                      "\" is not a number");
        CheckEntry(s, fileName, lineNo);
        // The sequence check needs the last stored sample, so it runs before push_back adds the
        // new one.
        CheckSequence(s, list.m_samples.empty() ? nullptr : &list.m_samples.back(), fileName, lineNo);
        list.m_samples.push_back(std::move(s));
    }
    // An empty text, or one holding only settings, ends here; a header with no samples after it is
    // a valid empty list.
    if (!header) throw SampleListError(fileName, 0, std::string("has no header line \"") + kHeader + "\"");
    return list;
}

// There is no text to point to, so the number passed as the line is the position of the sample in
// the list, counted from 1: an error shown as "name:3:" concerns the third sample. Settings errors
// carry no number.
void SampleList::Validate(const std::string& fileName) const {
    CheckSettings(m_settings, fileName, 0);
    for (size_t i = 0; i < m_samples.size(); ++i) {
        CheckEntry(m_samples[i], fileName, static_cast<int>(i + 1));
        CheckSequence(m_samples[i], i ? &m_samples[i - 1] : nullptr, fileName, static_cast<int>(i + 1));
    }
}

// Writes settings, header and samples in the order Parse needs. Comment lines and blank lines of a
// file that was loaded are not kept in the list, so saving drops them.
std::string SampleList::ToText() const {
    std::string out;
    out += std::string("Inject Ahead=") + (m_settings.injectAhead ? "1" : "0") + "\n";
    out += std::string("Multi Inject Sampler=") + (m_settings.multiInjectSampler ? "1" : "0") + "\n";
    out += std::string("All To One=") + (m_settings.allToOne ? "1" : "0") + "\n";
    out += "Simultaneous Samples=" + std::to_string(m_settings.simultaneousSamples) + "\n";
    out += std::string(kHeader) + "\n";
    for (const auto& s : m_samples) {
        out += std::to_string(s.number) + "," + CsvField(s.dataFile) + "," + CsvField(s.method) + "," +
               CsvField(s.plateReference) + "," + FormatVolume(s.injectionVolume) + "\n";
    }
    return out;
}

// Validation comes first and stands outside the try block, so a bad list leaves the file untouched
// and its error keeps its own reason instead of becoming "cannot be written". The lock object
// stays alive until ReplaceFile has returned.
void SampleList::Save(const std::filesystem::path& file) const {
    Validate(file.string());
    try {
        platform::FileLock lock(file);
        platform::ReplaceFile(file, ToText());
    } catch (const std::exception& e) {
        throw SampleListError(file.string(), 0, std::string("cannot be written: ") + e.what());
    }
}

// Sample 3 with data file run3, method grad, reference 1,1:B7 and volume 2.5 gives 3 "run3" "grad"
// 1,1:B7 2.5 followed by one blank. The text is unambiguous only for entries that passed
// CheckEntry.
std::string FormatAcquisitionLine(const SampleEntry& s) {
    return std::to_string(s.number) + " \"" + s.dataFile + "\" \"" + s.method + "\" " + s.plateReference +
           " " + FormatVolume(s.injectionVolume) + " ";
}

// ---- acquisition state ----

AcquisitionState& AcquisitionState::Instance() {
    // A local static is constructed on first use, and the language guarantees that this happens
    // once even when several threads arrive together.
    static AcquisitionState state;
    return state;
}

void AcquisitionState::Load(const SampleList& list, const std::string& batchFile) {
    const std::string name = batchFile.empty() ? std::string("sample list") : batchFile;
    list.Validate(name);
    // A timed inject-ahead series counts its samples from 1 (it stops after as many sample
    // numbers as the list has samples) and takes sample numbers as vial numbers: a list that
    // starts elsewhere would lose its last samples there.
    const RunSettings& run = list.m_settings;
    if (run.injectAhead && run.multiInjectSampler && InjectionMode() == 2 && !list.m_samples.empty() &&
        list.m_samples.front().number != 1)
        throw SampleListError(name, 0,
                              Format("a timed inject-ahead series (\"Injection Mode\" 2) needs a list that "
                                     "starts at sample 1; this one starts at %d",
                                     list.m_samples.front().number));
    // The mutex is taken only after all checks have passed, so a refused list leaves the previous
    // one in force and the registry is not read while other threads wait.
    std::lock_guard lock(m_mutex);
    m_list = list;
    m_batchFile = batchFile;
    // Both counters start at the first sample's own number, not at 1: a list of samples 12 to 20
    // starts at 12. An empty list gives 0.
    m_current = m_acquired = m_list.m_samples.empty() ? 0 : m_list.m_samples.front().number;
}

void AcquisitionState::LoadFile(const std::filesystem::path& file) {
    SampleList list = SampleList::Load(file);
    // When the absolute path cannot be formed, the error code overload does not throw and the path
    // is kept as it was given.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(file, ec);
    Load(list, (ec ? file : absolute).string());
}

// Also puts the run settings back to their defaults, since they are part of the list.
void AcquisitionState::Clear() {
    std::lock_guard lock(m_mutex);
    m_list = SampleList();
    m_batchFile.clear();
    m_current = m_acquired = 0;
}

int AcquisitionState::FirstSample() const {
    std::lock_guard lock(m_mutex);
    return m_list.m_samples.empty() ? 0 : m_list.m_samples.front().number;
}

int AcquisitionState::LastSample() const {
    std::lock_guard lock(m_mutex);
    return m_list.m_samples.empty() ? 0 : m_list.m_samples.back().number;
}

int AcquisitionState::CurrentSample() const {
    std::lock_guard lock(m_mutex);
    return m_current;
}

int AcquisitionState::AcquisitionSample() const {
    std::lock_guard lock(m_mutex);
    return m_acquired;
}

int AcquisitionState::TotalSamples() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_list.m_samples.size());
}

RunSettings AcquisitionState::Settings() const {
    std::lock_guard lock(m_mutex);
    return m_list.m_settings;
}

// The check comes before the lock and throws on bad settings, which leaves the current ones in
// place.
void AcquisitionState::SetSettings(const RunSettings& settings) {
    CheckSettings(settings, "run settings", 0);
    std::lock_guard lock(m_mutex);
    m_list.m_settings = settings;
}

std::string AcquisitionState::BatchFile() const {
    std::lock_guard lock(m_mutex);
    return m_batchFile;
}

// Takes no lock itself: the caller must hold m_mutex and must not use the pointer after releasing
// it, because Load and Clear replace the list. With a first sample of 12, n = 14 gives index 2;
// numbers before the first or after the last give null.
const SampleEntry* AcquisitionState::Find(int n) const {
    if (m_list.m_samples.empty()) return nullptr;
    long index = static_cast<long>(n) - m_list.m_samples.front().number;
    if (index < 0 || index >= static_cast<long>(m_list.m_samples.size())) return nullptr;
    return &m_list.m_samples[static_cast<size_t>(index)];
}

// Moves the current sample only and leaves the acquired one alone, so the two may differ. An
// unknown number changes nothing and returns false.
bool AcquisitionState::SetCurrentSample(int n) {
    std::lock_guard lock(m_mutex);
    if (!Find(n)) return false;
    m_current = n;
    return true;
}

bool AcquisitionState::SetAcquisitionSample(int n) {
    std::lock_guard lock(m_mutex);
    if (!Find(n)) return false;
    m_acquired = n;
    return true;
}

// Steps from the current sample and sets both counters, so a separate acquisition number is
// brought back in line: current 5 and acquired 4 both become 6. At the last sample, or with an
// empty list, it returns false and changes nothing.
bool AcquisitionState::Advance() {
    std::lock_guard lock(m_mutex);
    if (!Find(m_current + 1)) return false;
    m_current = m_acquired = m_current + 1;
    return true;
}

// Returns a copy, so the caller can use the entry after the lock is released, even if another
// thread loads a new list.
std::optional<SampleEntry> AcquisitionState::Sample(int n) const {
    std::lock_guard lock(m_mutex);
    const SampleEntry* s = Find(n);
    if (!s) return std::nullopt;
    return *s;
}

std::optional<std::string> AcquisitionState::AcquisitionLine(int n) const {
    auto s = Sample(n);
    if (!s) return std::nullopt;
    return FormatAcquisitionLine(*s);
}

int WriteCurrentSampleDescription(const std::string& windowsPath) {
    auto& state = AcquisitionState::Instance();
    // With no list loaded the current number is 0 and no sample is found, so nothing is written.
    // The number, the entry and the batch name are fetched under separate locks.
    auto sample = state.Sample(state.CurrentSample());
    if (!sample) return 0;
    std::string batch = state.BatchFile();
    std::replace(batch.begin(), batch.end(), '/', '\\');
    // The chain stops at the first write that fails, and values written before it stay in the
    // file. The file's name is passed on through SetCurSampTxtName only once all values are in
    // place.
    bool ok = WriteIniFileFullPath("Sample", "Data File Name", sample->dataFile, windowsPath) &&
              WriteIniFileFullPath("Sample", "Sample Number", sample->number, windowsPath) &&
              WriteIniFileFullPath("Sample", "Inlet Method", sample->method, windowsPath) &&
              WriteIniFileFullPath("Sample", "Plate Reference", sample->plateReference, windowsPath) &&
              WriteIniFileFullPath("Sample", "Injection Volume", FormatVolume(sample->injectionVolume),
                                   windowsPath) &&
              WriteIniFileFullPath("Batch", "Batch File Name", batch, windowsPath);
    if (!ok) return 0;
    SetCurSampTxtName(windowsPath);
    return 1;
}

// ---- inlet utilities ----

int GetFirstSample() {
    return AcquisitionState::Instance().FirstSample();
}
int GetLastSample() {
    return AcquisitionState::Instance().LastSample();
}
int GetCurrentSample() {
    return AcquisitionState::Instance().CurrentSample();
}
int GetAcquisitionSampleNumber() {
    return AcquisitionState::Instance().AcquisitionSample();
}
int GetTotalSamplesFromAcqFile() {
    return AcquisitionState::Instance().TotalSamples();
}
int GetTotalSimultaneousSamples() {
    return AcquisitionState::Instance().Settings().simultaneousSamples;
}
int IsInjectAhead() {
    return AcquisitionState::Instance().Settings().injectAhead ? 1 : 0;
}
int MultiInjectSampler() {
    return AcquisitionState::Instance().Settings().multiInjectSampler ? 1 : 0;
}
int AllToOne() {
    return AcquisitionState::Instance().Settings().allToOne ? 1 : 0;
}

// A value that cannot be read counts as mode 0, and a value other than 0 or 1 counts as 2, so 7
// and -1 both give 2. AcquisitionState::Load compares against this 2 to recognise a timed series.
int InjectionMode() {
    int mode = 0;
    if (!ReadRegistryPath(keys::kInjectionMode, mode)) return 0;
    if (mode == 0 || mode == 1) return mode;
    return 2;
}

// On an unknown sample number line is emptied, so a caller that ignores the 0 does not go on with
// the text of an earlier sample.
int GetAcqString(std::string& line, int n) {
    auto text = AcquisitionState::Instance().AcquisitionLine(n);
    if (!text) {
        line.clear();
        return 0;
    }
    line = *text;
    return 1;
}

}  // namespace ostrel
