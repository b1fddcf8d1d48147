#pragma once
// The questions of `ostrel configure` and how their answers are read: from the terminal, from
// standard input one per line, or the defaults; each answer checked against the field it fills.
#include <algorithm>
#include <cctype>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "configure_session.h"
#include "exit_codes.h"
#include "host/config_pages.h"
#include "platform/format.h"

namespace ostrel::app::configure {

// Ends the session; nothing has been stored.
struct Stop {
    int code;
    std::string why;  // empty: said already
};

inline std::string Trim(const std::string& text) {
    size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
    return text.substr(a, b - a);
}

// A model name as a user may type it: any case, blanks and dashes ignored, with or without the
// maker's prefix ("P84", "p84", "OstrelP84", "Tetra S48").
inline std::string Folded(const std::string& text) {
    return catalogue::Folded(text);
}

inline bool IsNone(const std::string& answer) {
    const std::string f = Folded(answer);
    return answer == "-" || f == "none" || f == "no";
}

inline std::string Joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : separator) + item;
    return out;
}

// ---- asking ----

class Answers {
  public:
    Answers(AnswerMode mode, ConfigureStreams streams, const std::atomic<int>& signal)
        : m_mode(mode), m_s(streams), m_signal(signal) {}

    AnswerMode Mode() const { return m_mode; }

    // The next answer, trimmed; empty takes the default.
    std::string Next(const std::string& prompt, const std::string& label) {
        if (m_mode == AnswerMode::Defaults) return {};
        if (m_mode == AnswerMode::Terminal) m_s.ask << prompt << std::flush;
        m_s.out.flush();  // what was taken so far is on record before the next answer is awaited
        std::string line;
        ++m_line;
        const bool got = static_cast<bool>(std::getline(m_s.in, line));
        StopOnSignal();
        if (!got) {
            if (m_mode == AnswerMode::Terminal) m_s.ask << "\n";
            throw Stop{kExitBadInput,
                       Format("the answers end before line %d (%s): nothing saved", m_line, label.c_str())};
        }
        return Trim(line);
    }

    // An answer that does not fit: on a terminal said and asked again, else the end.
    void Refuse(const std::string& label, const std::string& why) {
        if (m_mode == AnswerMode::Terminal) {
            m_s.ask << "  " << why << "\n";
            return;
        }
        if (m_mode == AnswerMode::Defaults)
            throw Stop{kExitBadInput, "--defaults: " + label + ": " + why +
                                          " (answer it without --defaults): nothing saved"};
        throw Stop{kExitBadInput,
                   Format("line %d: %s: %s: nothing saved", m_line, label.c_str(), why.c_str())};
    }

    // The answer taken, for the record of a session nobody watched.
    void Taken(const std::string& label, const std::string& shown) {
        if (m_mode != AnswerMode::Terminal) m_s.out << label << ": " << shown << "\n";
    }

    void Section(const std::string& name) {
        (m_mode == AnswerMode::Terminal ? m_s.ask : m_s.out) << "\n== " << name << " ==\n";
    }

    void StopOnSignal() const {
        if (int signal = m_signal.load()) throw Stop{kExitSignalBase + signal, "stopped: nothing saved"};
    }

    bool Confirm(const std::string& question) {
        if (m_mode != AnswerMode::Terminal) return true;
        for (;;) {
            const std::string a = Folded(Next(question + " (y/n) [y]: ", question));
            if (a.empty() || a == "y" || a == "yes") return true;
            if (a == "n" || a == "no") return false;
        }
    }

  private:
    AnswerMode m_mode;
    ConfigureStreams m_s;
    const std::atomic<int>& m_signal;
    int m_line = 0;
};

// One question. take turns an answer into the value to store, or says why it does not fit.
struct Question {
    std::string label;
    std::string hint;     // "{P71|P72|...}", "(0 to 63)"
    std::string current;  // taken on Enter; empty: none
    bool optional = false;
    std::function<std::string(const std::string& answer, std::string& value)> take;
};

inline std::string Ask(Answers& answers, const Question& q) {
    for (;;) {
        const std::string shownCurrent = q.current.empty() && q.optional ? "-" : q.current;
        std::string prompt = q.label + (q.hint.empty() ? "" : " " + q.hint) + " [" + shownCurrent + "]: ";
        std::string a = answers.Next(prompt, q.label);
        if (a.empty()) a = q.current;
        std::string value, why;
        if (a.empty() && !q.optional)
            why = "a value is needed";
        else
            why = q.take(a, value);
        if (why.empty()) {
            answers.Taken(q.label, a.empty() ? "-" : a);
            return value;
        }
        answers.Refuse(q.label, why);
    }
}

inline const RegistryFieldSpec& Spec(const CRegistryPage& page, const std::string& name) {
    for (const auto& f : page.Fields())
        if (f.name == name) return f;
    throw std::logic_error("no field " + name + " on " + page.Title());
}

// A page's own reason without its label in front ("Pump A unit ID: 70 is outside ...").
inline std::string Reason(const std::string& why, const std::string& label) {
    const std::string prefix = label + ": ";
    return why.rfind(prefix, 0) == 0 ? why.substr(prefix.size()) : why;
}

// A question for one value of a page, checked by the page itself; the page keeps the answer.
// store maps the answer to the stored form (empty: refused, with why).
inline Question PageQuestion(CRegistryPage& page, const std::string& name, std::string label = {},
                             std::function<std::string(const std::string&, std::string&)> store = {}) {
    const RegistryFieldSpec& spec = Spec(page, name);
    Question q;
    q.label = label.empty() ? spec.label : label;
    q.current = page.Value(name);
    q.optional = spec.optional;
    if (!spec.choices.empty())
        q.hint = "{" + Joined(spec.choices, "|") + "}";
    else if (spec.kind == RegistryFieldSpec::Kind::Number)
        q.hint = Format("(%lld to %lld)", spec.minimum, spec.maximum);
    q.take = [&page, name, spec, store](const std::string& answer, std::string& value) {
        std::string stored = answer == "-" && spec.optional ? std::string() : answer;
        for (const std::string& choice : spec.choices)
            if (Folded(choice) == Folded(stored)) stored = choice;  // "true" is TRUE
        if (store && !stored.empty()) {
            std::string why = store(answer, stored);
            if (!why.empty()) return why;
        }
        std::string why = page.SetValue(name, stored);
        if (!why.empty()) return Reason(why, spec.label);
        value = stored;
        return std::string();
    };
    return q;
}

// An autosampler unit ID: an absent one reads as 0, so 0 is what Enter keeps.
inline Question UnitIdQuestion(CRegistryPage& page, const std::string& name, const std::string& label) {
    Question q = PageQuestion(page, name, label);
    q.optional = false;
    if (q.current.empty()) q.current = "0";
    return q;
}

}  // namespace ostrel::app::configure
