// Simulator configuration files: what they build and how they complain.
#include "sim/sim_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "sim/builtin_models.h"
#include "sim/contact_unit.h"
#include "sim/master_port.h"
#include "sim/model_registry.h"
#include "sim/scripted_unit.h"
#include "sim/sim_bus.h"
#include "support/test_support.h"

namespace ostrel::sim {
namespace {

namespace fs = std::filesystem;

// Loads JSON configurations into simulated buses or plain settings and checks both the result and
// the wording of refusals. Most tests write their text to a temporary file and load it through
// SimBus::FromConfig; a bad one raises a ConfigError whose text runs from the file's path to the
// reason, with the field's path between them where a field is at fault. One test also starts the
// bus it built and talks to it as master. The last test covers the registry that turns a model
// name into a unit.
const fs::path kExamples = fs::path(OSTREL_SOURCE_DIR) / "examples" / "sim";

class SimConfigTest : public ::testing::Test {
  protected:
    // Each call overwrites the same sim.json, so load the returned path before writing the next
    // text.
    std::string Write(const std::string& text) {
        fs::path path = m_home.Path() / "sim.json";
        // The temporary stream closes at the end of this statement, so the text is on file before
        // anyone loads the path.
        std::ofstream(path) << text;
        return path.string();
    }

    // The message of the ConfigError that loading text raises, with the file name cut off.
    std::string ErrorOf(const std::string& text) {
        std::string path = Write(text);
        try {
            auto bus = SimBus::FromConfig(path);
        } catch (const ConfigError& e) {
            // These checks are EXPECTs because a fatal assertion cannot be used in a function that
            // returns a value.
            EXPECT_EQ(e.File(), path);
            std::string what = e.what();
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << what;
            // The 2 skips the colon and the space after the path.
            return what.substr(path.size() + 2);
        }
        // A load that succeeds gives a text that matches none of the expected messages, so the
        // caller's comparison fails readably.
        return "(no error)";
    }

