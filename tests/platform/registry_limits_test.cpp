// What no single file or write may do to the configuration store: keys deeper than the store
// keeps, a store larger than can be read back, a store file cut short. Each is refused before
// anything is written, and the store stays as it was and usable.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using ostrel::RegistryError;
using ostrel::RegistryStore;
using ostrel::platform::kMaxRegistryBytes;
using ostrel::platform::kMaxRegistryKeyDepth;
using ostrel::test::ReadFileBytes;
using ostrel::test::WriteFileBytes;

namespace {

const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";

// A key path of depth names ("L\\L\\...").
std::string DeepPath(size_t depth) {
    std::string path;
    for (size_t i = 0; i < depth; ++i) path += i ? "\\L" : "L";
    return path;
}

class RegistryLimitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_store.SetValue("Inlets", "Keep", 1u);
        m_before = ReadFileBytes(m_file);
    }
    // Throws unless the message holds every part.
    static void ExpectMessage(const std::function<void()>& f, const std::vector<std::string>& parts) {
        try {
            f();
            ADD_FAILURE() << "no error";
        } catch (const RegistryError& e) {
            for (const auto& part : parts)
                EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        }
    }

    ostrel::test::TempHome m_home;
    fs::path m_file = m_home.Path() / "registry.reg";
    RegistryStore m_store{m_file};
    std::string m_before;
};

TEST_F(RegistryLimitsTest, KeysDeeperThanTheLimitAreRefusedBeforeAnythingIsWritten) {
    const fs::path reg = m_home.Path() / "deep.reg";
    // Just past the limit, and far past it (once deep enough to overflow a recursive parser).
    for (size_t depth : {kMaxRegistryKeyDepth + 1, size_t{30000}}) {
        SCOPED_TRACE(depth);
        WriteFileBytes(reg, kHeader +
                                "[HKEY_LOCAL_MACHINE\\Ok]\n\"x\"=dword:00000001\n\n[HKEY_LOCAL_MACHINE\\" +
                                DeepPath(depth) + "]\n\"x\"=dword:00000002\n");
        ExpectMessage([&] { m_store.Import(reg); },
                      {reg.string() + ":6:", std::to_string(depth) + " levels deep", "512"});
        ExpectMessage([&] { m_store.SetValue(DeepPath(depth), "x", 2u); },
                      {std::to_string(depth) + " levels deep"});
        ExpectMessage([&] { m_store.Apply({{DeepPath(depth), "x", 2u}}); }, {"levels deep"});
        EXPECT_FALSE(m_store.CreateKey(DeepPath(depth)));
        EXPECT_FALSE(m_store.QueryValue(DeepPath(depth), "x"));
        EXPECT_EQ(ReadFileBytes(m_file), m_before);
    }
    // A store file holding such a key (written by hand) is reported, naming its line, and kept.
    const std::string deepStore = kHeader + "[HKEY_LOCAL_MACHINE\\" + DeepPath(30000) + "]\n";
    WriteFileBytes(m_file, deepStore);
    ExpectMessage([&] { RegistryStore(m_file).QueryValue("Inlets", "Keep"); }, {m_file.string() + ":3:"});
    EXPECT_THROW(RegistryStore(m_file).SetValue("Inlets", "Keep", 2u), RegistryError);
    EXPECT_EQ(ReadFileBytes(m_file), deepStore);
}

TEST_F(RegistryLimitsTest, AKeyAtTheLimitIsKeptReadAndDeleted) {
    const std::string deep = DeepPath(kMaxRegistryKeyDepth);
    const fs::path reg = m_home.Path() / "deep.reg";
    WriteFileBytes(reg, kHeader + "[HKEY_LOCAL_MACHINE\\" + deep + "]\n\"x\"=dword:00000007\n");
    m_store.Import(reg);
    EXPECT_EQ(RegistryStore(m_file).QueryNumber(deep, "x"), 7u);
    m_store.SetValue(deep, "y", std::string("at the bottom"));
    EXPECT_EQ(RegistryStore(m_file).QueryText(deep, "y"), "at the bottom");
    EXPECT_TRUE(m_store.DeleteKey("L"));
    EXPECT_FALSE(RegistryStore(m_file).KeyExists("L\\L"));
    EXPECT_EQ(RegistryStore(m_file).QueryNumber("Inlets", "Keep"), 1u);
}

