// Every sampler, dilutor and valve the catalogue simulates, end to end: `ostrel autosampler status
// --simulate` on a fresh OSTREL_HOME stores each simulated unit's model number, and the status
// names the model as the catalogue's status text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "apps/cli_fixture.h"
#include "catalogue/catalogue.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

std::vector<const catalogue::ModelRow*> Simulated(catalogue::Family family) {
    std::vector<const catalogue::ModelRow*> rows;
    for (const catalogue::ModelRow* row : catalogue::Models(family))
        if (!row->simName.empty()) rows.push_back(row);
    return rows;
}

class SimulatedModels : public CliTest, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override { ASSERT_TRUE(fs::exists(kOstrelBin)) << kOstrelBin; }
};

// Case i puts the i-th sampler with the i-th dilutor and valve (taken round): every simulated row
// is met at least once.
TEST_P(SimulatedModels, StatusNamesTheModelsTheSimulatedUnitsAreConfiguredAs) {
    const auto samplers = Simulated(catalogue::Family::Sampler);
    const auto dilutors = Simulated(catalogue::Family::Dilutor);
    const auto valves = Simulated(catalogue::Family::Valve);
    const size_t i = static_cast<size_t>(GetParam());
    const catalogue::ModelRow& sampler = *samplers[i % samplers.size()];
    const catalogue::ModelRow& dilutor = *dilutors[i % dilutors.size()];
    const catalogue::ModelRow& valve = *valves[i % valves.size()];
    SCOPED_TRACE(std::string(sampler.simName) + ", " + std::string(dilutor.simName) + ", " +
                 std::string(valve.simName));

    const std::string config =
        WriteFile("units.json", R"({"units": [{"id": 2, "model": ")" + std::string(sampler.simName) +
                                    R"("}, {"id": 3, "model": ")" + std::string(dilutor.simName) +
                                    R"("}, {"id": 4, "model": ")" + std::string(valve.simName) + R"("}]})");
    CliResult r = Run({"autosampler", "status", "--simulate", config});
    ASSERT_EQ(r.exitCode, 0) << r.Both();
    EXPECT_NE(r.out.find("Sampler: " + std::string(sampler.status) + " (unit 2)"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Dilutor: " + std::string(dilutor.status) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Valve: " + std::string(valve.status) + "\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(EverySimulatedRow, SimulatedModels,
                         ::testing::Range(0, static_cast<int>(std::size(catalogue::kSamplers))));

}  // namespace
}  // namespace ostrel::test
