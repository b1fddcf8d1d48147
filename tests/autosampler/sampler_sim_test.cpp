// The simulated sampler arms on their own: built from configuration options by name, options
// checked, motion over simulated time, the KV arm holding commands behind "W", faults.
#include <gtest/gtest.h>

#include "sim/config_error.h"
#include "sim/model_registry.h"
#include "sim/sampler_models.h"

namespace ostrel::sim {
namespace {

// Simulated arms are driven directly here, with no driver or bus between. Each test builds its own
// arm, through the registry or a model's FromOptions, and sends it text: Buffered takes commands
// and returns nullopt or the refusal's text, while Immediate answers one-character queries. Tick
// advances simulated time, so a move must be ticked to its end before its final position can be
// checked.
TEST(SamplerSim, EveryModelIsRegisteredByName) {
    for (const char* name : {"S48", "TetraS48", "S56", "S57", "S58", "S59"}) {
        SCOPED_TRACE(name);
        auto model = ModelRegistry::Builtin().Create(name, nullptr);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->ModelName(), name);
        EXPECT_FALSE(model->Immediate('%').empty());
        EXPECT_EQ(model->Immediate('$'), "$");
    }
}

TEST(SamplerSim, BadOptionsNameTheOption) {
    struct Case {
        const char* model;
        nlohmann::json options;
        const char* field;
    } const cases[] = {
        {"S48", {{"sped", 10}}, "sped"},
        {"S48", {{"inputs", "01x0"}}, "inputs"},
        {"S48", {{"unpowered", "Q"}}, "unpowered"},
        {"S48", {{"x_min", 10}, {"x_max", 5}}, "x_max"},
        {"TetraS48", {{"spacing", 20}}, "spacing"},
        {"TetraS48", {{"stop_short_probe", "e"}}, "stop_short_probe"},
        {"S57", {{"x_offset", "ten"}}, "x_offset"},
        {"S59", {{"spacing", 90}}, "spacing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.dump());
        try {
            ModelRegistry::Builtin().Create(c.model, c.options);
            ADD_FAILURE() << "accepted";
        } catch (ConfigError& e) {
            EXPECT_EQ(e.Field(), c.field);
        }
    }
}

TEST(SamplerSim, TheArmMovesAtItsSpeed) {
    auto arm = S48Model::FromOptions({{"speed", 100}, {"homed", true}});
    EXPECT_EQ(arm->Buffered("X250/0"), std::nullopt);
    EXPECT_TRUE(arm->Moving());
    EXPECT_EQ(arm->Immediate('M'), "RPPP");
    // At speed 100, X stands at 100 after 1.0 s and at 240 after 2.4 s. The last 0.2 s would carry
    // it to 260, but it stops at its target, 250, and the first letter of the 'M' reply goes from
    // R to P.
    arm->Tick(1.0);
    EXPECT_EQ(arm->Position(0), 100);
    EXPECT_EQ(arm->Immediate('X'), "100100/0000");
    arm->Tick(1.4);
    EXPECT_EQ(arm->Position(0), 240);  // not yet reported as there
    arm->Tick(0.2);
    EXPECT_EQ(arm->Position(0), 250);
    EXPECT_EQ(arm->Immediate('M'), "PPPP");
}

TEST(SamplerSim, RefusedTargetsStayRefusedUntilTheNextGoodMove) {
    auto arm = S48Model::FromOptions(nullptr);
    // One past the limit: no move starts, but the third letter of 'M' becomes E. The accepted Z10
    // turns it to R, and the tick to P.
    EXPECT_EQ(arm->Buffered("Z2001"), std::string("Z outside travel 0..2000"));
    EXPECT_EQ(arm->Immediate('M'), "PPEP");
    EXPECT_EQ(arm->Immediate('Z')[0], 'E');
    EXPECT_EQ(arm->Buffered("Z10"), std::nullopt);
    EXPECT_EQ(arm->Immediate('M'), "PPRP");
    arm->Tick(1.0);
    EXPECT_EQ(arm->Immediate('M'), "PPPP");
    EXPECT_EQ(arm->Buffered("Q1"), std::string("unknown command"));
}

TEST(SamplerSim, TetraRepliesHaveTheirLengths) {
    auto arm = TetraS48Model::FromOptions({{"homed", true}});
    EXPECT_EQ(arm->Buffered("Xa100/200"), std::nullopt);
    arm->Tick(1.0);
    EXPECT_EQ(arm->Buffered("Zb-42"), std::nullopt);
    arm->Tick(1.0);
    // Probe 'a' went to 100 and the others stand 90 apart: 190, 280, 370.
    EXPECT_EQ(arm->Immediate('X'), "00100,00190,00280,00370");
    EXPECT_EQ(arm->Immediate('Y'), "00200");
    EXPECT_EQ(arm->Immediate('Z'), "0000,-042,0000,0000");
    EXPECT_EQ(arm->Immediate('w'), "90");
    EXPECT_EQ(arm->Immediate('e'), "0");
    // A refused spacing leaves error number 24 and an E in 'm'. Immediate 'e' reads the number;
    // Buffered "e" clears both.
    EXPECT_EQ(arm->Buffered("w5000"), std::string("w outside travel 84..1000"));
    EXPECT_EQ(arm->Immediate('e'), "24");
    EXPECT_EQ(arm->Immediate('m'), "PPPE");
    EXPECT_EQ(arm->Buffered("e"), std::nullopt);
    EXPECT_EQ(arm->Immediate('e'), "0");
    EXPECT_EQ(arm->Immediate('m'), "PPPP");
}

TEST(SamplerSim, KVHoldsCommandsBehindAWait) {
    auto arm = KVSamplerModel::FromOptions("S59", {{"speed", 100}});
    EXPECT_EQ(arm->Buffered("X100/0"), std::nullopt);
    EXPECT_EQ(arm->Buffered("W"), std::nullopt);
    EXPECT_EQ(arm->Buffered("Z50"), std::nullopt);
    EXPECT_EQ(arm->Buffered("I1/"), std::nullopt);
    EXPECT_TRUE(arm->Holding());
    // The X move of 100 takes 1.0 s at this speed. At 0.5 s the held Z50 and I1/ are accepted but
    // have not run, so the Z target is still 0; at 1.1 s both have.
    arm->Tick(0.5);
    EXPECT_EQ(arm->Target(2), 0);
    EXPECT_EQ(arm->ValvePosition(0), -1);
    arm->Tick(0.6);  // the XY move ends: the held commands run
    EXPECT_FALSE(arm->Holding());
    EXPECT_EQ(arm->Target(2), 50);
    EXPECT_EQ(arm->ValvePosition(0), 1);
    EXPECT_EQ(arm->ValvePosition(1), -1);
    EXPECT_EQ(arm->ValveLog(), (std::vector<std::string>{"I1/"}));
    EXPECT_EQ(KVSamplerModel::FromOptions("S56", nullptr)->Buffered("I1"), std::string("no valve"));
}

}  // namespace
}  // namespace ostrel::sim
