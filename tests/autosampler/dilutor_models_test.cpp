// The dilutor and valve models by name, as a simulator configuration creates them, and the
// plunger limits they keep by themselves.
#include "sim/dilutor_models.h"

#include <gtest/gtest.h>

#include "sim/config_error.h"
#include "sim/model_registry.h"
#include "sim/valve_models.h"

namespace ostrel::sim {
namespace {

// Exercises the simulated dilutors and valve modules on their own, with no driver or bus between.
// The registry turns a name and JSON options into a model, and refuses a bad option with an error
// that names its field. The plunger models then take command text directly: Buffered returns
// nullopt for an accepted command and a value for a refused one, while Immediate answers a status
// query.
TEST(DilutorModels, BuiltInNamesCreateTheirModels) {
    const ModelRegistry& registry = ModelRegistry::Builtin();
    struct Case {
        const char* name;
        nlohmann::json options;
    };
    const Case cases[] = {
        {"l61", nullptr},
        {"l62", {{"initialised", true}, {"busy_answers", 2}}},
        {"s48-dilutor", {{"fault", "locked"}}},
        {"quad-dilutor", {{"fault", "short_status"}}},
        {"v27", nullptr},
        {"v28", {{"state", "LLLLIIII"}}},
        {"v29", {{"error", 3}}},
    };
    for (const Case& c : cases) {
        auto model = registry.Create(c.name, c.options);
        ASSERT_NE(model, nullptr) << c.name;
        EXPECT_EQ(model->ModelName(), c.name);
    }
    // The model name alone would not show an ignored option, so the cast reads back the state that
    // the option should have set.
    EXPECT_EQ(
        std::dynamic_pointer_cast<S48DilutorModel>(registry.Create("s48-dilutor", {{"fault", "locked"}}))
            ->GetMotorFault(),
        MotorFault::Locked);
    EXPECT_EQ(
        std::dynamic_pointer_cast<ValveModule>(registry.Create("v28", {{"state", "LLLLIIII"}}))->States(),
        "LLLLIIII");
}

TEST(DilutorModels, BadOptionsAreRefusedByName) {
    const ModelRegistry& registry = ModelRegistry::Builtin();
    struct Case {
        const char* name;
        nlohmann::json options;
        const char* field;
    };
    const Case cases[] = {
        {"l61", {{"fault", "melted"}}, "fault"},
        {"l62", {{"busy_answers", -1}}, "busy_answers"},
        {"quad-dilutor", {{"syringes", 4}}, "syringes"},
        {"v27", {{"state", "LL"}}, "state"},
        {"v29", {{"error", 8}}, "error"},
    };
    for (const Case& c : cases) {
        try {
            registry.Create(c.name, c.options);
            // Reached only when Create accepts the bad options, since a refusal jumps to the
            // handler.
            ADD_FAILURE() << c.name << " accepted " << c.options.dump();
        } catch (ConfigError& e) {
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
        }
    }
}

TEST(DilutorModels, PlungersStayInsideTheSyringe) {
    L62Model l62(0, true);
    ASSERT_EQ(l62.Buffered("PL100"), std::nullopt);
    ASSERT_EQ(l62.Buffered("SL6.00"), std::nullopt);
    // A stroke is only stored here; the limit is applied when BL starts it, where 0 - 10 would
    // pass empty.
    ASSERT_EQ(l62.Buffered("DL10"), std::nullopt);
    EXPECT_NE(l62.Buffered("BL"), std::nullopt);  // past empty
    EXPECT_EQ(l62.Overruns(), 1);
    EXPECT_EQ(l62.Immediate('S'), "01");
    // Clears the error, so the status goes from 01 back to 00 and the next stroke is accepted.
    EXPECT_EQ(l62.Immediate('$'), "$");
    EXPECT_EQ(l62.Immediate('S'), "00");
    ASSERT_EQ(l62.Buffered("AL100"), std::nullopt);
    ASSERT_EQ(l62.Buffered("BL"), std::nullopt);
    EXPECT_EQ(l62.Immediate('M').substr(0, 1), "R");
    // The plunger moves only with Tick. The cap of 200 steps keeps a stuck plunger from hanging
    // the test, and the volume must land on 100 without overshoot.
    for (int i = 0; i < 200 && l62.Volume(0) < 100; ++i) l62.Tick(0.1);
    EXPECT_DOUBLE_EQ(l62.Volume(0), 100.0);
    // One status letter and a five-digit volume per syringe, left first: 100 and 0.
    EXPECT_EQ(l62.Immediate('M'), "S00100S00000");

    QuadDilutorModel quad(true);
    ASSERT_EQ(quad.Buffered("P100"), std::nullopt);
    ASSERT_EQ(quad.Buffered("A,,,150.00"), std::nullopt);
    EXPECT_NE(quad.Buffered("B"), std::nullopt);
    EXPECT_EQ(quad.Immediate('M'), "MMMM");
    EXPECT_DOUBLE_EQ(quad.Volume(3), 0.0);
}

}  // namespace
}  // namespace ostrel::sim
