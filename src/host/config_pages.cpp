/*
 * Builds settings pages from tables of registry fields and runs them as a modal sheet. A page's
 * values pass through m_values: ReadRegistry fills it, BuildPage offers it to the user interface,
 * TakePage checks the entries and stores them, and Changes turns it into registry writes.
 * m_fields, m_values and m_read share one index per field, and m_read remembers what was loaded so
 * that it may be kept. The sheet is shown again until no page reports a problem, and only then is
 * OnOK called on the pages.
 */
#include "host/config_pages.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>

#include "catalogue/catalogue.h"
#include "host/inlet_utilities.h"
#include "host/pump_connect.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "platform/registry_keys.h"

namespace ostrel {
namespace {

using Kind = RegistryFieldSpec::Kind;

constexpr const char* kCommunicationKey = keys::kAutoSamplerCommunication;
constexpr const char* kAutosamplerConfigKey = keys::kAutoSamplerConfiguration;
constexpr const char* kSecondDilutorKey = keys::kSecondL61Dilutor;

// A sheet whose entries keep failing is given up after this many showings (as if cancelled).
constexpr int kMaxShowings = 20;

std::string Path(const std::string& key, const std::string& name) {
    return key + "\\" + name;
}

// The whole text must be the number: "-3" passes, while "12x", " 12", "+5" and anything beyond
// long long fail. Use out only when this returns true, as "12x" still sets it to 12.
bool ParseNumber(const std::string& text, long long& out) {
    if (text.empty()) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}

// Taking the byte as unsigned keeps those from 0x80 up, such as UTF-8 letters, from looking
// negative and so below 0x20.
bool HasControl(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

// Takes pairs split by spaces or commas, in either case, with each pump in at most one pair. "AB
// CD" and "ab,cd" pass; "AB BC" fails at BC because B is taken. Empty text passes as no pairs.
std::string CheckConnected(const std::string& text) {
    bool used[4] = {false, false, false, false};
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ',')) ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != ',') ++i;
        std::string token = text.substr(start, i - start);
        // Separators at the end of the text leave an empty token, which is not an error.
        if (token.empty()) continue;
        if (token.size() != 2) return "\"" + token + "\" is not a pair of pump letters";
        // Gives 0 to 3 for A to D, the index into used; any other character falls outside and is
        // refused below before it can index the array.
        int a = std::toupper(static_cast<unsigned char>(token[0])) - 'A';
        int b = std::toupper(static_cast<unsigned char>(token[1])) - 'A';
        if (a < 0 || a > 3 || b < 0 || b > 3) return "\"" + token + "\" names a pump other than A to D";
        if (a == b) return "\"" + token + "\" pairs a pump with itself";
        if (used[a] || used[b]) return "\"" + token + "\" names a pump that is already paired";
        used[a] = used[b] = true;
    }
    return {};
}

// Device paths and URLs pass as typed; whether the port exists is not tested here.
std::string CheckPortName(const std::string& text) {
    if (HasControl(text)) return "holds a control character";
    return {};
}

// Both bounds are inclusive. The default is text, as all page values are, and an empty one means
// the field starts without a value.
RegistryFieldSpec Number(std::string key, std::string name, std::string label, std::string def, long long lo,
                         long long hi, bool optional = false) {
    RegistryFieldSpec f;
    f.key = std::move(key);
    f.name = std::move(name);
    f.label = std::move(label);
    f.kind = Kind::Number;
    f.defaultValue = std::move(def);
    f.minimum = lo;
    f.maximum = hi;
    f.optional = optional;
    return f;
}

// With no choices the field takes free text.
RegistryFieldSpec Text(std::string key, std::string name, std::string label, std::string def,
                       std::vector<std::string> choices = {}, bool optional = false) {
    RegistryFieldSpec f;
    f.key = std::move(key);
    f.name = std::move(name);
    f.label = std::move(label);
    f.kind = Kind::Text;
    f.defaultValue = std::move(def);
    f.choices = std::move(choices);
    f.optional = optional;
    return f;
}

