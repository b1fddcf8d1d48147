#pragma once
// A unit whose answers a test (or a configuration file) writes: canned replies per immediate
// character, effects per buffered line (matched exactly or by prefix), a default reply, and
// hooks that see every command first.
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sim/unit_model.h"

namespace ostrel::sim {

class ScriptedUnit : public UnitModel {
  public:
    // What a matching buffered line does.
    struct LineRule {
        std::string match;
        bool prefix = false;
        // Immediate replies set by the line; "{rest}" in a reply stands for the text of the line
        // after the match (so prefix "s" with {"s": "{rest}"} makes "s1000" answer "s" with
        // "1000").
        std::map<char, std::string> setReplies;
        // When set, the line is rejected with this reason.
        std::optional<std::string> reject;
    };

    // Returns the reply when it handles the command, std::nullopt to leave it to the script.
    using ImmediateHook = std::function<std::optional<std::string>(char command)>;
    // Returns true when it handled the line, putting any rejection reason into rejected.
    using BufferedHook = std::function<bool(const std::string& line, std::optional<std::string>& rejected)>;

    ScriptedUnit() = default;
    // Options as in a configuration file (docs/simulator.md); throws ConfigError.
    static std::shared_ptr<ScriptedUnit> FromOptions(const nlohmann::json& options);

    void SetReply(char command, std::string reply);
    void ClearReply(char command);
    // The reply to an immediate command with no reply of its own; empty = no answer.
    void SetDefaultReply(std::string reply);
    // Rules are tried in the order added; an exact rule before a prefix rule wins when both
    // match.
    void AddLineRule(LineRule rule);
    // Lines that match no rule are accepted (default) or rejected as "unknown command".
    void SetRejectUnknownLines(bool reject);
    void SetImmediateHook(ImmediateHook hook);
    void SetBufferedHook(BufferedHook hook);

    // Counts of what arrived, for tests that do not look at the bus transcript.
    int ImmediateCount(char command) const;
    std::vector<std::string> Lines() const;

    std::string ModelName() const override { return "scripted"; }
    std::string Immediate(char command) override;
    std::optional<std::string> Buffered(const std::string& line) override;

  private:
    mutable std::mutex m_mutex;
    std::map<char, std::string> m_replies;
    std::string m_defaultReply;
    std::vector<LineRule> m_rules;
    bool m_rejectUnknown = false;
    ImmediateHook m_immediateHook;
    BufferedHook m_bufferedHook;
    std::map<char, int> m_immediateCounts;
    std::vector<std::string> m_lines;
};

}  // namespace ostrel::sim
