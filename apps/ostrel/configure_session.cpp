/*
 * Walks one session from the first question to a single registry write. Each asking step loads its
 * page from the registry so that stored values become the defaults, and accepted answers go back
 * into the page objects, which hold them in memory. The autosampler step also sets flags and
 * creates pages that the summary and the list of changes rely on, so the asking steps come first.
 * After the confirmation all changes are gathered into one list and applied in one call. A Stop
 * thrown while asking unwinds to RunConfigureSession before that call and becomes the exit code.
 */
#include "configure_session.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "configure_fields.h"
#include "configure_questions.h"
#include "exit_codes.h"
#include "host/config_pages.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/registry_keys.h"
#include "pumps/piston.h"
#include "pumps/pump_names.h"

namespace ostrel::app {
namespace {

using namespace configure;

const std::string kNoHead(catalogue::kNoHead);

// ---- the session ----

class Session {
  public:
    // Both arguments are kept by reference and must outlive the session. Questions and their
    // record go through answers; the summary is written straight to out.
    Session(Answers& answers, std::ostream& out) : m_a(answers), m_out(out) {}

    void AskPumps() {
        m_a.Section("Pumps");
        m_pumps.ReadRegistry();
        for (int p = 0; p < kPumpPositions; ++p) AskPump(p);
        // Must follow the loop: it counts the two-head pumps from the models just put into
        // m_pumps.
        AskConnected();
    }

    void AskPort() {
        m_a.Section("Port");
        m_comms.ReadRegistry();
        // The page's own field order is the order of the questions, and so the order of the lines
        // a script has to supply.
        for (const auto& f : m_comms.Fields()) Ask(m_a, PageQuestion(m_comms, f.name));
    }

    void AskAutosampler() {
        m_a.Section("Autosampler");
        CRegistryPage& models = m_models.Page();
        models.ReadRegistry();
        // "none" comes back as an empty string, because that is the stored form SamplerModels
        // gives it. A stored model that is not in the list is also offered as "none".
        m_sampler =
            Ask(m_a, NameQuestion("Autosampler model", SamplerModels(), models.Value("Sampler Version")));
        // Leaves m_advanced and m_positions null, which is why Changes tests m_sampler before it
        // touches them.
        if (m_sampler.empty()) return;
        models.SetValue("Sampler Version", m_sampler);
        Ask(m_a, UnitIdQuestion(models, "SamplerID", "Sampler unit ID"));

        const std::string dilutor =
            Ask(m_a, NameQuestion("Dilutor model", DilutorModels(), models.Value("Dilutor Version")));
        // NameQuestion only returns the stored name, unlike PageQuestion, whose take writes to the
        // page; the value has to be set here.
        models.SetValue("Dilutor Version", dilutor);
        m_l61 = dilutor == catalogue::kL61.Stored();
        // The dilutor list has its own row for none, so the test is against that row's stored form
        // and not for an empty string.
        if (dilutor != catalogue::kNoDilutor.Stored())
            Ask(m_a, UnitIdQuestion(models, "DilutorID", "Dilutor unit ID"));
        if (m_l61) {
            Question second;
            second.label = "Second L61 dilutor";
            second.hint = "{yes|no}";
            // Anything but "1", an absent value included, is offered as "no".
            second.current = models.Value("Exists") == "1" ? "yes" : "no";
            second.take = [](const std::string& answer, std::string& value) {
                const std::string f = Folded(answer);
                if (f == "yes" || f == "y" || f == "1")
                    value = "1";
                else if (f == "no" || f == "n" || f == "0")
                    value = "0";
                else
                    return "\"" + answer + "\" is not one of yes, no";
                return std::string();
            };
            const std::string exists = Ask(m_a, second);
            models.SetValue("Exists", exists);
            if (exists == "1") Ask(m_a, UnitIdQuestion(models, "Second DilutorID", "Second dilutor unit ID"));
        } else {
            // Written explicitly so that a second dilutor stored earlier does not survive a change
            // to another dilutor model; Summary and the saved page both read this value.
            models.SetValue("Exists", "0");
        }

        const std::string sampler = m_sampler;
        const std::string valve =
            Ask(m_a, NameQuestion("Injection valve", ValveModels(), models.Value("Valve Version"),
                                  [sampler](const std::string& stored) {
                                      // Refuses only the combination of an S48 and no valve. With
                                      // --defaults and no valve stored, the default "none" is
                                      // turned into "", this check returns its reason, and Refuse
                                      // ends the session instead of asking again.
                                      return sampler == catalogue::kS48.Stored() && stored.empty()
                                                 ? std::string("an S48 injects through its valve: name it")
                                                 : std::string();
                                  }));
        models.SetValue("Valve Version", valve);
        if (!valve.empty()) Ask(m_a, UnitIdQuestion(models, "ValveID", "Valve unit ID"));

        // Decides two things: whether the arm heights on the advanced page may be left empty, and
        // which "First Run" value Changes writes.
        m_s48Family = m_sampler == catalogue::kS48.Stored() || m_sampler == catalogue::kTetraS48.Stored();
        m_advanced = std::make_unique<CRegistryPage>("Advanced", AdvancedFields(m_s48Family));
        m_advanced->ReadRegistry();
        for (const auto& f : m_advanced->Fields()) Ask(m_a, PageQuestion(*m_advanced, f.name));

        // Built only now because the fields depend on the model chosen above; another sampler can
        // mean other questions and another number of script lines.
        m_positions = std::make_unique<CRegistryPage>("Positions", PositionFields(m_sampler));
        m_positions->ReadRegistry();
        for (const auto& f : m_positions->Fields()) Ask(m_a, PageQuestion(*m_positions, f.name));

        // For any other dilutor m_l61Page stays null, and Changes skips it.
        if (m_l61) {
            m_l61Page = std::make_unique<CRegistryPage>("L61 Dilutor", L61Fields());
            m_l61Page->ReadRegistry();
            for (const auto& f : m_l61Page->Fields()) Ask(m_a, PageQuestion(*m_l61Page, f.name));
        }
    }