// A number restricted to a list. Check skips the range when there are choices, so the 32-bit
// bounds here do not decide anything. The entry is compared as text: "1" matches, "01" does not.
RegistryFieldSpec Choice(std::string key, std::string name, std::string label, std::string def,
                         std::vector<std::string> choices, bool optional = false) {
    RegistryFieldSpec f = Number(std::move(key), std::move(name), std::move(label), std::move(def),
                                 -0x80000000LL, 0x7FFFFFFF, optional);
    f.choices = std::move(choices);
    return f;
}

// The model numbers of a family as the model dialog offers them.
std::vector<std::string> NumberChoices(catalogue::Family family) {
    std::vector<std::string> numbers;
    for (const catalogue::ModelRow* row : catalogue::Models(family)) numbers.push_back(row->Stored());
    return numbers;
}

// Builds four fields per pump position, then the shared-body pairs. Unit IDs default to the
// position counted from one: pump A gets 1, pump B gets 2.
std::vector<RegistryFieldSpec> PumpFields() {
    std::vector<RegistryFieldSpec> f;
    for (int p = 0; p < catalogue::kPumpPositionCount; ++p) {
        std::string letter(1, static_cast<char>('A' + p));
        const catalogue::PumpPosition& fitted = catalogue::kDefaultPumps[p];
        f.push_back(Number(kPumpConfigurationKey, catalogue::PumpValue(p, "ID"),
                           "Pump " + letter + " unit ID", std::to_string(p + 1), 0, 63));
        f.push_back(Text(kPumpConfigurationKey, catalogue::PumpValue(p, "Type"), "Pump " + letter + " model",
                         std::string(fitted.type), PumpTypeNames()));
        f.push_back(Text(kPumpConfigurationKey, catalogue::PumpValue(p, "Piston"), "Pump " + letter + " head",
                         std::string(fitted.head), PistonNames()));
        f.push_back(Choice(kPumpConfigurationKey, catalogue::PumpValue(p, "Mode"),
                           "Pump " + letter + " mode (0 single head, 1 both heads as one pump)", "0",
                           {"0", "1"}));
    }
    // Optional, so it can be cleared when no pumps share a body; its format is left to
    // CheckConnected.
    RegistryFieldSpec connected = Text(kPumpConfigurationKey, "Connected Pumps",
                                       "Pumps sharing one pump body (pairs such as AB CD)", "", {}, true);
    connected.check = CheckConnected;
    f.push_back(connected);
    return f;
}

// These defaults are repeated as literal values in CCommsPage::WriteDefaults; change both
// together. Comms Delay and Trace default to empty and are not written there.
std::vector<RegistryFieldSpec> CommsFields() {
    const std::string k = kCommunicationKey;
    // Made apart from the list because its check has to be set before it is copied in.
    RegistryFieldSpec port =
        Text(k, "Comm Port",
             "Port (COMn, a device path, or socket://HOST:PORT / rfc2217://HOST:PORT for a device server)",
             "COM1");
    port.check = CheckPortName;
    return {
        port,
        Number(k, "Baud Rate", "Baud rate", "19200", 50, 4000000),
        Choice(k, "Parity", "Parity (0 none, 1 odd, 2 even, 3 mark, 4 space)", "2",
               {"0", "1", "2", "3", "4"}),
        Choice(k, "Stop Bits", "Stop bits (0 one, 1 one and a half, 2 two)", "2", {"0", "1", "2"}),
        Choice(k, "Byte Size", "Data bits", "8", {"5", "6", "7", "8"}),
        Choice(k, "Binary Mode", "Binary mode (1 on)", "1", {"0", "1"}),
        Choice(k, "Enable Parity Checking", "Parity checking (1 on)", "1", {"0", "1"}),
        Choice(k, "Enable Null Stripping", "Discard NUL bytes (1 on)", "1", {"0", "1"}),
        Choice(k, "RTS Control", "RTS (0 disable, 1 enable, 2 handshake, 3 toggle)", "3",
               {"0", "1", "2", "3"}),
        Number(k, "End Of Data", "End-of-data character", "26", 0, 255),
        Number(k, "Error Char", "Parity-error replacement character", "0", 0, 255),
        Choice(k, "Abort On Error", "Abort on a line error (1 on)", "0", {"0", "1"}),
        Number(k, "Timeout", "Read time-out (ms)", "500", 1, 600000),
        Number(k, "Comms Delay", "Delay after each character (ms; empty: 50)", "", 0, 10000, true),
        Text(k, "Trace", "Trace file (TRUE on)", "", {"TRUE", "FALSE"}, true),
    };
}

