/*
 * Checks a registry store that keeps keys and values in one Windows-style .reg text file. Most
 * tests go through a fixture that gives each of them its own home directory, file and store
 * object. A result is usually checked twice, through the store that wrote it and through a second
 * store opened on the same file, so that a value held in memory cannot pass for one on disk. Later
 * tests rewrite the file behind the store's back, from forked processes, from a writer killed at
 * work and from threads. The last two use the shared Machine() store, which finds its file through
 * the current home, so a TempHome has to exist before it is called.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/paths.h"
#include "platform/registry_keys.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using ostrel::RegistryError;
using ostrel::RegistryStore;
using ostrel::RegValue;
using ostrel::test::ReadFileBytes;
using ostrel::test::WriteFileBytes;

namespace {

// The REGEDIT4 import test spells this path out in its file and then queries through this
// constant, so the two must go on naming the same key.
const char* const kComm = ostrel::keys::kAutoSamplerCommunication;

// UTF-16LE with BOM, as Windows' registry editor exports.
std::string Utf16Le(const std::u16string& text) {
    // The byte order mark FF FE comes first and tells a reader that the low byte of each unit
    // leads.
    std::string bytes = "\xFF\xFE";
    // Units are split without looking at surrogates, so a pair passes through as two units. For
    // example U+20AC becomes the bytes AC 20.
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// Members are built in the order they are declared: the file path needs the home and the store
// needs the path, so the three must not be reordered. No file is created here; a test that wants
// one writes it.
class RegistryTest : public ::testing::Test {
  protected:
    ostrel::test::TempHome m_home;
    fs::path m_file = m_home.Path() / "registry.reg";
    RegistryStore m_store{m_file};
};

// Waits for a child process and answers its exit code (-1 when it did not exit normally).
int Reap(pid_t pid) {
    int status = 0;
    // A signal can interrupt the wait, which is then repeated; another error ends the loop and
    // leaves status at 0.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal, such as SIGKILL, did not exit normally and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Queries and deletions on a store without a file answer "not there" instead of throwing, and the
// root key exists even then.
TEST_F(RegistryTest, MissingFileIsAnEmptyStore) {
    EXPECT_TRUE(m_store.KeyExists(""));
    EXPECT_FALSE(m_store.KeyExists("Inlets"));
    EXPECT_FALSE(m_store.QueryValue("Inlets", "x"));
    EXPECT_TRUE(m_store.EnumSubKeys("").empty());
    EXPECT_FALSE(m_store.DeleteKey("Inlets"));
    EXPECT_FALSE(m_store.DeleteValue("Inlets", "x"));
    // None of the calls above may create the file, not even the two deletions that found nothing
    // to delete.
    EXPECT_FALSE(fs::exists(m_file));
}

TEST_F(RegistryTest, SetAndQueryNumbersAndTexts) {
    m_store.SetValue(kComm, "Port", std::string("COM1"));
    m_store.SetValue(kComm, "Baud Rate", 9600u);
    // The largest 32-bit number is an ordinary value and must not be confused with "no value".
    m_store.SetValue(kComm, "Minus One", 0xFFFFFFFFu);
    EXPECT_EQ(m_store.QueryText(kComm, "Port"), "COM1");
    EXPECT_EQ(m_store.QueryNumber(kComm, "Baud Rate"), 9600u);
    EXPECT_EQ(m_store.QueryNumber(kComm, "Minus One"), 0xFFFFFFFFu);
    EXPECT_EQ(m_store.QueryValue(kComm, "Port"), RegValue(std::string("COM1")));
    // A value of the other type is not there for the typed queries.
    EXPECT_FALSE(m_store.QueryNumber(kComm, "Port"));
    EXPECT_FALSE(m_store.QueryText(kComm, "Baud Rate"));
    EXPECT_FALSE(m_store.QueryValue(kComm, "Parity"));
    // Setting a value creates every key above it.
    EXPECT_TRUE(m_store.KeyExists("Inlets\\InletKernel\\Ostrel"));
    // Overwriting may change the type.
    m_store.SetValue(kComm, "Port", 3u);
    // The value has one type at a time: after this write the text "COM1" is replaced by the
    // number.
    EXPECT_EQ(m_store.QueryNumber(kComm, "Port"), 3u);
}

TEST_F(RegistryTest, KeyPathsAcceptTheRootPrefixAndIgnoreEmptyParts) {
    m_store.SetValue("Inlets\\InletKernel", "Trace", std::string("TRUE"));
    // Four spellings of one path: bare, with the root name in either letter case, and with
    // leading, doubled and trailing backslashes, which add no key levels.
    for (const char* key : {"Inlets\\InletKernel", "HKEY_LOCAL_MACHINE\\Inlets\\InletKernel",
                            "hkey_local_machine\\Inlets\\InletKernel", "\\Inlets\\\\InletKernel\\"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(m_store.KeyExists(key));
        EXPECT_EQ(m_store.QueryText(key, "Trace"), "TRUE");
    }
    EXPECT_TRUE(m_store.KeyExists("HKEY_LOCAL_MACHINE"));
    // A path part has to match a whole name; "Inlet" is merely the beginning of "InletKernel".
    EXPECT_FALSE(m_store.KeyExists("Inlets\\Inlet"));
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirCase) {
    m_store.SetValue("Inlets\\InletKernel\\Ostrel", "Trace", std::string("TRUE"));
    EXPECT_TRUE(m_store.KeyExists("INLETS\\inletkernel\\OSTREL"));
    EXPECT_EQ(m_store.QueryText("inlets\\INLETKERNEL\\ostrel", "TRACE"), "TRUE");
    // Writing through another spelling updates the same key and value.
    m_store.SetValue("INLETS\\INLETKERNEL\\OSTREL", "trace", std::string("FALSE"));
    m_store.CreateKey("inlets\\inletkernel\\ostrel\\Ostrel Pumps");
    // The comparisons from here on are exact, so they show that the spelling of the first write
    // stays: the later upper-case write made no second "INLETS" and did not rename "Trace" to
    // "trace".
    EXPECT_EQ(m_store.EnumSubKeys(""), std::vector<std::string>{"Inlets"});
    EXPECT_EQ(m_store.EnumSubKeys("Inlets"), std::vector<std::string>{"InletKernel"});
    EXPECT_EQ(m_store.EnumSubKeys("Inlets\\InletKernel\\Ostrel"), std::vector<std::string>{"Ostrel Pumps"});
    EXPECT_EQ(m_store.EnumValues("Inlets\\InletKernel\\Ostrel"), std::vector<std::string>{"Trace"});
    EXPECT_EQ(m_store.QueryText("Inlets\\InletKernel\\Ostrel", "Trace"), "FALSE");
    // Deleting also finds the value through another spelling, and the emptied key itself remains.
    EXPECT_TRUE(m_store.DeleteValue("inlets\\inletkernel\\ostrel", "TRACE"));
    EXPECT_TRUE(m_store.EnumValues("Inlets\\InletKernel\\Ostrel").empty());
}

TEST_F(RegistryTest, EnumerationKeepsStoredOrder) {
    // The names are chosen so that sorted order differs from creation order: a store that sorted
    // would give Alpha, Mid, Zeta and 1, 2, Total.
    for (const char* k : {"Zeta", "Alpha", "Mid"}) ASSERT_TRUE(m_store.CreateKey(std::string("Bed\\") + k));
    for (const char* v : {"Total", "2", "1"}) m_store.SetValue("Bed", v, 1u);
    EXPECT_EQ(m_store.EnumSubKeys("Bed"), (std::vector<std::string>{"Zeta", "Alpha", "Mid"}));
    EXPECT_EQ(m_store.EnumValues("Bed"), (std::vector<std::string>{"Total", "2", "1"}));
    EXPECT_TRUE(m_store.EnumSubKeys("Bed\\Zeta").empty());
    // Enumerating a missing key gives an empty list, the same answer as for a key without
    // children, so callers need KeyExists to tell them apart.
    EXPECT_TRUE(m_store.EnumSubKeys("Nowhere").empty());
}

TEST_F(RegistryTest, DeleteKeyRemovesEverythingBelow) {
    const std::string layouts = "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Bed Layouts";
    // Builds three columns of two rows under "Mine", with values from 0 (column 0, row 0) to 21
    // (column 2, row 1), so the deletion has several levels to remove.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 2; ++r)
            m_store.SetValue(layouts + "\\Mine\\Column" + std::to_string(c) + "\\Row" + std::to_string(r),
                             "TopLeftX", static_cast<uint32_t>(c * 10 + r));
    m_store.SetValue(layouts + "\\Other", "Columns", 1u);
    m_store.SetValue(layouts + "\\Current Bed Layouts", "Total", 2u);

    // Deletes through the spelling "mine". The siblings must survive in their order, and a second
    // deletion answers false because nothing is left.
    EXPECT_TRUE(m_store.DeleteKey(layouts + "\\mine"));
    EXPECT_FALSE(m_store.KeyExists(layouts + "\\Mine"));
    EXPECT_FALSE(m_store.KeyExists(layouts + "\\Mine\\Column0\\Row0"));
    EXPECT_EQ(m_store.EnumSubKeys(layouts), (std::vector<std::string>{"Other", "Current Bed Layouts"}));
    EXPECT_FALSE(m_store.DeleteKey(layouts + "\\Mine"));
    EXPECT_FALSE(m_store.DeleteKey(""));  // HKEY_LOCAL_MACHINE itself stays
    // Re-creating gives an empty key, nothing of the old one comes back.
    EXPECT_TRUE(m_store.CreateKey(layouts + "\\Mine"));
    EXPECT_TRUE(m_store.EnumSubKeys(layouts + "\\Mine").empty());
}

TEST_F(RegistryTest, DefaultValueIsTheEmptyName) {
    m_store.SetValue("Inlets", "", std::string("default"));
    EXPECT_EQ(m_store.QueryText("Inlets", ""), "default");
    // The file writes the empty name as a bare @ and not as a pair of quotes, which is how .reg
    // files mark a key's default value.
    EXPECT_NE(ReadFileBytes(m_file).find("@=\"default\"\n"), std::string::npos);
    RegistryStore again(m_file);  // a fresh reader parses it back
    EXPECT_EQ(again.QueryText("Inlets", ""), "default");
}

TEST_F(RegistryTest, WritesTheWindowsExportFormat) {
    m_store.SetValue("Inlets\\InletKernel\\Ostrel", "Trace", std::string("TRUE"));
    m_store.SetValue("Inlets\\InletKernel\\Ostrel\\Ostrel Pumps\\Configuration", "Pump A", 0x4Bu);
    m_store.SetValue("Inlets\\InletKernel\\Ostrel", "Path", std::string("C:\\TEMP\\say \"hi\""));
    // Pins the exact bytes. Each key, including parents that hold no value, gets its own section
    // closed by a blank line, and a parent comes before its children. Values stay in the order
    // they were set, numbers have eight lower-case hex digits (0x4B is 0000004b), and backslashes
    // and quotes inside texts are escaped.
    EXPECT_EQ(ReadFileBytes(m_file),
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Inlets]\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Inlets\\InletKernel]\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Inlets\\InletKernel\\Ostrel]\n"
              "\"Trace\"=\"TRUE\"\n"
              "\"Path\"=\"C:\\\\TEMP\\\\say \\\"hi\\\"\"\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Inlets\\InletKernel\\Ostrel\\Ostrel Pumps]\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Inlets\\InletKernel\\Ostrel\\Ostrel Pumps\\Configuration]\n"
              "\"Pump A\"=dword:0000004b\n"
              "\n");
    RegistryStore again(m_file);
    EXPECT_EQ(again.QueryText("Inlets\\InletKernel\\Ostrel", "Path"), "C:\\TEMP\\say \"hi\"");
}

TEST_F(RegistryTest, TextsWithControlCharactersRoundTrip) {
    // A bed position stores its volume as "%f\n".
    const std::string texts[] = {"2.500000\n", "tab\there", "a\r\nb", std::string("\xC3\xA9t\xC3\xA9\n"),
                                 std::string(100, 'x') + "\n"};
    for (size_t i = 0; i < std::size(texts); ++i) m_store.SetValue("Row0", "v" + std::to_string(i), texts[i]);
    // A line feed cannot stand in a plain quoted line here, so the text is written as UTF-16LE
    // bytes: "2.5" begins 32,00,2e,00,35,00.
    EXPECT_NE(ReadFileBytes(m_file).find("\"v0\"=hex(1):32,00,2e,00,35,00"), std::string::npos);
    RegistryStore again(m_file);
    for (size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(again.QueryText("Row0", "v" + std::to_string(i)), texts[i]);
    }
}

TEST_F(RegistryTest, InvalidNamesAreRefused) {
    // A line break in a name would split its line in the file. CreateKey reports this by answering
    // false, while SetValue throws.
    EXPECT_FALSE(m_store.CreateKey("Inlets\\bad\nname"));
    EXPECT_THROW(m_store.SetValue("Inlets\\bad\nname", "x", 1u), RegistryError);
    EXPECT_THROW(m_store.SetValue("Inlets", "bad\nname", 1u), RegistryError);
    // The valid parent "Inlets" was not created either: the whole path is checked before a part of
    // it is added.
    EXPECT_FALSE(m_store.KeyExists("Inlets"));
}

TEST_F(RegistryTest, ImportsARegedit4ExportWithCrLf) {
    // These values are there for the import to act on: one key it deletes whole, and one key where
    // it removes a single value and must leave the other alone.
    m_store.SetValue("Inlets\\Old", "Stale", 1u);
    m_store.SetValue("Inlets\\Keep", "Gone", 1u);
    m_store.SetValue("Inlets\\Keep", "Stays", 2u);
    fs::path reg = m_home.Path() / "export4.reg";
    // REGEDIT4 stores hex text as single bytes, so 25,54,45,4d,50,25,00 is "%TEMP%" with its
    // terminator. The file also covers a comment line, a hex list continued on the next line, a
    // text whose closing quote is on the following line, a little-endian number in hex(4), and the
    // two deletion forms, [-key] and "name"=-.
    WriteFileBytes(reg,
                   "REGEDIT4\r\n"
                   "\r\n"
                   "; exported from the instrument PC\r\n"
                   "[HKEY_LOCAL_MACHINE\\Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Communication]\r\n"
                   "\"Port\"=\"COM2\"\r\n"
                   "\"Baud\"=dword:00002580\r\n"
                   "\"Back\\\\Slash\"=\"a\\\\b\\\"c\"\r\n"
                   "@=\"default text\"\r\n"
                   "\"Expand\"=hex(2):25,54,45,4d,\\\r\n"
                   "  50,25,00\r\n"
                   "\"Num\"=hex(4):2a,00,00,00\r\n"
                   "\"Volume Of Vessels\"=\"2.500000\r\n"
                   "\"\r\n"
                   "\r\n"
                   "[-HKEY_LOCAL_MACHINE\\Inlets\\Old]\r\n"
                   "\r\n"
                   "[HKEY_LOCAL_MACHINE\\Inlets\\Keep]\r\n"
                   "\"Gone\"=-\r\n");
    m_store.Import(reg);
    const std::string comm = kComm;
    EXPECT_EQ(m_store.QueryText(comm, "Port"), "COM2");
    // 0x2580 is 9600.
    EXPECT_EQ(m_store.QueryNumber(comm, "Baud"), 9600u);
    EXPECT_EQ(m_store.QueryText(comm, "Back\\Slash"), "a\\b\"c");
    EXPECT_EQ(m_store.QueryText(comm, ""), "default text");
    EXPECT_EQ(m_store.QueryText(comm, "Expand"), "%TEMP%");
    // hex(4) lists the lowest byte first, so 2a,00,00,00 is 0x2A, or 42.
    EXPECT_EQ(m_store.QueryNumber(comm, "Num"), 42u);
    // The CR LF inside the quotes is a line break of the file and reads as a single line feed.
    EXPECT_EQ(m_store.QueryText(comm, "Volume Of Vessels"), "2.500000\n");
    EXPECT_FALSE(m_store.KeyExists("Inlets\\Old"));
    EXPECT_EQ(m_store.EnumValues("Inlets\\Keep"), std::vector<std::string>{"Stays"});
    // An import merges into the store: "Keep" holds its earlier place and the new "InletKernel"
    // follows it, while "Old" is gone.
    EXPECT_EQ(m_store.EnumSubKeys("Inlets"), (std::vector<std::string>{"Keep", "InletKernel"}));
}

TEST_F(RegistryTest, ACarriageReturnEndingALineInsideQuotesSurvivesRewrites) {
    // CR LF line breaks, and one more CR at the end of a line inside the quotes: that CR is text.
    const std::string file =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\A]\r\n"
        "\"Lines\"=\"one\r\r\n"
        "two\"\r\n"
        "\"Plain\"=\"kept\"\r\n";
    // The first rewrite may change the form of the file but not its content. A second rewrite must
    // change nothing, and both forms must list the same values; otherwise each save of the store
    // could alter the text a little more.
    const std::string first = ostrel::platform::RewriteRegistryText(file, "in.reg");
    EXPECT_EQ(ostrel::platform::RewriteRegistryText(first, "out.reg"), first);
    EXPECT_EQ(ostrel::platform::ListRegistryText(first, "out.reg"),
              ostrel::platform::ListRegistryText(file, "in.reg"));
    fs::path reg = m_home.Path() / "cr.reg";
    WriteFileBytes(reg, file);
    m_store.Import(reg);
    RegistryStore again(m_file);
    // Of "one" CR CR LF, the last two characters are the line break and become a line feed. The CR
    // before them belongs to the text, which gives "one\r\ntwo".
    EXPECT_EQ(again.QueryText("A", "Lines"), "one\r\ntwo");
    EXPECT_EQ(again.QueryText("A", "Plain"), "kept");
    // Not UTF-8 as well: no form of the file keeps it, so the file is refused with its line.
    EXPECT_THROW(ostrel::platform::RewriteRegistryText(
                     "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n"
                     "\"Lines\"=\"\xff\r\r\n\"\r\n",
                     "in.reg"),
                 RegistryError);
}

TEST_F(RegistryTest, ImportsAUtf16Version5ExportWithBom) {
    fs::path reg = m_home.Path() / "export5.reg";
    // Version 5 files hold hex text as UTF-16LE, unlike REGEDIT4. The list
    // 55,00,56,00,20,00,ac,20,00,00 is therefore U, V, a space, the euro sign and the terminator.
    WriteFileBytes(
        reg,
        Utf16Le(u"Windows Registry Editor Version 5.00\r\n"
                u"\r\n"
                u"[HKEY_LOCAL_MACHINE\\Inlets\\InletKernel\\Ostrel\\Ostrel UVDetectors\\Configuration]\r\n"
                u"\"Lamp\"=\"Deut\u00e9rium \u20ac\"\r\n"
                u"\"Wavelength\"=dword:000000fe\r\n"
                u"\"Label\"=hex(1):55,00,56,00,20,00,\\\r\n"
                u"  ac,20,00,00\r\n"));
    m_store.Import(reg);
    const std::string key = ostrel::keys::kUVConfiguration;
    // Texts are handed out as UTF-8 whatever the file's encoding: U+00E9 becomes C3 A9 and U+20AC
    // becomes E2 82 AC.
    EXPECT_EQ(m_store.QueryText(key, "Lamp"), "Deut\xC3\xA9rium \xE2\x82\xAC");
    EXPECT_EQ(m_store.QueryNumber(key, "Wavelength"), 254u);
    EXPECT_EQ(m_store.QueryText(key, "Label"), "UV \xE2\x82\xAC");
    // The store itself is kept as UTF-8 and reads back the same.
    RegistryStore again(m_file);
    EXPECT_EQ(again.QueryText(key, "Lamp"), "Deut\xC3\xA9rium \xE2\x82\xAC");
}

TEST_F(RegistryTest, ExportedKeyImportsIntoAnotherStore) {
    m_store.SetValue("Inlets\\A\\B", "n", 7u);
    m_store.SetValue("Inlets\\A", "t", std::string("x\ny"));
    m_store.SetValue("Other", "o", 1u);
    fs::path out = m_home.Path() / "a.reg";
    // The export carries the key with all below it under full paths, so importing it elsewhere
    // puts the values at the same place. The sibling "Other" must stay out.
    m_store.Export(out, "Inlets\\A");
    RegistryStore copy(m_home.Path() / "copy.reg");
    copy.Import(out);
    EXPECT_EQ(copy.QueryNumber("Inlets\\A\\B", "n"), 7u);
    EXPECT_EQ(copy.QueryText("Inlets\\A", "t"), "x\ny");
    EXPECT_FALSE(copy.KeyExists("Other"));
    EXPECT_THROW(m_store.Export(out, "Nowhere"), RegistryError);
}

TEST_F(RegistryTest, FaultyImportNamesItsLineAndChangesNothing) {
    m_store.SetValue("Inlets", "Keep", 1u);
    const std::string before = ReadFileBytes(m_file);
    struct Case {
        std::string body;
        int line;
        std::string what;
    } cases[] = {
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"Multi\"=hex(7):41,00,00,00\n", 3, "multi-string"},
        {"REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n", 3, "HKEY_LOCAL_MACHINE"},
        {"Windows Registry Editor Version 4.00\n", 1, "not a registry file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        fs::path reg = m_home.Path() / "bad.reg";
        WriteFileBytes(reg, c.body);
        // EXPECT_THROW would not give access to the message, which has to name both the file with
        // its line and the reason.
        try {
            m_store.Import(reg);
            ADD_FAILURE() << "import succeeded";
        } catch (const RegistryError& e) {
            std::string msg = e.what();
            EXPECT_NE(msg.find(reg.string() + ":" + std::to_string(c.line) + ":"), std::string::npos) << msg;
            EXPECT_NE(msg.find(c.what), std::string::npos) << msg;
        }
        // Comparing the bytes of the store file shows that nothing was applied, not even what came
        // before the faulty line.
        EXPECT_EQ(ReadFileBytes(m_file), before);
    }
    EXPECT_THROW(m_store.Import(m_home.Path() / "missing.reg"), RegistryError);
}

TEST_F(RegistryTest, ValuesOfOtherTypesAreKeptAsWrittenAndNeverRead) {
    // These lines must survive exactly as they stand, including where the hex list breaks and how
    // the next line is indented, because the test searches the rewritten file for this whole
    // block.
    const std::string kept =
        "\"Bin\"=hex:01,02,\\\n"
        "  03\n"
        "\"Multi\"=hex(7):41,00,00,00,00,00\n"
        "\"Quad\"=hex(b):01,00,00,00,00,00,00,00\n"
        "\"None\"=hex(0):\n";
    WriteFileBytes(m_file, "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n" + kept +
                               "\"Num\"=dword:00000007\n");
    // Such a value answers like a missing one when queried, yet it still appears in the
    // enumeration below.
    EXPECT_FALSE(m_store.QueryValue("A", "Bin"));
    EXPECT_FALSE(m_store.QueryText("A", "Multi"));
    EXPECT_EQ(m_store.QueryNumber("A", "Num"), 7u);
    EXPECT_EQ(m_store.EnumValues("A"), (std::vector<std::string>{"Bin", "Multi", "Quad", "None", "Num"}));

    // One write in the same key and one in another: both rewrite the file, and the block must come
    // through unchanged.
    m_store.SetValue("A", "Num", 8u);
    m_store.SetValue("B", "New", std::string("x"));
    EXPECT_NE(ReadFileBytes(m_file).find(kept), std::string::npos) << ReadFileBytes(m_file);

    // Values of these types can still be deleted or replaced. After that the old raw form must be
    // gone from the file, and the untouched "Bin" keeps its original line break.
    EXPECT_TRUE(m_store.DeleteValue("A", "Quad"));
    m_store.SetValue("A", "Multi", std::string("now a text"));
    EXPECT_EQ(m_store.QueryText("A", "Multi"), "now a text");
    const std::string after = ReadFileBytes(m_file);
    EXPECT_EQ(after.find("hex(b)"), std::string::npos);
    EXPECT_EQ(after.find("hex(7)"), std::string::npos);
    EXPECT_NE(after.find("\"Bin\"=hex:01,02,\\\n  03\n"), std::string::npos) << after;
}

TEST_F(RegistryTest, RewriteKeepsEveryValueItDoesNotChangeByteForByte) {
    // The lines are valid but not what the store itself would write, such as the upper-case DWORD.
    // In the first one the units are a, NUL, b and the terminator, so the text has three
    // characters and its inner NUL must not end it.
    struct Case {
        std::string line;  // as the file holds it
        RegValue value;    // as it reads
    } cases[] = {
        {"\"Nul\"=hex(1):61,00,00,00,62,00,00,00", std::string("a\0b", 3)},
        {"\"Ctl\"=\"a\x01\xff\"", std::string("a\x01\xff")},
        {"\"Tab\"=\"x\ty\xe9\"", std::string("x\ty\xe9")},
        {"\"Lf\"=\"one\ntwo\"", std::string("one\ntwo")},
        {"\"Upper\"=DWORD:0000000A", 10u},
        {"\"Le\"=hex(4):2a,00,00,00", 42u},
        {"@=\"default\"", std::string("default")},
    };
    std::string body = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n";
    for (const auto& c : cases) body += c.line + "\n";
    WriteFileBytes(m_file, body);
    m_store.SetValue("Other", "x", 1u);  // a write anywhere rewrites the whole file
    m_store.SetValue("A", "Changed", std::string("y"));
    const std::string after = ReadFileBytes(m_file);
    RegistryStore fresh(m_file);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_NE(after.find(c.line + "\n"), std::string::npos) << after;
        // Takes the name from between the first two quotes: for a line starting "Tab" the second
        // quote is at index 4, so three characters are cut from index 1. A line starting with @ is
        // the default value and has the empty name.
        std::string name = c.line[0] == '@' ? "" : c.line.substr(1, c.line.find('"', 1) - 1);
        EXPECT_EQ(fresh.QueryValue("A", name), c.value);
    }
}

// A value named twice in a file (in two letter cases) is the later one, name and all, before
// and after a rewrite.
TEST_F(RegistryTest, AValueNamedTwiceInAFileIsTheLaterOne) {
    WriteFileBytes(m_file,
                   "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n"
                   "\"baud rate\"=dword:00000001\n\"Baud Rate\"=dword:00000002\n");
    // Here the later spelling wins, unlike SetValue on an existing value, which keeps the spelling
    // already stored.
    EXPECT_EQ(m_store.EnumValues("A"), std::vector<std::string>{"Baud Rate"});
    m_store.SetValue("B", "x", 1u);
    RegistryStore fresh(m_file);
    EXPECT_EQ(fresh.EnumValues("A"), std::vector<std::string>{"Baud Rate"});
    EXPECT_EQ(fresh.QueryNumber("A", "BAUD RATE"), 2u);
}

TEST_F(RegistryTest, AFaultyLineIsQuotedOnlyInPart) {
    // The bad line, the fourth of the file, is one mebibyte long; quoting it whole would make the
    // message just as long.
    WriteFileBytes(m_file, "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n" +
                               std::string(1 << 20, 'x') + "\n");
    try {
        m_store.Verify();
        ADD_FAILURE() << "read";
    } catch (const RegistryError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(m_file.string() + ":4: unrecognised line \"xxx"), std::string::npos) << what;
        // The path may have any length, so it is counted separately; the rest of the message gets
        // less than 100 characters.
        EXPECT_LT(what.size(), m_file.string().size() + 100);
    }
}

TEST_F(RegistryTest, TextsSetThroughTheStoreReadBackByteForByte) {
    // Strings with a NUL in them are given an explicit length, since a plain literal would end at
    // the first NUL. The list mixes valid UTF-8, bytes that are not UTF-8, control characters,
    // line breaks, the empty text and spaces at either end.
    const std::string texts[] = {
        std::string("a\0b", 3), std::string("\0", 1), "\x01\xff", "tab\there\xe9", "line\nfeed", "\r\n", "",
        "\xc3\xa9t\xc3\xa9",    "trailing \n",        " lead"};
    for (size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(i);
        m_store.SetValue("A", "v" + std::to_string(i), texts[i]);
    }
    RegistryStore fresh(m_file);
    for (size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fresh.QueryText("A", "v" + std::to_string(i)), texts[i]);
    }
    // Neither UTF-8 nor free of line breaks: no form of the file holds it as it is.
    try {
        m_store.SetValue("A", "Odd", std::string("\xff\n"));
        ADD_FAILURE() << "stored";
    } catch (const RegistryError& e) {
        // The error names the value, so that a caller writing many values can tell which one was
        // refused.
        EXPECT_NE(std::string(e.what()).find("\"Odd\""), std::string::npos) << e.what();
    }
    // The refused value must not have reached the file that the second store reads.
    EXPECT_FALSE(fresh.QueryValue("A", "Odd"));
}

TEST_F(RegistryTest, MalformedStoreIsReportedAndNeverOverwritten) {
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    struct Case {
        std::string body;
        int line;
    } cases[] = {
        {"REGEDIT5\n", 1},
        {header + "[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:zz\n", 4},
        {header + "\"x\"=\"before any key\"\n", 3},
        {header + "[HKEY_LOCAL_MACHINE\\A\n", 3},
        {header + "[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"bad \\q escape\"\n", 4},
        {header + "[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"ok\"\nwhat is this\n", 5},
        {header + "[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:123456789\n", 4},
        {header + "[HKEY_LOCAL_MACHINE\\A]\n\"x\" \"y\"\n", 4},
        {header + "[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"unterminated\n", 4},
        {header + "[HKEY_LOCAL_MACHINE\\A]\n\"x\"=hex(4):01,02\n", 4},
        {header + "[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The same store object is used for all cases, so it also has to notice each time that its
        // file has been replaced.
        WriteFileBytes(m_file, c.body);
        const std::string where = m_file.string() + ":" + std::to_string(c.line) + ":";
        try {
            m_store.QueryValue("A", "x");
            ADD_FAILURE() << "read succeeded";
        } catch (const RegistryError& e) {
            EXPECT_NE(std::string(e.what()).find(where), std::string::npos) << e.what();
        }
        // A write rewrites the whole file from what was read. If it went ahead after a failed
        // read, the content that could not be parsed would be lost, so it has to throw and leave
        // the bytes alone.
        EXPECT_THROW(m_store.SetValue("A", "x", 1u), RegistryError);
        EXPECT_THROW(m_store.DeleteKey("A"), RegistryError);
        EXPECT_EQ(ReadFileBytes(m_file), c.body);
    }
    // Once repaired, the store works again.
    WriteFileBytes(m_file, header + "[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:00000005\n");
    // The earlier failures must not stick: the same store object reads the repaired file.
    EXPECT_EQ(m_store.QueryNumber("A", "x"), 5u);
}

TEST_F(RegistryTest, EmptyFileIsAnEmptyStore) {
    // A file of zero bytes needs no header, whereas one with a wrong header is refused.
    WriteFileBytes(m_file, "");
    EXPECT_TRUE(m_store.EnumSubKeys("").empty());
    m_store.SetValue("A", "x", 1u);
    EXPECT_EQ(RegistryStore(m_file).QueryNumber("A", "x"), 1u);
}

TEST_F(RegistryTest, ReadsSeeOtherWritersAtOnce) {
    // Another store object stands for another process: same file, its own cache. The values have
    // the same length, so only the file's identity and time tell the versions apart.
    RegistryStore other(m_file);
    for (int i = 0; i < 200; ++i) {
        char text[8];
        std::snprintf(text, sizeof text, "v%03d", i);
        other.SetValue("A", "x", std::string(text));
        // Stops at the first stale read. Each round reads right after the other store's write,
        // often too soon for a coarse timestamp to differ.
        ASSERT_EQ(m_store.QueryText("A", "x"), text);
    }
}

TEST_F(RegistryTest, ChangeHiddenFromTheFileStampIsSeenWhileRecent) {
    // A file system with coarse timestamps can show two versions with one stamp: same inode, same
    // size, same modification time. Built here by rewriting in place and restoring the time.
    m_store.SetValue("A", "x", std::string("old"));
    ASSERT_EQ(m_store.QueryText("A", "x"), "old");
    struct stat st {};
    ASSERT_EQ(::stat(m_file.c_str(), &st), 0);
    std::string bytes = ReadFileBytes(m_file);
    // The replacement has the same five bytes, quotes included, so the file size stays the same.
    bytes.replace(bytes.find("\"old\""), 5, "\"new\"");
    {
        // Opening for both reading and writing does not truncate or replace the file, so its inode
        // stays the same.
        std::fstream out(m_file, std::ios::in | std::ios::out | std::ios::binary);
        out << bytes;
    }
    // The times were taken before the change and are put back to the nanosecond.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, m_file.c_str(), times, 0), 0);
    // Inode, size and modification time now equal those of the version already read, so a store
    // trusting these alone would still answer "old".
    EXPECT_EQ(m_store.QueryText("A", "x"), "new");
}

TEST_F(RegistryTest, ReadsSeeAnotherProcessWrite) {
    m_store.SetValue("A", "x", 1u);
    ASSERT_EQ(m_store.QueryNumber("A", "x"), 1u);
    // The child leaves through _exit, which runs no destructors or exit handlers, so it never
    // returns into the test runner.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        try {
            RegistryStore(m_file).SetValue("A", "x", 2u);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    // Waiting for the child makes sure its write is finished before the parent reads.
    ASSERT_EQ(Reap(pid), 0);
    EXPECT_EQ(m_store.QueryNumber("A", "x"), 2u);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kWrites = 100;
    pid_t children[2];
    // Both children are started before either is waited for, so their writes overlap. A child
    // exits inside the loop body and so never reaches the next fork.
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            try {
                RegistryStore store(m_file);
                std::string key = "Writers\\" + std::to_string(c);
                for (int i = 0; i < kWrites; ++i) {
                    // Each child writes to a key of its own and to the shared key "Writers". As a
                    // write replaces the whole file, a writer that did not first take in the
                    // other's changes would erase them.
                    store.SetValue(key, "n" + std::to_string(i), static_cast<uint32_t>(i));
                    store.SetValue("Writers", "last" + std::to_string(c), static_cast<uint32_t>(i));
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "writer %d: %s\n", c, e.what());
                ::_exit(1);
            }
            ::_exit(0);
        }
    }
    for (pid_t pid : children) EXPECT_EQ(Reap(pid), 0);
    RegistryStore store(m_file);
    for (int c = 0; c < 2; ++c) {
        std::string key = "Writers\\" + std::to_string(c);
        // All 100 values of each child must be there; a single lost update would lower the count
        // or leave a wrong last number, which should be 99.
        ASSERT_EQ(store.EnumValues(key).size(), static_cast<size_t>(kWrites));
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(store.QueryNumber(key, "n" + std::to_string(i)), static_cast<uint32_t>(i));
        EXPECT_EQ(store.QueryNumber("Writers", "last" + std::to_string(c)),
                  static_cast<uint32_t>(kWrites - 1));
    }
}

TEST_F(RegistryTest, WriterKilledMidWriteLeavesOldOrNewContent) {
    // The changing value comes first and ballast follows, so that a torn file would lose ballast.
    m_store.SetValue("A", "v", std::string("start"));
    for (int i = 0; i < 60; ++i)
        m_store.SetValue("Ballast\\K" + std::to_string(i), "n", static_cast<uint32_t>(i));
    // The texts the child may leave behind: the starting one, five times a, or 3000 times b. They
    // must match what the child's loop writes. The large difference in length moves all that
    // follows in the file with each write.
    std::set<std::string> written = {"start"};
    for (int i = 0; i < 2; ++i) written.insert(std::string(i ? 3000 : 5, 'a' + i));

    // The fixed seed repeats the same delays in each run, though the point where the kill lands
    // still depends on scheduling.
    std::mt19937 random(12345);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Taken before the fork, so the child's first write cannot be missed.
        auto before = fs::last_write_time(m_file);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            RegistryStore store(m_file);
            // Has no end of its own: the child runs until it is killed, or exits with 1 if a write
            // throws.
            for (int i = 0;; ++i) {
                try {
                    store.SetValue("A", "v", std::string(i % 2 ? 3000 : 5, 'a' + i % 2));
                } catch (...) {
                    ::_exit(1);
                }
            }
        }
        // Waits until the child has written at least once, so that the kill hits a writer at work
        // and not one still starting.
        ASSERT_TRUE(ostrel::test::WaitFor([&] { return fs::last_write_time(m_file) != before; }));
        // Kill at a random point of a write cycle.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        ::kill(pid, SIGKILL);
        // The result is ignored because a killed child gives -1. The wait itself matters: after
        // it, the child can no longer change the file.
        Reap(pid);

        // A new store has nothing cached and must parse what the killed writer left on disk.
        RegistryStore fresh(m_file);
        auto v = fresh.QueryText("A", "v");
        ASSERT_TRUE(v);
        EXPECT_TRUE(written.count(*v));
        // All sixty ballast keys, and the last of them with its value, show that the end of the
        // file is there too.
        ASSERT_EQ(fresh.EnumSubKeys("Ballast").size(), 60u);
        EXPECT_EQ(fresh.QueryNumber("Ballast\\K59", "n"), 59u);
    }
    // A write after the kills still goes through (the lock died with its holder).
    m_store.SetValue("A", "v", std::string("end"));
    EXPECT_EQ(RegistryStore(m_file).QueryText("A", "v"), "end");
}

// The shared store must not hold on to the first path it used: each call has to go by the home in
// force at that moment.
TEST(RegistryMachine, FollowsTheCurrentHome) {
    ostrel::test::TempHome first;
    RegistryStore::Machine().SetValue("A", "x", 1u);
    EXPECT_EQ(RegistryStore::Machine().File(), first.Path() / "registry.reg");
    {
        // While this inner home lives it replaces the first one, and its store starts empty. When
        // the block ends the first home is in force again, with its value still on disk.
        ostrel::test::TempHome second;
        EXPECT_EQ(RegistryStore::Machine().File(), second.Path() / "registry.reg");
        EXPECT_FALSE(RegistryStore::Machine().KeyExists("A"));
    }
    EXPECT_EQ(RegistryStore::Machine().QueryNumber("A", "x"), 1u);
}

TEST(RegistryMachine, ThreadsReadAndWriteAtOnce) {
    ostrel::test::TempHome home;
    constexpr int kThreads = 4, kWrites = 40;
    // The threads report through this flag, which is atomic because several of them may set it at
    // once.
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied, since the loop variable changes while the thread runs. The
        // flag is shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([t, &failed] {
            try {
                auto& store = RegistryStore::Machine();
                std::string key = "Threads\\T" + std::to_string(t);
                for (int i = 0; i < kWrites; ++i) {
                    store.SetValue(key, "n" + std::to_string(i), static_cast<uint32_t>(i));
                    // A thread must see its own write at once, even while the others are rewriting
                    // the same file.
                    if (store.QueryNumber(key, "n" + std::to_string(i)) != static_cast<uint32_t>(i))
                        failed = true;
                    // The result is not used; the call adds reads of a key whose children the
                    // other threads are creating.
                    store.EnumSubKeys("Threads");
                }
            } catch (const std::exception& e) {
                // An exception leaving a thread function would end the whole process, so it is
                // printed and turned into a failed test.
                std::fprintf(stderr, "thread %d: %s\n", t, e.what());
                failed = true;
            }
        });
    }
    // All threads have to finish before the flag and the file are checked.
    for (auto& th : threads) th.join();
    EXPECT_FALSE(failed);
    // Reads the file through new store objects instead of the shared one: each thread's 40 values
    // must have reached the disk and not just the shared store's memory.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(
            RegistryStore(ostrel::Paths::RegistryFile()).EnumValues("Threads\\T" + std::to_string(t)).size(),
            static_cast<size_t>(kWrites));
}