    void AskUV() {
        m_a.Section("UV detector");
        m_uv.ReadRegistry();
        // No detector model is stored, so a stored unit ID is what counts as present; the first
        // model in the list is then offered as the default.
        const bool present = !m_uv.Value("UV DetectorID").empty();
        // Only whether the answer is empty matters here: "none" is stored as "", while a model
        // gives its shown name.
        m_hasUV = !Ask(m_a, NameQuestion("UV detector", UVModels(), present ? UVModels().front().stored : ""))
                       .empty();
        if (m_hasUV) Ask(m_a, PageQuestion(m_uv, "UV DetectorID"));
    }

    // Reads the same pages and flags that Changes uses, so it has to run after all the asking
    // steps.
    void Summary() const {
        m_out << "\n== Summary (nothing is saved yet) ==\n";
        for (int p = 0; p < kPumpPositions; ++p) {
            const std::string letter(1, static_cast<char>('A' + p));
            const std::string model = m_pumps.Value("Pump" + letter + "Type");
            m_out << "  Pump " << letter << "       ";
            if (!IsPump(p)) {
                m_out << "none\n";
                continue;
            }
            // The stored name is passed twice so that one missing from the list is shown as it
            // stands.
            m_out << ShownFor(PumpModels(), model, model) << ", head "
                  << m_pumps.Value("Pump" + letter + "Piston") << ", unit ID "
                  << m_pumps.Value("Pump" + letter + "ID");
            if (IsTwoHead(p))
                m_out << (m_pumps.Value("Pump" + letter + "Mode") == "1" ? ", both heads as one pump"
                                                                         : ", single head");
            m_out << "\n";
        }
        const std::string connected = m_pumps.Value("Connected Pumps");
        if (!connected.empty()) m_out << "  Pump bodies  " << connected << " (each pair one pump body)\n";
        m_out << "  Port         " << m_comms.Value("Comm Port") << ", " << m_comms.Value("Baud Rate")
              << " baud, parity " << m_comms.Value("Parity") << ", stop bits " << m_comms.Value("Stop Bits")
              << ", " << m_comms.Value("Byte Size") << " data bits, RTS " << m_comms.Value("RTS Control")
              << ", time-out " << m_comms.Value("Timeout") << " ms\n";
        m_out << "  Autosampler  ";
        if (m_sampler.empty()) {
            m_out << "none\n";
        } else {
            const CRegistryPage& models = m_models.Page();
            auto id = [&](const char* name) {
                const std::string v = models.Value(name);
                // An absent unit ID is shown as 0, matching the default UnitIdQuestion offers.
                return ", unit ID " + (v.empty() ? std::string("0") : v);
            };
            const std::string dilutor = models.Value("Dilutor Version");
            const std::string valve = models.Value("Valve Version");
            m_out << ShownFor(SamplerModels(), m_sampler, m_sampler) << id("SamplerID") << "; dilutor "
                  << ShownFor(DilutorModels(), dilutor, dilutor)
                  << (dilutor == catalogue::kNoDilutor.Stored() ? "" : id("DilutorID"));
            if (models.Value("Exists") == "1") m_out << ", second L61" << id("Second DilutorID");
            m_out << "; valve " << ShownFor(ValveModels(), valve, valve)
                  << (valve.empty() ? "" : id("ValveID")) << "\n";
        }
        m_out << "  UV detector  " << (m_hasUV ? "U46, unit ID " + m_uv.Value("UV DetectorID") : "none")
              << "\n";
    }

