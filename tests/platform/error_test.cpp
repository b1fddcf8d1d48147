/*
 * Checks that a caller can take the failures of several loaders with one catch of Error. The class
 * relations are fixed by static_asserts, so breaking one stops the build before a test runs. The
 * parameterised test then gives each loader bad input, catches what it throws as Error and looks
 * for the input's file name in the text. A new loader error needs a static_assert and a Case of
 * its own.
 */
#include "platform/error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <type_traits>

#include "bus/bus_failure.h"
#include "host/exceptions.h"
#include "host/method_json.h"
#include "host/ostrel_method.h"
#include "host/sample_list.h"
#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "run/batch_plan.h"
#include "sim/config_error.h"
#include "sim/sim_config.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace ostrel;
using ostrel::test::TempHome;

namespace {

// The project's own errors share one root, a std::runtime_error...
static_assert(std::is_base_of_v<std::runtime_error, Error>);
static_assert(std::is_base_of_v<Error, PathError>);
static_assert(std::is_base_of_v<Error, RegistryError>);
static_assert(std::is_base_of_v<Error, MethodFormatError>);
static_assert(std::is_base_of_v<Error, SampleListError>);
static_assert(std::is_base_of_v<Error, BatchError>);
static_assert(std::is_base_of_v<Error, sim::ConfigError>);
// ...and the system's own family stays apart from it.
static_assert(!std::is_base_of_v<Error, CException> && !std::is_base_of_v<CException, Error>);
// These are caught as CException, and a catch of Error does not take them, so code that calls both
// kinds needs two handlers.
static_assert(std::is_base_of_v<CException, CCommException>);
static_assert(std::is_base_of_v<CException, CAbortException>);
static_assert(std::is_base_of_v<CException, CBusCommunicationsException>);
// Not even a catch of std::exception takes this one.
static_assert(!std::is_base_of_v<std::exception, CCommunicationsException>);

// The stream closes on return, so a loader may open the file at once. A failed write is not
// reported.
void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

// One loader and the bad input it is called with; call must throw an Error for the test to pass.
struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> call;
    const char* expectedText;  // a part of what() the error of that kind carries
};

class ErrorRootTest : public ::testing::TestWithParam<Case> {};

// What a caller gets from each loader when the input is wrong: one catch of Error takes it, with
// the text the loader's own error type carries.
TEST_P(ErrorRootTest, ALoaderFailureIsCaughtAsTheOneRoot) {
    TempHome home;
    const Case& c = GetParam();
    std::string text;
    try {
        c.call(home.Path());
        // FAIL returns from the test. An exception of another type passes the handler below and is
        // reported by GoogleTest as a failure.
        FAIL() << c.name << " did not throw";
    } catch (const Error& e) {
        // Copied out because the exception object ends with the handler.
        text = e.what();
    }
    EXPECT_NE(text.find(c.expectedText), std::string::npos) << text;
}

// Two cases use the folder: RegistryError writes its bad file there, and BatchError names a file
// that was not written. The others parse text in memory and pass a name just for the message.
INSTANTIATE_TEST_SUITE_P(
    Loaders, ErrorRootTest,
    ::testing::Values(
        Case{"RegistryError",
             [](const fs::path& folder) {
                 WriteText(folder / "bad.reg",
                           "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\X]\n");
                 platform::RegistryStore(folder / "bad.reg").Verify();
             },
             "bad.reg"},
        Case{"MethodFormatError",
             [](const fs::path&) {
                 COstrelMethod method;
                 ParseMethodJson("{", "broken.json", method);
             },
             "broken.json"},
        Case{"SampleListError", [](const fs::path&) { SampleList::Parse("not a sample list\n", "list.csv"); },
             "list.csv"},
        Case{"BatchError", [](const fs::path& folder) { LoadBatchPlan(folder / "missing.csv"); },
             "missing.csv"},
        Case{"ConfigError", [](const fs::path&) { sim::ParseSimConfigText("{", "sim.json"); }, "sim.json"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