// Travel Height and Needle Height have no default and are not optional, so if none is stored the
// page is refused until both are entered.
std::vector<RegistryFieldSpec> AdvancedFields() {
    const std::string k = kAutosamplerConfigKey;
    return {
        Number(k, "Travel Height", "Travel height (arm position units)", "", 0, 100000),
        Number(k, "Needle Height", "Needle height (arm position units)", "", 0, 100000),
        Number(k, "Pulse Width", "Contact pulse width", "100", 1, 10000),
        Choice(k, "Injection Mode", "Injection mode (0 one column, 1 column cycle, 2 timed series)", "0",
               {"0", "1", "2"}),
        Number(k, "Inject Contact", "Inject contact", "1", 1, 8),
        Number(k, "Inject Second Contact", "Second inject contact", "1", 1, 8),
        Text(k, "Initial Contact", "Contacts set at start (empty: none)", "", {}, true),
    };
}

// The sampler and dilutor models have no default and must be chosen. The unit IDs may stay empty,
// and an empty one is saved as no value, not as 0.
std::vector<RegistryFieldSpec> DefaultsFields() {
    const std::string k = kAutosamplerConfigKey;
    return {
        Choice(k, "Sampler Version", "Sampler model (56, 57, 58, 59 KV series; 48 S48; 448 Tetra S48)", "",
               NumberChoices(catalogue::Family::Sampler)),
        Choice(k, "Dilutor Version", "Dilutor model (61 L61, 62 L62, 64 L64 quad, 48 S48 dilutor, 1000 none)",
               "", NumberChoices(catalogue::Family::Dilutor)),
        Choice(k, "Valve Version", "Injection valve model (27, 28, 29; empty: none)", "",
               NumberChoices(catalogue::Family::Valve), true),
        Choice(kSecondDilutorKey, "Exists", "Second L61 dilutor fitted (1 yes)", "0", {"0", "1"}),
        Number(k, "SamplerID", "Sampler unit ID (empty: 0)", "", 0, 63, true),
        Number(k, "DilutorID", "Dilutor unit ID (empty: 0)", "", 0, 63, true),
        Number(k, "Second DilutorID", "Second dilutor unit ID (empty: 0)", "", 0, 63, true),
        Number(k, "ValveID", "Valve unit ID (empty: 0)", "", 0, 63, true),
    };
}

}  // namespace

// Built on the first call and shared afterwards, so the reference stays valid. The entry for no
// pump comes last, after the catalogue's models.
const std::vector<std::string>& PumpTypeNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const catalogue::ModelRow* row : catalogue::kPumps) n.emplace_back(row->configName);
        n.emplace_back(catalogue::kNoPump);
        return n;
    }();
    return names;
}

const std::vector<std::string>& PistonNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const catalogue::HeadRow& head : catalogue::kHeads) n.emplace_back(head.name);
        n.emplace_back(catalogue::kNoHead);
        return n;
    }();
    return names;
}

// Empty when the catalogue does not know the model, which includes any name that is not a pump's;
// CPumpConfig::CheckTogether then has no rule to apply to the head.
std::vector<std::string> HeadsTakenBy(const std::string& model) {
    std::vector<std::string> heads;
    if (const catalogue::ModelRow* pump = catalogue::PumpByConfigName(model))
        for (int h = 0; h < catalogue::kHeadCount; ++h)
            if (catalogue::TakesHead(*pump, h)) heads.emplace_back(catalogue::kHeads[h].name);
    return heads;
}

// ---- sheet ----

