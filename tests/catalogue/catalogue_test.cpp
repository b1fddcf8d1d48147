// The catalogue against what is built from it: every model the simulator can build has a row and
// every simulated row a model; every pump row makes its driver; stored numbers, codes and names
// round-trip; the configuration pages offer exactly the catalogue's models.
#include "catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "autosampler/autosampler_config.h"
#include "host/config_pages.h"
#include "pumps/dummy_pump.h"
#include "pumps/ostrel_p84_head.h"
#include "pumps/ostrel_single_head_pump.h"
#include "pumps/piston.h"
#include "pumps/pump_driver_factory.h"
#include "pumps/pump_names.h"
#include "sim/model_registry.h"

namespace ostrel {
namespace {

using catalogue::Family;
using catalogue::ModelRow;

constexpr Family kAllFamilies[] = {Family::Pump, Family::Sampler, Family::Dilutor, Family::Valve,
                                   Family::UVDetector};

std::vector<const ModelRow*> AllRows() {
    std::vector<const ModelRow*> rows;
    for (Family f : kAllFamilies)
        for (const ModelRow* row : catalogue::Models(f)) rows.push_back(row);
    return rows;
}

// The simulator's models that imitate no catalogue instrument.
const std::set<std::string> kSimulatorOnly = {"scripted", "contacts"};

TEST(CatalogueTest, EverySimulatedModelHasARowAndEverySimulatedRowItsModel) {
    const sim::ModelRegistry& registry = sim::ModelRegistry::Builtin();
    for (const std::string& name : registry.Names()) {
        if (kSimulatorOnly.count(name)) continue;
        SCOPED_TRACE(name);
        EXPECT_NE(catalogue::BySimName(name), nullptr) << "the simulator builds a model the catalogue lacks";
    }
    for (const ModelRow* row : AllRows()) {
        if (row->simName.empty()) continue;
        const std::string name(row->simName);
        SCOPED_TRACE(name);
        ASSERT_TRUE(registry.Has(name));
        std::shared_ptr<sim::UnitModel> model = registry.Create(name, nullptr);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->ModelName(), name);
        EXPECT_EQ(catalogue::BySimName(name), row);
    }
}

TEST(CatalogueTest, EveryPumpRowMakesItsDriver) {
    for (const ModelRow* row : catalogue::kPumps) {
        SCOPED_TRACE(std::string(row->configName));
        PumpDriverConfig config;
        int head = -1;
        for (int h = 0; h < catalogue::kHeadCount && head < 0; ++h)
            if (catalogue::TakesHead(*row, h)) head = h;
        ASSERT_GE(head, 0) << "a pump that takes no head";
        for (int p = 0; p < catalogue::kPumpPositionCount; ++p) {
            config.types[p] = std::string(row->configName);
            config.heads[p] = std::string(catalogue::kHeads[head].name);
        }
        std::unique_ptr<COstrelPump> drivers[4];
        CreatePumpDrivers(config, nullptr, drivers, {});
        for (const auto& driver : drivers) {
            ASSERT_NE(driver, nullptr);
            EXPECT_EQ(dynamic_cast<CDummyPump*>(driver.get()), nullptr);
            EXPECT_EQ(driver->Name(), row->configName);
            EXPECT_EQ(dynamic_cast<COstrelP84Head*>(driver.get()) != nullptr, row->headCount == 2);
        }
        OstrelPump pump = OSTREL_P71;
        ASSERT_TRUE(PumpFromName(std::string(row->configName), pump));
        EXPECT_EQ(pump, row->code);
        std::string name;
        ASSERT_EQ(PumpToString(pump, name), 1);
        EXPECT_EQ(name, row->configName);
        EXPECT_EQ(IsMultipleHeadPump(pump), row->headCount == 2 ? 1 : 0);
    }
    for (std::string_view none : {catalogue::kNoPump, catalogue::kDummyPump, std::string_view("ostrelp71")}) {
        SCOPED_TRACE(std::string(none));
        PumpDriverConfig config;
        config.types[0] = std::string(none);
        std::unique_ptr<COstrelPump> drivers[4];
        CreatePumpDrivers(config, nullptr, drivers, {});
        EXPECT_NE(dynamic_cast<CDummyPump*>(drivers[0].get()), nullptr);
        EXPECT_EQ(catalogue::PumpByConfigName(none), nullptr);
    }
}

TEST(CatalogueTest, StoredNumbersGiveTheDriversEnumerations) {
    for (const ModelRow* row : catalogue::kSamplers) {
        EXPECT_EQ(SamplerFromNumber(row->number), row->code) << row->number;
        EXPECT_EQ(catalogue::ByCode(Family::Sampler, row->code), row);
    }
    for (const ModelRow* row : catalogue::kDilutors) {
        EXPECT_EQ(DilutorFromNumber(row->number), row->code) << row->number;
        EXPECT_EQ(catalogue::ByCode(Family::Dilutor, row->code), row);
    }
    for (const ModelRow* row : catalogue::kValves) {
        EXPECT_EQ(ValveFromNumber(row->number), row->code) << row->number;
        EXPECT_EQ(catalogue::ByCode(Family::Valve, row->code), row);
    }
    for (int unknown : {0, -1, 47, 63, 449, 1001}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(SamplerFromNumber(unknown), NoSampler);
        EXPECT_EQ(DilutorFromNumber(unknown), UnknownDilutor);
        EXPECT_EQ(ValveFromNumber(unknown), NoValve);
    }
    EXPECT_EQ(DilutorFromNumber(catalogue::kNoDilutor.number), NoDilutor);
}

TEST(CatalogueTest, EveryNameAUserMayTypeFindsItsRow) {
    for (const ModelRow* row : AllRows()) {
        const Family f = row->family;
        const std::string shown(row->shown);
        SCOPED_TRACE(shown);
        EXPECT_EQ(catalogue::ByTypedName(f, shown), row);
        EXPECT_EQ(catalogue::ByTypedName(f, row->Stored()), row);
        EXPECT_EQ(catalogue::ByNumber(f, row->number), row);
        std::string loud = "Ostrel ";
        for (char c : shown) loud += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(catalogue::ByTypedName(f, loud), row) << loud;
        for (std::string_view typed : row->typed)
            if (!typed.empty()) {
                EXPECT_EQ(catalogue::ByTypedName(f, typed), row) << typed;
            }
    }
    EXPECT_EQ(catalogue::ByTypedName(Family::Sampler, "S49"), nullptr);
    EXPECT_EQ(catalogue::ByTypedName(Family::Valve, ""), nullptr);
    // One name, two families: the S48 sampler and the S48 dilutor.
    EXPECT_EQ(catalogue::ByTypedName(Family::Sampler, "S48"), &catalogue::kS48);
    EXPECT_EQ(catalogue::ByTypedName(Family::Dilutor, "S48"), &catalogue::kS48Dilutor);
}

TEST(CatalogueTest, RowsAreDistinctWithinTheirFamily) {
    std::set<std::string> simNames;
    for (Family f : kAllFamilies) {
        std::set<int> numbers, codes;
        std::set<std::string> shown;
        for (const ModelRow* row : catalogue::Models(f)) {
            EXPECT_EQ(row->family, f);
            EXPECT_TRUE(numbers.insert(row->number).second) << row->number;
            EXPECT_TRUE(codes.insert(row->code).second) << row->code;
            EXPECT_TRUE(shown.insert(catalogue::Folded(row->shown)).second) << row->shown;
            EXPECT_FALSE(row->status.empty()) << row->shown;
            if (!row->simName.empty()) {
                EXPECT_TRUE(simNames.insert(std::string(row->simName)).second) << row->simName;
            }
        }
    }
    for (int h = 0; h < catalogue::kHeadCount; ++h) {
        Piston piston = PISTON_5M1;
        ASSERT_EQ(StringToPiston(piston, std::string(catalogue::kHeads[h].name)), 1);
        EXPECT_EQ(piston, h);
        EXPECT_EQ(PistonName(h), catalogue::kHeads[h].name);
    }
}

TEST(CatalogueTest, TheConfigurationPagesOfferTheCatalogue) {
    std::vector<std::string> pumps;
    for (const ModelRow* row : catalogue::kPumps) pumps.emplace_back(row->configName);
    pumps.emplace_back(catalogue::kNoPump);
    EXPECT_EQ(PumpTypeNames(), pumps);
    EXPECT_EQ(PistonNames().size(), static_cast<size_t>(catalogue::kHeadCount) + 1);
    EXPECT_EQ(PistonNames().back(), catalogue::kNoHead);
    for (const ModelRow* row : catalogue::kPumps)
        for (const std::string& head : HeadsTakenBy(std::string(row->configName)))
            EXPECT_TRUE(catalogue::TakesHead(*row, catalogue::HeadIndex(head))) << head;

    COstrelDefaultsDlg dialog;
    const struct {
        const char* value;
        Family family;
    } versions[] = {{"Sampler Version", Family::Sampler},
                    {"Dilutor Version", Family::Dilutor},
                    {"Valve Version", Family::Valve}};
    for (const auto& v : versions) {
        SCOPED_TRACE(v.value);
        std::vector<std::string> numbers;
        for (const ModelRow* row : catalogue::Models(v.family)) numbers.push_back(row->Stored());
        bool found = false;
        for (const RegistryFieldSpec& field : dialog.Page().Fields()) {
            if (field.name != v.value) continue;
            found = true;
            EXPECT_EQ(field.choices, numbers);
            EXPECT_EQ(field.key, catalogue::FamilyOf(v.family).key);
            EXPECT_EQ(field.name, catalogue::FamilyOf(v.family).modelValue);
        }
        EXPECT_TRUE(found);
    }
}

TEST(CatalogueTest, SimulatedPumpsGetTheHeadOfTheirFullScale) {
    const struct {
        const ModelRow* pump;
        int maxFlow;
        const char* head;
    } cases[] = {
        {&catalogue::kP71, 5, "5M1"},   {&catalogue::kP72, 10, "10M1"},   {&catalogue::kP73, 25, "25M1"},
        {&catalogue::kP71, 50, "50M1"}, {&catalogue::kP71, 100, "100M1"}, {&catalogue::kP71, 200, "200M3"},
        {&catalogue::kP71, 7, "10M1"},  {&catalogue::kP84, 10, "T1"},     {&catalogue::kP85, 50, "T1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pump->shown) + " " + std::to_string(c.maxFlow));
        const std::string_view head = catalogue::SimulatedHead(*c.pump, c.maxFlow);
        EXPECT_EQ(head, c.head);
        EXPECT_TRUE(catalogue::TakesHead(*c.pump, catalogue::HeadIndex(head)));
    }
}

}  // namespace
}  // namespace ostrel
