// A set of changes applied together: one write, stored whole or not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/registry.h"
#include "support/test_support.h"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;
constexpr const char* kPumps = "Inlets\\InletKernel\\Ostrel\\Ostrel Pumps\\Configuration";
constexpr const char* kUV = "Inlets\\InletKernel\\Ostrel\\Ostrel UVDetectors\\Configuration";

std::string Bytes(const fs::path& file) {
    // A missing file yields an empty string, since a stream that did not open gives no characters.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RegistryApplyTest : public ::testing::Test {
  protected:
    // The order of the members matters: they are initialised from top to bottom, and m_file uses
    // m_home while m_store uses m_file.
    test::TempHome m_home;
    fs::path m_file = m_home.Path() / "registry.reg";
    RegistryStore m_store{m_file};
};

TEST_F(RegistryApplyTest, SetsAndDeletesInOneWrite) {
    m_store.SetValue(kUV, "UV DetectorID", 10u);
    m_store.SetValue(kPumps, "PumpAType", std::string("OstrelP71"));
    const auto before = fs::last_write_time(m_file);
    // An entry without a value (nullopt) deletes. Deleting the absent value is no error, so the
    // other changes of the set still take effect.
    m_store.Apply({{kPumps, "PumpAType", RegValue(std::string("OstrelP84"))},
                   {kPumps, "PumpAID", RegValue(7u)},
                   {kUV, "UV DetectorID", std::nullopt},
                   {kUV, "Absent", std::nullopt}});
    EXPECT_EQ(m_store.QueryText(kPumps, "PumpAType"), "OstrelP84");
    EXPECT_EQ(m_store.QueryNumber(kPumps, "PumpAID"), 7u);
    EXPECT_FALSE(m_store.QueryValue(kUV, "UV DetectorID"));
    EXPECT_GE(fs::last_write_time(m_file), before);
}

TEST_F(RegistryApplyTest, NothingChangedWritesNothing) {
    m_store.SetValue(kPumps, "PumpAID", 7u);
    const std::string bytes = Bytes(m_file);
    fs::remove(m_file);  // a rewrite would bring the file back
    m_store.Apply({});
    std::ofstream(m_file, std::ios::binary) << bytes;
    // The first entry sets the number already stored and the second deletes a value that is
    // absent, so the file must keep its bytes.
    m_store.Apply({{kPumps, "PumpAID", RegValue(7u)}, {kPumps, "Absent", std::nullopt}});
    EXPECT_EQ(Bytes(m_file), bytes);
}

TEST_F(RegistryApplyTest, AChangeThatCannotBeStoredStopsTheWholeSet) {
    m_store.SetValue(kPumps, "PumpAID", 1u);
    const std::string bytes = Bytes(m_file);
    // The valid change comes first in both sets, so a store that wrote as it went would leave
    // PumpAID at 2. The bad text holds a line feed as well as a byte that is not UTF-8, a mix the
    // store cannot represent.
    const std::vector<std::vector<RegistryChange>> refused = {
        {{kPumps, "PumpAID", RegValue(2u)}, {kPumps, "Bad\nName", RegValue(1u)}},
        {{kPumps, "PumpAID", RegValue(2u)}, {kPumps, "PumpAType", RegValue(std::string("a\n\xff"))}},
    };
    for (const auto& changes : refused) {
        EXPECT_THROW(m_store.Apply(changes), RegistryError);
        EXPECT_EQ(Bytes(m_file), bytes);
        EXPECT_EQ(m_store.QueryNumber(kPumps, "PumpAID"), 1u);
    }
    // A store that cannot be written: an error, and the file as it was.
    fs::remove(m_home.Path() / "registry.reg.lock");
    // A folder in place of the lock file cannot be opened for writing, so the store cannot take
    // its lock and must give up before it touches the data.
    fs::create_directory(m_home.Path() / "registry.reg.lock");
    EXPECT_THROW(m_store.Apply({{kPumps, "PumpAID", RegValue(2u)}}), RegistryError);
    EXPECT_EQ(Bytes(m_file), bytes);
}

}  // namespace
}  // namespace ostrel::platform