int CPropertySheet::DoModal() {
    (void)m_parent;  // the stand-in user interface has no window parenting
    // Done once, before the first showing, so that a repeat showing keeps the entries already
    // accepted.
    for (auto* page : m_pages) page->OnInitPage();
    auto ui = platform::GetUserInterface();
    // The limit ends the loop even if the user interface returns the same bad entries each time.
    for (int showing = 0; showing < kMaxShowings; ++showing) {
        std::vector<platform::UiPage> pages;
        for (auto* page : m_pages) pages.push_back(page->BuildPage());
        // Cancelling returns before any OnOK. Entries accepted in an earlier showing stay in the
        // pages' memory.
        if (!ui->PropertySheet(m_title, pages)) return platform::IDCANCEL;
        std::vector<std::string> problems;
        // Every page is taken, even after one has failed, so that one message lists all the
        // problems. A page with a problem stores nothing and is shown again with its former
        // values, while the others keep their new ones.
        for (size_t i = 0; i < m_pages.size() && i < pages.size(); ++i) {
            auto p = m_pages[i]->TakePage(pages[i]);
            problems.insert(problems.end(), p.begin(), p.end());
        }
        if (problems.empty()) {
            // Reached only when every page has passed, so no page acts on OK while another is
            // still refused.
            for (auto* page : m_pages) page->OnOK();
            return platform::IDOK;
        }
        std::string text = "These settings were not accepted:";
        for (const auto& p : problems) text += "\n" + p;
        ui->MessageBox(text, platform::MB_ICONEXCLAMATION, m_title);
    }
    return platform::IDCANCEL;
}

// ---- registry page ----

CRegistryPage::CRegistryPage(std::string title, std::vector<RegistryFieldSpec> fields)
    : CPropertyPage(std::move(title)), m_fields(std::move(fields)) {
    // Keeps both lists as long as m_fields. m_read stays empty until ReadRegistry, so until then
    // Check has no stored value to let through.
    for (const auto& f : m_fields) {
        m_values.push_back(f.defaultValue);
        m_read.push_back({});
    }
}

void CRegistryPage::ReadRegistry() {
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const auto& f = m_fields[i];
        std::string path = Path(f.key, f.name);
        std::string value = f.defaultValue;
        if (f.kind == Kind::Number) {
            int n = 0;
            if (ReadRegistryPath(path, n)) value = std::to_string(n);
        } else {
            std::string t;
            if (ReadRegistryPath(path, t)) value = t;
        }
        m_values[i] = value;
        // Holds the default when the registry had no value, so an untouched default is accepted
        // like a stored one.
        m_read[i] = value;
    }
}

std::vector<platform::RegistryChange> CRegistryPage::Changes() const {
    std::vector<platform::RegistryChange> changes;
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const auto& f = m_fields[i];
        const std::string& v = m_values[i];
        // An emptied optional field becomes a change without a value, not an empty string or a
        // zero.
        if (v.empty() && f.optional) {
            changes.push_back({f.key, f.name, std::nullopt});
            continue;
        }
        if (f.kind == Kind::Text) {
            changes.push_back({f.key, f.name, RegValue(v)});
            continue;
        }
        // Numbers go through int to 32 unsigned bits, so -1 would be stored as 0xFFFFFFFF. Text
        // that does not parse, such as an empty required number, adds no change.
        long long n = 0;
        if (ParseNumber(v, n))  // every value was checked on the way in
            changes.push_back({f.key, f.name, RegValue(static_cast<uint32_t>(static_cast<int>(n)))});
    }
    return changes;
}

// Hands over all the changes in one Apply. Returns 1 on success and 0 if the store throws, so a
// caller must look at the result to notice a failure.
int CRegistryPage::WriteRegistry() {
    try {
        RegistryStore::Machine().Apply(Changes());
        return 1;
    } catch (const std::exception&) {
        return 0;  // counted by the store's failed writes, which the commands report
    }
}

// Gives the value held by the page, which may not be saved yet. An unknown name gives empty text,
// the same as an empty field.
std::string CRegistryPage::Value(const std::string& name) const {
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].name == name) return m_values[i];
    return {};
}

