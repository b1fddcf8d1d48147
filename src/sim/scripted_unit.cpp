/*
 * Answers bus commands from a script held in tables: one reply per immediate character and an
 * ordered list of rules for buffered lines. The tables are filled from JSON options or by the
 * setters, and a matching buffered line can rewrite the replies that later immediate commands get.
 * Both command paths record what arrived, offer it to a hook, and consult the tables only if the
 * hook declines. One mutex guards tables, hooks and records, and it is released while a hook runs.
 */
#include "sim/scripted_unit.h"

#include "sim/builtin_models.h"
#include "sim/model_registry.h"

namespace ostrel::sim {
namespace {

// JSON keys are strings, so the length is checked here; it counts bytes, which means a character
// outside ASCII is refused too.
char CommandKey(const std::string& key, const std::string& field) {
    if (key.size() != 1) throw ConfigError("", field, "must be one character, not \"" + key + "\"");
    return key[0];
}

std::string ReplaceRest(std::string text, const std::string& rest) {
    const std::string token = "{rest}";
    // The search resumes behind the inserted text, so a "{rest}" within rest itself is not
    // expanded again. With "p{rest}" and "1000" the token at 1 gives "p1000" and the search goes
    // on at 5.
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + rest.size()))
        text.replace(at, token.size(), rest);
    return text;
}

std::map<char, std::string> ReplyTable(const nlohmann::json& table, const std::string& field) {
    if (!table.is_object()) throw ConfigError("", field, "must be an object of character: reply");
    std::map<char, std::string> replies;
    for (auto it = table.begin(); it != table.end(); ++it) {
        // The path names the entry at fault, such as "immediate.s".
        std::string f = field + "." + it.key();
        char c = CommandKey(it.key(), f);
        if (!it->is_string()) throw ConfigError("", f, "must be a text");
        replies[c] = it->get<std::string>();
    }
    return replies;
}

}  // namespace

std::shared_ptr<ScriptedUnit> ScriptedUnit::FromOptions(const nlohmann::json& json) {
    ModelOptions options(json);
    options.AllowOnly({"immediate", "default", "lines", "reject_unknown"});
    auto unit = std::make_shared<ScriptedUnit>();
    if (const nlohmann::json* table = options.Find("immediate"))
        for (auto& [c, reply] : ReplyTable(*table, "immediate")) unit->SetReply(c, reply);
    unit->SetDefaultReply(options.Text("default", ""));
    unit->SetRejectUnknownLines(options.Bool("reject_unknown", false));
    if (const nlohmann::json* lines = options.Find("lines")) {
        if (!lines->is_array()) throw ConfigError("", "lines", "must be a list of line rules");
        for (size_t i = 0; i < lines->size(); ++i) {
            const std::string field = "lines[" + std::to_string(i) + "]";
            try {
                ModelOptions rule((*lines)[i]);
                rule.AllowOnly({"exact", "prefix", "set", "reject"});
                LineRule r;
                // Equal answers mean both keys are present or neither is, and both cases are
                // refused.
                if (rule.Has("exact") == rule.Has("prefix"))
                    throw ConfigError("", "", "needs exactly one of \"exact\" and \"prefix\"");
                r.prefix = rule.Has("prefix");
                r.match = rule.Text(r.prefix ? "prefix" : "exact", "");
                if (const nlohmann::json* set = rule.Find("set")) r.setReplies = ReplyTable(*set, "set");
                // A rule without "reject" leaves the optional empty, which accepts the line.
                if (rule.Has("reject")) r.reject = rule.Text("reject", "");
                unit->AddLineRule(std::move(r));
            } catch (const ConfigError& e) {
                throw e.Within("", field);
            }
        }
    }
    return unit;
}

void ScriptedUnit::SetReply(char command, std::string reply) {
    std::lock_guard lock(m_mutex);
    m_replies[command] = std::move(reply);
}

void ScriptedUnit::ClearReply(char command) {
    std::lock_guard lock(m_mutex);
    m_replies.erase(command);
}

void ScriptedUnit::SetDefaultReply(std::string reply) {
    std::lock_guard lock(m_mutex);
    m_defaultReply = std::move(reply);
}

void ScriptedUnit::AddLineRule(LineRule rule) {
    std::lock_guard lock(m_mutex);
    m_rules.push_back(std::move(rule));
}

void ScriptedUnit::SetRejectUnknownLines(bool reject) {
    std::lock_guard lock(m_mutex);
    m_rejectUnknown = reject;
}

void ScriptedUnit::SetImmediateHook(ImmediateHook hook) {
    std::lock_guard lock(m_mutex);
    m_immediateHook = std::move(hook);
}

void ScriptedUnit::SetBufferedHook(BufferedHook hook) {
    std::lock_guard lock(m_mutex);
    m_bufferedHook = std::move(hook);
}

int ScriptedUnit::ImmediateCount(char command) const {
    std::lock_guard lock(m_mutex);
    auto it = m_immediateCounts.find(command);
    // Looks up without inserting, so asking about a character that never arrived gives 0 and adds
    // no entry.
    return it == m_immediateCounts.end() ? 0 : it->second;
}

std::vector<std::string> ScriptedUnit::Lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::string ScriptedUnit::Immediate(char command) {
    ImmediateHook hook;
    {
        std::lock_guard lock(m_mutex);
        // Counted before the hook runs, so commands the hook answers are included.
        ++m_immediateCounts[command];
        hook = m_immediateHook;
    }
    // Hooks run unlocked so that they may script this unit further.
    if (hook)
        if (std::optional<std::string> reply = hook(command)) return *reply;
    std::lock_guard lock(m_mutex);
    auto it = m_replies.find(command);
    return it != m_replies.end() ? it->second : m_defaultReply;
}

std::optional<std::string> ScriptedUnit::Buffered(const std::string& line) {
    BufferedHook hook;
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
        hook = m_bufferedHook;
    }
    std::optional<std::string> rejected;
    // A reason counts only when the hook returns true; otherwise it is dropped and the rules
    // decide.
    if (hook && hook(line, rejected)) return rejected;
    // The rules are read after the hook, so changes it makes already apply to this line. The lock
    // is then held to the end because found points into m_rules.
    std::lock_guard lock(m_mutex);
    const LineRule* found = nullptr;
    for (const LineRule& r : m_rules)
        if (!r.prefix && r.match == line) {
            found = &r;
            break;
        }
    // Prefix rules get their turn only when no exact rule matched. The first match wins, so a
    // short prefix added early hides a longer one added later, and an empty prefix matches every
    // line.
    if (!found)
        for (const LineRule& r : m_rules)
            if (r.prefix && line.compare(0, r.match.size(), r.match) == 0) {
                found = &r;
                break;
            }
    if (!found) {
        if (m_rejectUnknown) return std::string("unknown command");
        return std::nullopt;
    }
    // Empty after an exact match.
    const std::string rest = line.substr(found->match.size());
    // Replies are set even when the rule also rejects the line. ReplaceRest works on a copy, so
    // the rule keeps its "{rest}" for the next line.
    for (auto& [c, reply] : found->setReplies) m_replies[c] = ReplaceRest(reply, rest);
    return found->reject;
}

void RegisterScriptedModels(ModelRegistry& registry) {
    registry.Register("scripted", [](const nlohmann::json& options) -> std::shared_ptr<UnitModel> {
        return ScriptedUnit::FromOptions(options);
    });
}

}  // namespace ostrel::sim
