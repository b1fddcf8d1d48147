// The simulated U46 on its own: what it accepts, what it keeps, what it rejects, its options.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/model_registry.h"
#include "sim/uv_model.h"

namespace ostrel::sim {
namespace {

// Buffered returns nullopt for an accepted line and a value for a rejected one. Each accepted
// setting is kept twice: as a number in the state, and as the text that was sent, so parameter 1
// reads back as 0.500. A parameter never sent has no value.
TEST(U46Model, KeepsTheSettingsAndTheLampItIsSent) {
    U46Model uv;
    EXPECT_EQ(uv.GetState(), U46Model::State{});
    for (const char* line : {"P0=254", "P1=0.500", "P3=2.0", "P31=16", "L1", "Y1"})
        EXPECT_EQ(uv.Buffered(line), std::nullopt) << line;
    EXPECT_EQ(uv.Wavelength(), 254);
    EXPECT_DOUBLE_EQ(uv.SettingP1(), 0.5);
    EXPECT_DOUBLE_EQ(uv.SettingP3(), 2.0);
    EXPECT_TRUE(uv.LampOn());
    EXPECT_EQ(uv.Parameter(31), std::optional<std::string>("16"));
    EXPECT_EQ(uv.Parameter(1), std::optional<std::string>("0.500"));
    EXPECT_EQ(uv.Parameter(2), std::nullopt);
    EXPECT_EQ(uv.AuxCommands(), 1);
    EXPECT_EQ(uv.Buffered("L0"), std::nullopt);
    EXPECT_FALSE(uv.LampOn());
    // L1 and L0 are one switch each.
    EXPECT_EQ(uv.LampSwitches(), 2);
}

TEST(U46Model, RejectsWhatTheDetectorDoesNotUnderstandAndKeepsItsState) {
    // A line must match as a whole: L10 is not L1 with a tail, P0 takes no fraction, and a blank
    // after the equals sign or an overlong parameter number is refused.
    const char* rejected[] = {"",  "P",  "P0",  "P0=", "P0=25.4", "P0=abc", "Px=1", "P1=", "P1=1x",   "P3= 2",
                              "L", "L2", "L10", "Y",   "Y2",      "Q1",     "=5",   "P=5", "P12345=1"};
    U46Model uv;
    for (const char* line : rejected) EXPECT_NE(uv.Buffered(line), std::nullopt) << '"' << line << '"';
    EXPECT_EQ(uv.GetState(), U46Model::State{});
    EXPECT_EQ(uv.LampSwitches(), 0);
    EXPECT_EQ(uv.AuxCommands(), 0);
}

// The state given to the constructor is the one that a reset returns to, here 300 with the lamp
// on. The reset also forgets the stored parameter texts, not just the values.
TEST(U46Model, AnswersItsIdentityAndResetsToThePowerOnState) {
    U46Model uv({300, 0.1, 1.0, true}, "U46 V3.2");
    EXPECT_EQ(uv.Immediate('%'), "U46 V3.2");
    uv.Buffered("P0=254");
    uv.Buffered("L0");
    EXPECT_EQ(uv.Immediate('$'), "$");
    EXPECT_EQ(uv.GetState(), (U46Model::State{300, 0.1, 1.0, true}));
    EXPECT_EQ(uv.Parameter(0), std::nullopt);
    EXPECT_EQ(uv.Resets(), 1);
    EXPECT_EQ(uv.Immediate('?'), "");  // no answer
}

TEST(U46Model, IsBuiltFromItsOptions) {
    auto model = ModelRegistry::Builtin().Create(
        "U46",
        nlohmann::json{{"identity", "U46 X"}, {"wavelength", 280}, {"p1", 0.02}, {"p3", 8}, {"lamp", true}});
    auto uv = std::dynamic_pointer_cast<U46Model>(model);
    ASSERT_NE(uv, nullptr);
    EXPECT_EQ(uv->ModelName(), "U46");
    EXPECT_EQ(uv->GetState(), (U46Model::State{280, 0.02, 8.0, true}));
    EXPECT_EQ(uv->Immediate('%'), "U46 X");
    // Null options are accepted and still give a model.
    EXPECT_NE(ModelRegistry::Builtin().Create("U46", nullptr), nullptr);
}

// Covers a misspelt key, a value out of range and wrong types; a lamp value of 1 is not taken for
// true.
TEST(U46Model, BadOptionsNameTheOption) {
    const std::vector<std::pair<nlohmann::json, std::string>> cases = {
        {{{"wavelenght", 254}}, "wavelenght"},
        {{{"wavelength", 0}}, "wavelength"},
        {{{"wavelength", "254"}}, "wavelength"},
        {{{"lamp", 1}}, "lamp"},
        {{{"p1", "x"}}, "p1"},
    };
    for (const auto& [options, field] : cases) {
        try {
            U46Model::FromOptions(options);
            // Reached only when the bad options were accepted.
            ADD_FAILURE() << options.dump();
        } catch (const ConfigError& e) {
            EXPECT_NE(std::string(e.what()).find(field), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace ostrel::sim