// Returns empty text when v is acceptable, or else the reason, led by the field's label. f must be
// an element of m_fields itself: the stored value is found by comparing addresses, so a copy of
// the field would lose the right to keep it.
std::string CRegistryPage::Check(const RegistryFieldSpec& f, const std::string& v) const {
    // What is stored already may always be kept, even when this page would not offer it.
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (&m_fields[i] == &f && !m_read[i].empty() && v == m_read[i]) return {};
    if (v.empty()) return f.optional ? std::string() : f.label + ": a value is needed";
    if (HasControl(v)) return f.label + ": holds a control character";
    // Comes before the number test, so a field with choices is judged by its list alone and the
    // message can name what is allowed.
    if (!f.choices.empty() && std::find(f.choices.begin(), f.choices.end(), v) == f.choices.end()) {
        std::string list;
        for (const auto& c : f.choices) list += (list.empty() ? "" : ", ") + c;
        return f.label + ": \"" + v + "\" is not one of " + list;
    }
    if (f.kind == Kind::Number) {
        long long n = 0;
        if (!ParseNumber(v, n)) return f.label + ": \"" + v + "\" is not a whole number";
        if (f.choices.empty() && (n < f.minimum || n > f.maximum))
            return f.label + Format(": %lld is outside %lld to %lld", n, f.minimum, f.maximum);
    }
    // Runs last and not for empty text, so the field's own check can count on a value free of
    // control characters.
    if (f.check) {
        std::string why = f.check(v);
        if (!why.empty()) return f.label + ": " + why;
    }
    return {};
}

// Tests the field by itself and leaves the old value if it is refused. Rules between fields are
// applied in TakePage, not here, so a pump's model and head can be set one after the other.
std::string CRegistryPage::SetValue(const std::string& name, const std::string& value) {
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].name != name) continue;
        std::string why = Check(m_fields[i], value);
        if (why.empty()) m_values[i] = value;
        return why;
    }
    return "no setting \"" + name + "\" on the page " + Title();
}

platform::UiPage CRegistryPage::BuildPage() const {
    platform::UiPage page;
    page.title = Title();
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const auto& f = m_fields[i];
        platform::UiField field;
        // TakePage finds the field again by this name, so names must be unique within a page even
        // where the registry keys differ.
        field.key = f.name;
        field.label = f.label;
        field.value = m_values[i];
        field.choices = f.choices;
        if (!field.choices.empty()) {
            // Keep the stored value choosable, and an optional value clearable.
            if (!m_read[i].empty() &&
                std::find(field.choices.begin(), field.choices.end(), m_read[i]) == field.choices.end())
                field.choices.push_back(m_read[i]);
            if (f.optional) field.choices.push_back("");
        }
        page.fields.push_back(std::move(field));
    }
    return page;
}

// All or nothing: entries go into a copy, and m_values changes only if there is no problem at all.
// A field missing from the page keeps its value, and an entry with an unknown key is ignored.
std::vector<std::string> CRegistryPage::TakePage(const platform::UiPage& page) {
    std::vector<std::string> values = m_values;
    std::vector<std::string> problems;
    for (const auto& field : page.fields) {
        for (size_t i = 0; i < m_fields.size(); ++i) {
            if (m_fields[i].name != field.key) continue;
            std::string why = Check(m_fields[i], field.value);
            if (why.empty())
                values[i] = field.value;
            else
                problems.push_back(why);
        }
    }
    // Rules between fields run only once each entry has passed alone, so they never judge a mix of
    // new values and old ones kept after a refusal.
    if (problems.empty()) problems = CheckTogether(values);
    if (problems.empty()) m_values = std::move(values);
    return problems;
}

// No rule between fields unless a page overrides this. The values are in field order and not yet
// stored.
std::vector<std::string> CRegistryPage::CheckTogether(const std::vector<std::string>&) const {
    return {};
}

// ---- pages ----

CPumpConfig::CPumpConfig() : CRegistryPage("Pumps", PumpFields()) {}

