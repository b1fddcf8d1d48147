// The scripted unit: canned replies, line rules and hooks.
#include "sim/scripted_unit.h"

#include <gtest/gtest.h>

#include "sim/config_error.h"
#include "sim/master_port.h"
#include "sim/sim_bus.h"
#include "support/test_support.h"

namespace ostrel::sim {
namespace {

// Checks how the scripted unit chooses its answers, mostly by calling Immediate and Buffered
// directly and once through a running bus. An immediate command goes to the hook first, then to
// the reply set for its character, then to the default reply. A buffered line goes to its hook and
// then to the line rules, which can change later immediate replies or reject the line. Buffered
// returns nullopt for an accepted line and the reason for a rejected one. The last tests build the
// same script from JSON options.
TEST(ScriptedUnitTest, RepliesPerCharacterWithDefault) {
    ScriptedUnit unit;
    unit.SetReply('%', "V2");
    EXPECT_EQ(unit.Immediate('%'), "V2");
    EXPECT_EQ(unit.Immediate('?'), "");
    unit.SetDefaultReply("E");
    EXPECT_EQ(unit.Immediate('?'), "E");
    unit.ClearReply('%');
    EXPECT_EQ(unit.Immediate('%'), "E");
    EXPECT_EQ(unit.ImmediateCount('%'), 2);
}

TEST(ScriptedUnitTest, ExactRuleWinsOverPrefixAndRestIsSubstituted) {
    ScriptedUnit unit;
    // The prefix rule is added before the exact one on purpose: "s0" matches both, and the exact
    // rule must win although it comes later. For "s1000" the part after the prefix, "1000",
    // replaces {rest} and becomes the reply to 's'.
    unit.AddLineRule({"s", true, {{'s', "{rest}"}}, std::nullopt});
    unit.AddLineRule({"s0", false, {{'s', "STOPPED"}}, std::nullopt});
    unit.AddLineRule({"X", true, {}, std::string("not here")});
    EXPECT_EQ(unit.Buffered("s1000"), std::nullopt);
    EXPECT_EQ(unit.Immediate('s'), "1000");
    EXPECT_EQ(unit.Buffered("s0"), std::nullopt);
    EXPECT_EQ(unit.Immediate('s'), "STOPPED");
    EXPECT_EQ(unit.Buffered("X12"), std::optional<std::string>("not here"));
    EXPECT_EQ(unit.Buffered("Q"), std::nullopt);  // unknown lines accepted by default
    unit.SetRejectUnknownLines(true);
    EXPECT_EQ(unit.Buffered("Q"), std::optional<std::string>("unknown command"));
    // Rejected lines are recorded too: Q appears twice, once accepted and once refused.
    EXPECT_EQ(unit.Lines(), (std::vector<std::string>{"s1000", "s0", "X12", "Q", "Q"}));
}

TEST(ScriptedUnitTest, HooksSeeCommandsFirstAndMayPassThem) {
    ScriptedUnit unit;
    unit.SetReply('a', "script");
    // Returning nullopt passes the command on to the script; a text, even for a character without
    // a scripted reply, is the answer.
    unit.SetImmediateHook([](char c) -> std::optional<std::string> {
        if (c == 'h') return std::string("hook");
        return std::nullopt;
    });
    // The return value says whether the hook dealt with the line, and the reason for a refusal
    // goes out through the second parameter. With false, the line rules decide as usual.
    unit.SetBufferedHook([](const std::string& line, std::optional<std::string>& rejected) {
        if (line != "bad") return false;
        rejected = "hooked";
        return true;
    });
    EXPECT_EQ(unit.Immediate('h'), "hook");
    EXPECT_EQ(unit.Immediate('a'), "script");
    EXPECT_EQ(unit.Buffered("bad"), std::optional<std::string>("hooked"));
    EXPECT_EQ(unit.Buffered("good"), std::nullopt);
}

TEST(ScriptedUnitTest, HookMayScriptTheUnitFromTheServingThread) {
    ostrel::test::TempHome home;
    SimBus bus;
    auto unit = std::make_shared<ScriptedUnit>();
    // The unit owns its hook, so a shared_ptr captured there would form a cycle and the unit would
    // never be freed.
    std::weak_ptr<ScriptedUnit> weak = unit;
    int polls = 0;
    // SetReply is called here from inside the unit's own Immediate, so the unit must not hold a
    // lock during the hook that SetReply would wait for. The reply is looked up after the hook
    // returns, which is why the third poll itself already gets READY.
    unit->SetImmediateHook([weak, &polls](char c) -> std::optional<std::string> {
        if (c != 'B') return std::nullopt;
        if (++polls == 3)
            if (auto u = weak.lock()) u->SetReply('B', "READY");
        return std::nullopt;
    });
    unit->SetReply('B', "BUSY");
    bus.AddUnit(9, unit);
    ASSERT_TRUE(bus.Start());
    test::MasterPort port(bus.DevicePath());
    ASSERT_EQ(port.Connect(9), 137);
    EXPECT_EQ(port.Immediate('B').reply, "BUSY");
    EXPECT_EQ(port.Immediate('B').reply, "BUSY");
    EXPECT_EQ(port.Immediate('B').reply, "READY");
}

TEST(ScriptedUnitTest, OptionsBuildTheScript) {
    auto unit = ScriptedUnit::FromOptions(nlohmann::json::parse(R"({
        "immediate": {"%": "P71", "s": "0"},
        "default": "?",
        "lines": [{"prefix": "s", "set": {"s": "{rest}"}}, {"exact": "Z", "reject": "no"}],
        "reject_unknown": true})"));
    EXPECT_EQ(unit->Immediate('%'), "P71");
    EXPECT_EQ(unit->Immediate('x'), "?");
    EXPECT_EQ(unit->Buffered("s55"), std::nullopt);
    // The accepted line "s55" has replaced the "0" that the options gave as the first reply to
    // 's'.
    EXPECT_EQ(unit->Immediate('s'), "55");
    EXPECT_EQ(unit->Buffered("Z"), std::optional<std::string>("no"));
    EXPECT_EQ(unit->Buffered("W"), std::optional<std::string>("unknown command"));
}

TEST(ScriptedUnitTest, BadOptionsNameTheField) {
    // Each message begins with the path to the faulty field, with list positions counted from 0:
    // lines[1] is the second rule, which has neither "exact" nor "prefix".
    const std::pair<const char*, const char*> cases[] = {
        {R"({"immediate": {"ab": "x"}})", "immediate.ab: must be one character, not \"ab\""},
        {R"({"immediate": {"a": 1}})", "immediate.a: must be a text"},
        {R"({"immediate": []})", "immediate: must be an object of character: reply"},
        {R"({"lines": {}})", "lines: must be a list of line rules"},
        {R"({"lines": [{"exact": "a"}, {"set": {}}]})",
         "lines[1]: needs exactly one of \"exact\" and \"prefix\""},
        {R"({"lines": [{"prefix": "a", "set": {"s": 5}}]})", "lines[0].set.s: must be a text"},
        {R"({"reject_unknown": 1})", "reject_unknown: must be true or false"},
        {R"({"replies": {}})", "replies: unknown option (known: immediate, default, lines, reject_unknown)"},
        {R"([1])", "options must be an object"},
    };
    for (auto& [json, message] : cases) {
        try {
            ScriptedUnit::FromOptions(nlohmann::json::parse(json));
            // Reached when the options were accepted without an exception. Types other than
            // ConfigError are not caught here, and gtest reports them as a failure.
            ADD_FAILURE() << json;
        } catch (const ConfigError& e) {
            // The whole text is compared, so rewording a message or adding a known option means
            // changing this table as well.
            EXPECT_EQ(std::string(e.what()), message) << json;
        }
    }
}

}  // namespace
}  // namespace ostrel::sim