TEST_F(RegistryLimitsTest, AStoreTooLargeToReadBackIsNeverWritten) {
    const std::string huge(kMaxRegistryBytes, 'x');
    ExpectMessage([&] { m_store.SetValue("Inlets", "Huge", huge); },
                  {"more than " + std::to_string(kMaxRegistryBytes) + " bytes", "nothing was written"});
    EXPECT_EQ(ReadFileBytes(m_file), m_before);
    // An import that would make it so: many keys whose paths each repeat a long name.
    const std::string name(250, 'n');
    std::string path;
    for (int i = 0; i < 500; ++i) path += (i ? "\\" : "") + name;
    std::string body = kHeader;
    for (int k = 0; k < 4; ++k) body += "[HKEY_LOCAL_MACHINE\\K" + std::to_string(k) + "\\" + path + "]\n";
    const fs::path reg = m_home.Path() / "wide.reg";
    WriteFileBytes(reg, body);
    ExpectMessage([&] { m_store.Import(reg); },
                  {"more than " + std::to_string(kMaxRegistryBytes) + " bytes"});
    EXPECT_EQ(ReadFileBytes(m_file), m_before);
    EXPECT_EQ(RegistryStore(m_file).QueryNumber("Inlets", "Keep"), 1u);
    m_store.SetValue("Inlets", "After", 2u);  // still usable
    EXPECT_EQ(RegistryStore(m_file).QueryNumber("Inlets", "After"), 2u);
}

TEST_F(RegistryLimitsTest, AStoreCutShortIsReportedAndNeverRewritten) {
    const std::string whole = kHeader +
                              "[HKEY_LOCAL_MACHINE\\A]\n"
                              "\"Number\"=dword:12345678\n"
                              "\"Bytes\"=hex:01,02,03,04,\\\n"
                              "  05,06\n"
                              "\"Text\"=\"abcdef\"\n"
                              "\n"
                              "[HKEY_LOCAL_MACHINE\\B]\n"
                              "\"After\"=dword:00000001\n\n";
    struct Case {
        std::string cut;  // where the file ends
        int line;
    } cases[] = {
        {"\"Number\"=dword:1234", 4},    // a shorter number still parses
        {"  05", 6},                     // so does a shorter list of bytes
        {"[HKEY_LOCAL_MACHINE\\B]", 9},  // and a key whose values are gone
        {"\"After\"=dword:00000001", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        const std::string cutShort = whole.substr(0, whole.find(c.cut) + c.cut.size());
        WriteFileBytes(m_file, cutShort);
        ExpectMessage([&] { RegistryStore(m_file).QueryNumber("A", "Number"); },
                      {m_file.string() + ":" + std::to_string(c.line) + ":", "cut short"});
        EXPECT_THROW(RegistryStore(m_file).SetValue("A", "New", 1u), RegistryError);
        EXPECT_THROW(RegistryStore(m_file).DeleteKey("B"), RegistryError);
        EXPECT_EQ(ReadFileBytes(m_file), cutShort);
    }
    // Whole, the same file reads; one ending with blank space is whole too.
    WriteFileBytes(m_file, whole + "  ");
    EXPECT_EQ(RegistryStore(m_file).QueryNumber("B", "After"), 1u);
    // An import without a final line break is the user's file, taken as it is.
    const fs::path reg = m_home.Path() / "no-final-break.reg";
    WriteFileBytes(reg, kHeader + "[HKEY_LOCAL_MACHINE\\C]\n\"x\"=dword:00000003");
    m_store.Import(reg);
    EXPECT_EQ(RegistryStore(m_file).QueryNumber("C", "x"), 3u);
}

TEST_F(RegistryLimitsTest, ManyDeletionsAndRecreationsKeepOrderAndContent) {
    // Enough churn in one process that deleted keys and values are compacted away.
    for (int round = 0; round < 3; ++round) {
        std::vector<ostrel::RegistryChange> changes;
        for (int i = 0; i < 1500; ++i) changes.push_back({"Churn\\K" + std::to_string(i), "v", uint32_t(i)});
        m_store.Apply(changes);
        changes.clear();
        for (int i = 0; i < 1500; ++i) changes.push_back({"Churn", "V" + std::to_string(i), uint32_t(i)});
        m_store.Apply(changes);
        EXPECT_TRUE(m_store.DeleteKey("Churn"));
    }
    m_store.SetValue("Churn\\Second", "b", 2u);
    m_store.SetValue("Churn\\First", "a", 1u);
    m_store.SetValue("Churn", "z", 3u);
    m_store.SetValue("Churn", "y", 4u);
    EXPECT_TRUE(m_store.DeleteValue("Churn", "z"));
    m_store.SetValue("Churn", "Z", 5u);
    RegistryStore fresh(m_file);
    for (RegistryStore* store : {&m_store, &fresh}) {
        EXPECT_EQ(store->EnumSubKeys("Churn"), (std::vector<std::string>{"Second", "First"}));
        EXPECT_EQ(store->EnumValues("Churn"), (std::vector<std::string>{"y", "Z"}));
        EXPECT_EQ(store->QueryNumber("churn\\first", "A"), 1u);
        EXPECT_EQ(store->QueryNumber("Inlets", "Keep"), 1u);
    }
}

}  // namespace