// Refuses a head that the chosen pump model cannot take. It must read the values passed in,
// because the page still holds the former ones at this point.
std::vector<std::string> CPumpConfig::CheckTogether(const std::vector<std::string>& values) const {
    auto valueOf = [&](const std::string& name) {
        for (size_t i = 0; i < Fields().size(); ++i)
            if (Fields()[i].name == name) return values[i];
        // An unknown name reads as empty, and the pump would then pass unchecked, so the names put
        // together below must match those PumpFields uses.
        return std::string();
    };
    std::vector<std::string> problems;
    for (char letter = 'A'; letter <= 'D'; ++letter) {
        const std::string pump = std::string("Pump") + letter;
        const std::string model = valueOf(pump + "Type"), head = valueOf(pump + "Piston");
        const std::vector<std::string> heads = HeadsTakenBy(model);
        // No heads means the model is not a known pump or takes none, and there is nothing to
        // compare.
        if (heads.empty() || std::find(heads.begin(), heads.end(), head) != heads.end()) continue;
        std::string list;
        // Joins the names for reading: one gives "x", two give "x or y", three give "x, y or z".
        for (size_t i = 0; i < heads.size(); ++i)
            list += (i == 0 ? "" : i + 1 == heads.size() ? " or " : ", ") + heads[i];
        // substr(6) leaves out the first six characters of the model name and throws on a shorter
        // one, so the catalogue's pump names must be at least that long.
        problems.push_back(Format("Pump %c head: a %s cannot take the head %s (it takes %s)", letter,
                                  model.substr(6).c_str(), head.c_str(), list.c_str()));
    }
    return problems;
}

// Adds the mark that the pumps are configured to the same list as the fields, so it goes to the
// registry together with them.
std::vector<platform::RegistryChange> CPumpConfig::Changes() const {
    std::vector<platform::RegistryChange> changes = CRegistryPage::Changes();
    changes.push_back({kPumpConfigurationKey, "Configured Pumps", RegValue(1u)});
    return changes;
}

// Writes straight to the registry and leaves m_values alone, so a page already loaded shows the
// defaults only after another ReadRegistry. Modes and shared bodies are not touched.
void CPumpConfig::WriteDefaults() {
    const std::string k = std::string(kPumpConfigurationKey) + "\\";
    for (int p = 0; p < catalogue::kPumpPositionCount; ++p)
        WriteRegistryPath(k + catalogue::PumpValue(p, "ID"), p + 1);
    for (int p = 0; p < catalogue::kPumpPositionCount; ++p) {
        WriteRegistryPath(k + catalogue::PumpValue(p, "Type"), std::string(catalogue::kDefaultPumps[p].type));
        WriteRegistryPath(k + catalogue::PumpValue(p, "Piston"),
                          std::string(catalogue::kDefaultPumps[p].head));
    }
    // Written last, after the values it vouches for.
    WriteRegistryPath(k + "Configured Pumps", 1);
}

CCommsPage::CCommsPage() : CRegistryPage("Communications", CommsFields()) {}

// Writes straight to the registry, past the page's values and checks. Numbers are passed as int so
// that they are stored the way ReadRegistry reads them back.
void CCommsPage::WriteDefaults() {
    const std::string k = kCommunicationKey;
    WriteRegistryPath(k + "\\Comm Port", "COM1");
    WriteRegistryPath(k + "\\Baud Rate", 19200);
    WriteRegistryPath(k + "\\Parity", 2);
    WriteRegistryPath(k + "\\Stop Bits", 2);
    WriteRegistryPath(k + "\\Byte Size", 8);
    WriteRegistryPath(k + "\\Binary Mode", 1);
    WriteRegistryPath(k + "\\Enable Parity Checking", 1);
    WriteRegistryPath(k + "\\Enable Null Stripping", 1);
    WriteRegistryPath(k + "\\binary Mode", 1);  // lands on "Binary Mode": names compare without case
    WriteRegistryPath(k + "\\RTS Control", 3);
    WriteRegistryPath(k + "\\End Of Data", 26);
    WriteRegistryPath(k + "\\Error Char", 0);
    WriteRegistryPath(k + "\\Abort On Error", 0);
    WriteRegistryPath(k + "\\Timeout", 500);
}

CAdvancedPage::CAdvancedPage() : CRegistryPage("Advanced", AdvancedFields()) {}

COstrelDefaultsDlg::COstrelDefaultsDlg(HWND parent)
    : m_parent(parent), m_page("Ostrel Autosampler Model", DefaultsFields()) {}

// The sheet is made anew for each call but works on the member page, so entries can still be read
// from the page after it closes. Returns IDOK or IDCANCEL from the sheet.
int COstrelDefaultsDlg::DoModal() {
    CPropertySheet sheet("Ostrel Autosampler Model", m_parent);
    sheet.m_dwFlags = PSH_NOAPPLYNOW;
    sheet.AddPage(&m_page);
    return sheet.DoModal();
}

}  // namespace ostrel