    // Builds the complete list without writing anything. Pages that were never asked are left out,
    // and in their place the entries that mark the device as absent are added.
    std::vector<RegistryChange> Changes() const {
        std::vector<RegistryChange> changes = m_pumps.Changes();
        append(changes, m_comms.Changes());
        const std::string config = keys::kAutoSamplerConfiguration;
        if (m_sampler.empty()) {
            // No autosampler: no model, and nothing asked when a controller is created.
            changes.push_back({config, "Sampler Version", std::nullopt});
            changes.push_back({config, "First Run", RegValue(1u)});
        } else {
            append(changes, m_models.Page().Changes());
            append(changes, m_advanced->Changes());
            append(changes, m_positions->Changes());
            if (m_l61Page) append(changes, m_l61Page->Changes());
            // What the controller's first-run step would otherwise ask for.
            const bool heights =
                !m_advanced->Value("Travel Height").empty() && !m_advanced->Value("Needle Height").empty();
            // Becomes 0 only when the sampler is of the S48 family and both heights are filled in;
            // in every other case it is 1.
            changes.push_back({config, "First Run", RegValue(m_s48Family && heights ? 0u : 1u)});
        }
        if (m_hasUV)
            append(changes, m_uv.Changes());
        else
            changes.push_back({keys::kUVConfiguration, "UV DetectorID", std::nullopt});
        // With no detector the page's own changes are passed over, since m_uv may still hold the
        // unit ID it read from the registry.
        return changes;
    }

  private:
    // Taking more by value lets the temporary lists returned by the pages be moved from, not
    // copied.
    static void append(std::vector<RegistryChange>& to, std::vector<RegistryChange> more) {
        to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }

    // True when the type held by the page names a real pump; the stored form of "none" does not.
    // Position 2, for example, reads "PumpCType".
    bool IsPump(int p) const {
        OstrelPump model;
        return PumpFromName(m_pumps.Value(std::string("Pump") + static_cast<char>('A' + p) + "Type"), model);
    }
    bool IsTwoHead(int p) const {
        OstrelPump model = OSTREL_P71;
        return PumpFromName(m_pumps.Value(std::string("Pump") + static_cast<char>('A' + p) + "Type"),
                            model) &&
               IsMultipleHeadPump(model);
    }

    // Asks for model, unit ID, head and, for two-head pumps, mode. The model has to come first
    // because it decides which heads are offered and whether the rest is asked at all.
    void AskPump(int p) {
        const std::string letter(1, static_cast<char>('A' + p));
        const std::string typeName = "Pump" + letter + "Type", headName = "Pump" + letter + "Piston";
        Question model = NameQuestion("Pump " + letter + " model", PumpModels(), m_pumps.Value(typeName));
        const std::string stored = Ask(m_a, model);
        m_pumps.SetValue(typeName, stored);
        OstrelPump pump = OSTREL_P71;
        if (!PumpFromName(stored, pump)) {
            m_pumps.SetValue(headName, kNoHead);  // no pump, no head: nothing more to ask
            return;
        }
        Ask(m_a, PageQuestion(m_pumps, "Pump" + letter + "ID"));

        // The heads this model takes; the stored head is offered when it is one of them.
        std::vector<std::string> heads;
        for (const std::string& name : PistonNames()) {
            Piston head;
            if (StringToPiston(head, name) && HeadFitsPump(pump, head)) heads.push_back(name);
        }
        Question head;
        head.label = "Pump " + letter + " head";
        head.hint = "{" + Joined(heads, "|") + "}";
        const std::string current = m_pumps.Value(headName);
        // A stored head that does not fit a newly chosen model is replaced by the first one that
        // does. front() needs a non-empty list, so each model PumpFromName accepts must have at
        // least one fitting head.
        head.current =
            std::find(heads.begin(), heads.end(), current) != heads.end() ? current : heads.front();
        const std::string shownModel = ShownFor(PumpModels(), stored, stored);
        head.take = [this, pump, heads, headName, shownModel](const std::string& answer, std::string& value) {
            // Searches all head names, not just the fitting ones, so that a real head on the wrong
            // pump gets a different reason from an unknown name. The no-head name is skipped and
            // ends up as "is not a head".
            for (const std::string& name : PistonNames()) {
                if (Folded(name) != Folded(answer) || name == kNoHead) continue;
                if (std::find(heads.begin(), heads.end(), name) == heads.end())
                    return "a " + shownModel + " cannot take the head " + name + " (it takes " +
                           HeadsForPump(pump) + ")";
                value = name;
                // The page has the last word: a reason returned by SetValue makes Ask refuse the
                // answer.
                return m_pumps.SetValue(headName, name);
            }
            return "\"" + answer + "\" is not a head (" + HeadsForPump(pump) + ")";
        };
        Ask(m_a, head);
        if (IsMultipleHeadPump(pump))
            Ask(m_a, PageQuestion(m_pumps, "Pump" + letter + "Mode",
                                  "Pump " + letter + " mode (0 single head, 1 both heads as one pump)"));
    }