    ostrel::test::TempHome m_home;
};

TEST_F(SimConfigTest, ExampleConfigurationsLoad) {
    for (const char* name : {"demo.json", "faults.json", "contacts.json"}) {
        // The bus is built but not started, so this covers parsing and unit creation without
        // opening a device.
        auto bus = SimBus::FromConfig((kExamples / name).string());
        ASSERT_TRUE(bus) << name;
        EXPECT_TRUE(bus->Unit<ContactUnit>(63)) << name;
    }
}

TEST_F(SimConfigTest, ConfiguredBusServesItsUnitsWithTheirFaultsAndPacing) {
    auto bus = SimBus::FromConfig(Write(R"({
        "pacing": {"baud": 115200, "bits_per_char": 12},
        "units": [
          {"id": 3, "model": "scripted", "options": {"immediate": {"%": "V1"}},
           "faults": {"padding": 1, "echo_wrong_char": "!"}},
          {"id": 63, "model": "contacts"}]})"));
    // The settings are read back before the start; the master's exchange below then shows that
    // unit 3 still connects and identifies itself with its faults in place.
    EXPECT_EQ(bus->GetPacing().baud, 115200);
    EXPECT_EQ(bus->GetPacing().bitsPerChar, 12);
    EXPECT_EQ(bus->GetFaults(3).padding, 1);
    EXPECT_EQ(bus->GetFaults(3).echoWrongChar, '!');
    EXPECT_EQ(bus->UnitIds(), (std::vector<int>{3, 63}));
    ASSERT_TRUE(bus->Start());
    test::MasterPort port(bus->DevicePath());
    // 131 is 128 + 3, the connect byte of unit 3.
    ASSERT_EQ(port.Connect(3), 131);
    EXPECT_EQ(port.Immediate('%').reply, "V1");
    EXPECT_EQ(port.Connect(63), 191);
}

TEST_F(SimConfigTest, ErrorsNameTheFieldAndWhy) {
    // Indexes in a field's path count from 0, so the second unit with ID 3 is reported as
    // units[1]. The large numbers fail at different stages: 1e400 does not fit a double, so the
    // whole text is refused as JSON, while 1e308 and 1e300 do fit and are refused at their own
    // field.
    const std::pair<const char*, const char*> cases[] = {
        {"{", "is not valid JSON"},
        {"[]", "must be a JSON object"},
        {"{}", "units: missing: list the simulated units"},
        {R"({"units": {}})", "units: must be a list"},
        {R"({"units": [], "speed": 1})",
         "speed: unknown option (known: pacing, time_scale, units, description)"},
        {R"({"units": [5]})", "units[0]: must be an object"},
        {R"({"units": [{"model": "contacts"}]})", "units[0].id: missing"},
        {R"({"units": [{"id": 64, "model": "contacts"}]})", "units[0].id: must lie from 0 to 63"},
        {R"({"units": [{"id": "3", "model": "contacts"}]})", "units[0].id: must be a whole number"},
        {R"({"units": [{"id": 3}]})", "units[0].model: missing"},
        {R"({"units": [{"id": 3, "model": "scripted"}, {"id": 3, "model": "scripted"}]})",
         "units[1].id: unit 3 configured twice"},
        {R"({"units": [{"id": 3, "model": "pump9000"}]})",
         "units[0].model: unknown model \"pump9000\" (known: "},
        {R"({"units": [{"id": 63, "model": "contacts", "options": {"outputs": 100}}]})",
         "units[0].options.outputs: must lie from 1 to 99"},
        {R"({"units": [{"id": 3, "model": "scripted", "options": {"lines": [{"exact": 1}]}}]})",
         "units[0].options.lines[0].exact: must be a text"},
        {R"({"units": [{"id": 3, "model": "scripted", "faults": {"padding": -1}}]})",
         "units[0].faults.padding: must be at least 0"},
        {R"({"units": [{"id": 3, "model": "scripted", "faults": {"connect_echo": 300}}]})",
         "units[0].faults.connect_echo: must lie from 0 to 255"},
        {R"({"units": [{"id": 3, "model": "scripted", "faults": {"echo_wrong_char": "ab"}}]})",
         "units[0].faults.echo_wrong_char: must be one character"},
        {R"({"units": [{"id": 3, "model": "scripted", "faults": {"muted": true}}]})",
         "units[0].faults.muted: unknown option (known: mute, connect_from_attempt, connect_echo, "
         "echo_wrong_at, echo_wrong_char, drop_every, garble_every, reply_length, padding, "
         "delay_ms, times)"},
        {R"({"units": [], "pacing": {"bits_per_char": 20}})", "pacing.bits_per_char: must lie from 7 to 13"},
        {R"({"units": [], "time_scale": 0})", "time_scale: must lie from 0.01 to 10000"},
        {R"({"units": [], "time_scale": 1e308})", "time_scale: must lie from 0.01 to 10000"},
        {R"({"units": [], "time_scale": 1e400})", "is not valid JSON ("},
        {R"({"units": [{"id": 3, "model": "scripted", "faults": {"padding": 1e400}}]})",
         "is not valid JSON ("},
        {R"({"units": [{"id": 3, "model": "scripted", "faults": {"padding": 1e300}}]})",
         "units[0].faults.padding: "},
    };
    for (auto& [text, message] : cases) {
        std::string error = ErrorOf(text);
        // Only the start is compared, because some messages go on with the parser's own words or
        // the list of registered models. A shorter error is compared whole and so fails.
        EXPECT_EQ(error.substr(0, std::string(message).size()), message) << text;
    }
}

// A deeply nested value would be copied and freed level by level; a huge file read whole.
TEST_F(SimConfigTest, DeepOrHugeFilesAndFifosAreRefused) {
    // The text before the brackets is 53 characters long and already opens three levels: the
    // file's object, the units list and the unit. Bracket n stands at column 53 + n and opens
    // level 3 + n, so level 33, the first beyond the limit, is bracket 30 at column 83.
    const std::string deep = R"({"units": [{"id": 3, "model": "scripted", "options": )" +
                             std::string(100000, '[') + std::string(100000, ']') + "}]}";
    EXPECT_EQ(ErrorOf(deep), "is nested more than 32 levels deep at line 1, column 83");
    // 5 << 20 is 5242880 characters, above the limit of 4194304. The JSON itself is valid, so size
    // is the one reason to refuse it.
    const std::string huge = R"({"units": [], "description": ")" + std::string(5 << 20, 'x') + "\"}";
    EXPECT_EQ(ErrorOf(huge).rfind("cannot be read: more than 4194304 bytes", 0), 0u)
        << ErrorOf(huge).substr(0, 200);
    const std::string fifo = (m_home.Path() / "fifo.json").string();
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // loader that did so would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    try {
        SimBus::FromConfig(fifo);
        FAIL();
    } catch (const ConfigError& e) {
        EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
    }
}