    // Pairs of positions on one pump body: only where two positions hold two-head pumps.
    void AskConnected() {
        int twoHead = 0;
        for (int p = 0; p < kPumpPositions; ++p) twoHead += IsTwoHead(p) ? 1 : 0;
        // With one two-head pump or none there is nothing to pair, so an earlier pairing is
        // cleared. P84s at A and C count as 2, and the question is asked.
        if (twoHead < 2) {
            m_pumps.SetValue("Connected Pumps", "");
            return;
        }
        const std::string shownBefore = m_pumps.Value("Connected Pumps");
        // Runs before the page's own check, and only for a non-empty answer. For "a, c" it skips
        // the comma and blank, maps the letters to positions 0 and 2, and refuses if either holds
        // no two-head pump.
        auto ok = [this](const std::string& answer, std::string& stored) {
            for (char c : answer) {
                if (c == ' ' || c == ',') continue;
                const int p = std::toupper(static_cast<unsigned char>(c)) - 'A';
                if (p < 0 || p >= kPumpPositions) continue;  // the page names it
                if (!IsTwoHead(p))
                    return std::string("pump ") + static_cast<char>('A' + p) + " is not a P84 or P85";
            }
            stored = answer;
            return std::string();
        };
        Question q = PageQuestion(m_pumps, "Connected Pumps", {}, ok);
        q.current = shownBefore;
        Ask(m_a, q);
    }

    Answers& m_a;
    std::ostream& m_out;
    CPumpConfig m_pumps;
    CCommsPage m_comms;
    mutable COstrelDefaultsDlg m_models;  // its page is only reached through a non-const accessor
    // Null until AskAutosampler knows the models that determine their fields.
    std::unique_ptr<CRegistryPage> m_advanced, m_positions, m_l61Page;
    CRegistryPage m_uv{"UV Detector", {UVField()}};
    std::string m_sampler;  // stored model number; empty: no autosampler
    bool m_s48Family = false, m_l61 = false, m_hasUV = false;
};

}  // namespace

// Returns kExitOk after saving and also when the user declines, kExitFailure when applying fails,
// and otherwise the code carried by the Stop.
int RunConfigureSession(AnswerMode mode, ConfigureStreams streams, const std::atomic<int>& signal) {
    Answers answers(mode, streams, signal);
    streams.out << "Configuration in " << Paths::RegistryFile().string() << "\n";
    switch (mode) {
        case AnswerMode::Terminal:
            streams.ask << "Enter keeps the value in brackets; - clears an optional one; Ctrl-C stops "
                           "without saving.\n";
            break;
        case AnswerMode::Script:
            streams.out << "Answers from standard input, one per line in the order asked.\n";
            break;
        case AnswerMode::Defaults:
            streams.out << "Every question takes its default (--defaults).\n";
            break;
    }
    try {
        Session session(answers, streams.out);
        session.AskPumps();
        session.AskPort();
        session.AskAutosampler();
        session.AskUV();
        session.Summary();
        // Off a terminal this returns true without reading a line, so a script needs no answer for
        // it.
        if (!answers.Confirm("Save these settings?")) {
            streams.out << "Nothing saved: the configuration is as it was.\n";
            return kExitOk;
        }
        // Last look at the signal before the write. With --defaults it is the only one, since Next
        // returns there before it reaches its own check.
        answers.StopOnSignal();
        try {
            // Changes() is built inside the inner try, so a failure there is reported like a
            // failed write. Stop is not a std::exception and would pass on to the outer handler.
            RegistryStore::Machine().Apply(session.Changes());
        } catch (const std::exception& e) {
            streams.err << "ostrel configure: the settings could not be saved (nothing saved): " << e.what()
                        << "\n";
            return kExitFailure;
        }
        streams.out << "Saved.\nConfiguration complete.\n";
        return kExitOk;
    } catch (const Stop& stop) {
        // Flushed first so that the answers already recorded come out ahead of the error message.
        streams.out.flush();
        if (!stop.why.empty()) streams.err << "ostrel configure: " << stop.why << "\n";
        return stop.code;
    }
}

}  // namespace ostrel::app