// Every instrument family adds its models, so the refusal must list whatever is registered.
TEST_F(SimConfigTest, UnknownModelListsEveryRegisteredModel) {
    std::string error = ErrorOf(R"({"units": [{"id": 3, "model": "pump9000"}]})");
    std::string known;
    // Joins the names in the registry's own order, the order the message must use.
    for (const auto& name : ModelRegistry::Builtin().Names()) known += (known.empty() ? "" : ", ") + name;
    // The closing bracket is part of the match, so a name missing from the end of the list, or an
    // extra one there, fails too.
    EXPECT_NE(error.find("unknown model \"pump9000\" (known: " + known + ")"), std::string::npos) << error;
}

TEST_F(SimConfigTest, MissingFileIsNamed) {
    std::string path = (m_home.Path() / "absent.json").string();
    try {
        SimBus::FromConfig(path);
        FAIL();
    } catch (const ConfigError& e) {
        EXPECT_EQ(std::string(e.what()), path + ": cannot be opened");
    }
}

TEST_F(SimConfigTest, TimeScaleIsReadButNotApplied) {
    SimConfig config = LoadSimConfig(Write(R"({"units": [], "time_scale": 60})"));
    EXPECT_EQ(config.timeScale, 60.0);
    // A time scale read from a file is at least 0.01, so a false value can only mean that the
    // field was absent.
    EXPECT_FALSE(LoadSimConfig(Write(R"({"units": []})")).timeScale);
}

TEST_F(SimConfigTest, FaultsRoundTripThroughJson) {
    Faults f;
    f.mute = true;
    f.padding = 2;
    f.times = 4;
    f.echoWrongChar = 'x';
    // The set fields cover a flag, two counts and a character. The comparison is made on the JSON
    // forms, so Faults needs no equality operator.
    Faults back = ParseFaults(FaultsToJson(f));
    EXPECT_EQ(FaultsToJson(back), FaultsToJson(f));
}

TEST(ModelRegistryTest, CustomRegistryAndDuplicates) {
    // A registry of its own lets the test add a model without touching the built-in one.
    ModelRegistry registry;
    RegisterBuiltinModels(registry);
    std::vector<std::string> names = registry.Names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // adjacent_find sees only neighbours, so it rules out duplicates because the names are sorted.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "contacts"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "scripted"), names.end());
    // A name already taken is refused, not replaced.
    EXPECT_THROW(
        registry.Register("contacts", [](const nlohmann::json&) { return std::shared_ptr<UnitModel>(); }),
        std::invalid_argument);
    // A null factory is refused on registration, before a Create could call it.
    EXPECT_THROW(registry.Register("empty", nullptr), std::invalid_argument);
    registry.Register("box", [](const nlohmann::json&) -> std::shared_ptr<UnitModel> {
        return std::make_shared<ContactUnit>(2, "BOX");
    });
    // ModelName comes from the unit's class, not from the name it was registered under, so a "box"
    // still reports "contacts". The null options go to a factory that ignores them.
    EXPECT_EQ(registry.Create("box", nullptr)->ModelName(), "contacts");
    EXPECT_TRUE(ModelRegistry::Builtin().Has("scripted"));
}

}  // namespace
}  // namespace ostrel::sim
