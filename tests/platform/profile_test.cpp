/*
 * Checks reading, writing and deleting keys and sections in INI files, both by reading values back
 * and by comparing the file's exact bytes, since an edit must leave unrelated lines alone. Lookup
 * ignores case, and the first match counts. Later tests run several writers, or a writer and a
 * reader, on one file to show that no update is lost and no half-written state is seen. The last
 * test covers which names are accepted as file names.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_support.h"

namespace fs = std::filesystem;
using ostrel::test::ReadFileBytes;
using ostrel::test::WriteFileBytes;
using namespace ostrel::platform;

namespace {

// m_home has to be declared before m_file, whose initializer uses it. The file itself is not
// created, so a test that needs content writes it first.
class ProfileTest : public ::testing::Test {
  protected:
    ostrel::test::TempHome m_home;
    fs::path m_file = m_home.Path() / "layout.ini";
};

// Mixes comments, a quoted value, a line without "=" and blank lines between sections, so that
// edits can be checked against text a plain key list would lose.
const char kSample[] =
    "; rack index, kept by hand too\n"
    "[Current Plates]\n"
    "Total = 2\n"
    "1=Code 616 Plate\n"
    "2=  \"Microtiter 96 Well Plate\"  \n"
    "\n"
    "[Parameters]\n"
    "Rows=8\n"
    "# a note\n"
    "Vial Depth=850\n"
    "not a key line\n"
    "\n"
    "[Unknown]\n"
    "x=1\n";

}  // namespace

// The default comes back for a missing key, a missing section, and a line that is a comment or has
// no "=". Case is ignored in names only; values keep theirs.
TEST_F(ProfileTest, ReadsValuesWithoutRegardToCase) {
    WriteFileBytes(m_file, kSample);
    struct Case {
        const char *section, *key, *expected;
    } cases[] = {
        {"Current Plates", "Total", "2"},
        {"current plates", "TOTAL", "2"},
        {"Current Plates", "1", "Code 616 Plate"},
        {"Current Plates", "2", "Microtiter 96 Well Plate"},  // blanks and quotes dropped
        {"PARAMETERS", "vial depth", "850"},
        {"Parameters", "Missing", "dflt"},
        {"Nowhere", "Rows", "dflt"},
        {"Parameters", "not a key line", "dflt"},
        {"Parameters", "# a note", "dflt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "dflt", m_file), c.expected);
    }
    EXPECT_EQ(GetPrivateProfileInt("Parameters", "Rows", -1, m_file), 8);
    EXPECT_EQ(GetPrivateProfileInt("Parameters", "Nope", -1, m_file), -1);
}

// Results line up with the requested keys by index, so "rows" and "Rows" each get their own
// answer. A key that is not found gives an empty optional, which value_or turns into the single
// read's default for the comparison.
TEST_F(ProfileTest, SeveralKeysReadAtOnceReadAsOneByOne) {
    WriteFileBytes(m_file, kSample);
    const std::vector<std::string> keys = {"rows", "Vial Depth", "Missing", "# a note", "Rows"};
    const auto values = GetPrivateProfileStrings("parameters", keys, m_file);
    ASSERT_EQ(values.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i]);
        const std::string one = GetPrivateProfileString("parameters", keys[i], "dflt", m_file);
        EXPECT_EQ(values[i].value_or("dflt"), one);
    }
    EXPECT_FALSE(values[2]);
    for (const auto& v : GetPrivateProfileStrings("Parameters", keys, m_home.Path() / "none.ini"))
        EXPECT_FALSE(v);
}

TEST_F(ProfileTest, MissingFileReadsAsDefaults) {
    EXPECT_EQ(GetPrivateProfileString("Configuration", "Valve", "", m_file), "");
    EXPECT_EQ(GetPrivateProfileInt("Configuration", "Valve", 7, m_file), 7);
    EXPECT_TRUE(GetProfileSectionNames(m_file).empty());
    EXPECT_TRUE(GetProfileKeys("Configuration", m_file).empty());
    // Deleting from a file that is not there succeeds and creates nothing.
    EXPECT_TRUE(DeleteProfileKey("Configuration", "Valve", m_file));
    EXPECT_TRUE(DeleteProfileSection("Configuration", m_file));
    EXPECT_FALSE(fs::exists(m_file));
}

// The leading number is used and the rest ignored, so "12abc" gives 12. A key that exists without
// a number gives 0, not the default of -1, and 99999999999 is capped at INT_MAX instead of
// wrapping.
TEST_F(ProfileTest, IntegersReadLikeTheCLibrary) {
    WriteFileBytes(m_file, "[N]\na=42\nb=-17\nc=12abc\nd=abc\ne=\nf=99999999999\ng=+5\n");
    struct Case {
        const char* key;
        int expected;
    } cases[] = {{"a", 42}, {"b", -17}, {"c", 12}, {"d", 0}, {"e", 0}, {"f", INT_MAX}, {"g", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(GetPrivateProfileInt("N", c.key, -1, m_file), c.expected);
    }
}

// "K=2" and the later "[a]" repeat earlier names in another case. Reads take k=1, and the listings
// show each name once, in its first spelling.
TEST_F(ProfileTest, FirstSectionAndFirstKeyOfANameCount) {
    WriteFileBytes(m_file, "[A]\nk=1\nK=2\n[a]\nk=3\n");
    EXPECT_EQ(GetPrivateProfileString("A", "k", "", m_file), "1");
    EXPECT_EQ(GetProfileSectionNames(m_file), std::vector<std::string>{"A"});
    EXPECT_EQ(GetProfileKeys("a", m_file), std::vector<std::string>{"k"});
}

// An existing key keeps its place and spelling, so writing "ROWS" yields "Rows=16". A new key goes
// after the section's last non-blank line, ahead of the blank one that separates it from the next
// header, and a new section goes at the end of the file.
TEST_F(ProfileTest, WriteReplacesInPlaceAndKeepsEveryOtherLine) {
    WriteFileBytes(m_file, kSample);
    ASSERT_TRUE(WritePrivateProfileString("parameters", "ROWS", "16", m_file));
    ASSERT_TRUE(WritePrivateProfileString("Parameters", "Columns", "6", m_file));
    ASSERT_TRUE(WritePrivateProfileString("Current Plates", "3", "Code 619 Plate", m_file));
    ASSERT_TRUE(WritePrivateProfileString("New Section", "Key", " spaced ", m_file));
    EXPECT_EQ(ReadFileBytes(m_file),
              "; rack index, kept by hand too\n"
              "[Current Plates]\n"
              "Total = 2\n"
              "1=Code 616 Plate\n"
              "2=  \"Microtiter 96 Well Plate\"  \n"
              "3=Code 619 Plate\n"
              "\n"
              "[Parameters]\n"
              "Rows=16\n"
              "# a note\n"
              "Vial Depth=850\n"
              "not a key line\n"
              "Columns=6\n"
              "\n"
              "[Unknown]\n"
              "x=1\n"
              "[New Section]\n"
              "Key= spaced \n");
    // The blanks are stored as given but trimmed on reading, so surrounding blanks do not survive
    // a round trip.
    EXPECT_EQ(GetPrivateProfileString("new section", "key", "", m_file), "spaced");
}

TEST_F(ProfileTest, WriteCreatesFileAndFolder) {
    // The Racks folder does not exist yet, so the write has to make it first.
    fs::path file = m_home.Path() / "Racks" / "Code 616 Plate.ini";
    ASSERT_TRUE(WritePrivateProfileString("Parameters", "Rows", "8", file));
    EXPECT_EQ(ReadFileBytes(file), "[Parameters]\nRows=8\n");
    EXPECT_EQ(GetPrivateProfileInt("Parameters", "Rows", 0, file), 8);
}

// An added line takes the line end the file already uses, and reading drops the carriage return,
// giving "9" and not "9\r".
TEST_F(ProfileTest, CrLfFilesKeepTheirLineEnds) {
    WriteFileBytes(m_file, "[Parameters]\r\nRows=8\r\n");
    ASSERT_TRUE(WritePrivateProfileString("Parameters", "Rows", "9", m_file));
    ASSERT_TRUE(WritePrivateProfileString("Parameters", "Columns", "12", m_file));
    EXPECT_EQ(ReadFileBytes(m_file), "[Parameters]\r\nRows=9\r\nColumns=12\r\n");
    EXPECT_EQ(GetPrivateProfileString("Parameters", "Rows", "", m_file), "9");
}

// Each of these would read back as something else: "]" ends the header early, "=" moves the split
// between key and value, a leading "[" or ";" makes a header or comment, and a line break starts a
// new line. Empty names are refused too.
TEST_F(ProfileTest, WritesThatWouldBreakTheFileAreRefused) {
    WriteFileBytes(m_file, kSample);
    struct Case {
        const char *section, *key, *value;
    } cases[] = {
        {"", "k", "v"},   {"Bad]Section", "k", "v"}, {"Sec\nTion", "k", "v"},
        {"S", "", "v"},   {"S", "a=b", "v"},         {"S", "[k", "v"},
        {"S", ";k", "v"}, {"S", "k", "two\nlines"},  {"S", "k", "cr\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + "/" + c.value);
        EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, m_file));
    }
    // One bad key refuses the whole section, so the valid "ok" entry is not written either.
    EXPECT_FALSE(WritePrivateProfileSection("S", {{"ok", "1"}, {"bad\n", "2"}}, m_file));
    EXPECT_EQ(ReadFileBytes(m_file), kSample);
}

TEST_F(ProfileTest, DeletesKeysAndSections) {
    WriteFileBytes(m_file, kSample);
    ASSERT_TRUE(DeleteProfileKey("PARAMETERS", "vial depth", m_file));
    EXPECT_EQ(GetPrivateProfileString("Parameters", "Vial Depth", "gone", m_file), "gone");
    EXPECT_EQ(GetProfileKeys("Parameters", m_file), std::vector<std::string>{"Rows"});
    ASSERT_TRUE(DeleteProfileSection("current plates", m_file));
    EXPECT_EQ(GetProfileSectionNames(m_file), (std::vector<std::string>{"Parameters", "Unknown"}));
    // Deleting a section removes everything from its header up to the next header, including the
    // blank line between. The comment above the first header belongs to no section and stays.
    EXPECT_EQ(ReadFileBytes(m_file),
              "; rack index, kept by hand too\n"
              "[Parameters]\n"
              "Rows=8\n"
              "# a note\n"
              "not a key line\n"
              "\n"
              "[Unknown]\n"
              "x=1\n");
    // Deleting what is not there is fine and changes nothing.
    EXPECT_TRUE(DeleteProfileKey("Parameters", "Nope", m_file));
    EXPECT_TRUE(DeleteProfileSection("Nope", m_file));
}

// Since the first match counts, removing only k=1 would bring k=2 to light, and then k=3 from the
// second section of that name. Deletion therefore covers every match in every section of the name,
// but leaves [B] alone.
TEST_F(ProfileTest, DeletionRemovesDuplicatesSoNoneResurfaces) {
    WriteFileBytes(m_file, "[A]\nk=1\nk=2\n[B]\nk=b\n[a]\nk=3\n");
    ASSERT_TRUE(DeleteProfileKey("A", "k", m_file));
    EXPECT_EQ(GetPrivateProfileString("A", "k", "none", m_file), "none");
    EXPECT_EQ(GetPrivateProfileString("B", "k", "", m_file), "b");
    ASSERT_TRUE(DeleteProfileSection("a", m_file));
    EXPECT_EQ(ReadFileBytes(m_file), "[B]\nk=b\n");
}

// The section stays where it was but takes the caller's spelling of its header. Keys not in the
// new list are gone, as "2" shows, and a section that does not exist yet is added.
TEST_F(ProfileTest, ReplacesAWholeSection) {
    WriteFileBytes(m_file, kSample);
    ASSERT_TRUE(
        WritePrivateProfileSection("current plates", {{"Total", "1"}, {"1", "Code 600 Plate"}}, m_file));
    EXPECT_EQ(GetProfileKeys("Current Plates", m_file), (std::vector<std::string>{"Total", "1"}));
    EXPECT_EQ(GetPrivateProfileString("Current Plates", "1", "", m_file), "Code 600 Plate");
    EXPECT_EQ(GetPrivateProfileString("Current Plates", "2", "none", m_file), "none");
    EXPECT_EQ(GetProfileSectionNames(m_file),
              (std::vector<std::string>{"current plates", "Parameters", "Unknown"}));
    ASSERT_TRUE(WritePrivateProfileSection("Added", {{"a", "1"}}, m_file));
    EXPECT_EQ(GetPrivateProfileInt("Added", "a", 0, m_file), 1);
}

// A child process, a second thread and the main thread each write 40 keys to their own section of
// one file. A write has to carry over all other lines, so one based on a stale copy would drop
// keys that another writer had just added.
TEST_F(ProfileTest, ConcurrentWritersLoseNothing) {
    constexpr int kWrites = 40;
    // The fork comes before the thread is started, so the child cannot inherit a lock held by a
    // thread that does not exist in it.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status, as its assertion results would not reach the
    // parent. Leaving by _exit skips destructors and exit handlers, so the child does not tear
    // down the temporary home the parent still uses.
    if (child == 0) {
        bool ok = true;
        for (int i = 0; i < kWrites; ++i)
            ok &= WritePrivateProfileString("Child", "k" + std::to_string(i), std::to_string(i), m_file);
        ::_exit(ok ? 0 : 1);
    }
    std::atomic<bool> ok{true};
    std::thread other([&] {
        for (int i = 0; i < kWrites; ++i)
            if (!WritePrivateProfileString("Thread", "k" + std::to_string(i), std::to_string(i), m_file))
                ok = false;
    });
    for (int i = 0; i < kWrites; ++i)
        if (!WritePrivateProfileString("Parent", "k" + std::to_string(i), std::to_string(i), m_file))
            ok = false;
    // Both other writers must be done before keys are counted. Joining ahead of the assertions
    // also matters because an early return with a joinable thread would end the program.
    other.join();
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(ok);
    for (const char* section : {"Child", "Thread", "Parent"}) {
        SCOPED_TRACE(section);
        // The count catches lost or surplus keys; the loop then checks that each key still has its
        // own value.
        ASSERT_EQ(GetProfileKeys(section, m_file).size(), static_cast<size_t>(kWrites));
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(GetPrivateProfileInt(section, "k" + std::to_string(i), -1, m_file), i);
    }
}

TEST_F(ProfileTest, ReadersNeverSeeAPartialFile) {
    // Writers alternate a short and a long version of one section; readers must always find the
    // marker at its end, which a torn file would lack.
    ASSERT_TRUE(WritePrivateProfileSection("Data", {{"v", "short"}, {"end", "yes"}}, m_file));
    std::atomic<bool> stop{false}, torn{false};
    // The reader starts after the first complete write, so a missing file, which would read as "",
    // cannot be taken for a torn one.
    std::thread reader([&] {
        while (!stop)
            if (GetPrivateProfileString("Data", "end", "", m_file) != "yes") torn = true;
    });
    // Odd rounds write 4000 characters and even ones 5, so the file keeps growing and shrinking.
    // "end" follows the long value, so a cut-off file would lose it.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(WritePrivateProfileSection(
            "Data", {{"v", std::string(i % 2 ? 4000 : 5, 'x')}, {"end", "yes"}}, m_file));
    stop = true;
    reader.join();
    EXPECT_FALSE(torn);
}

// A good name is a single path component: blanks, single dots, dashes and underscores pass, while
// separators, control characters, an empty name and "." do not. Two dots in a row are refused
// anywhere, so "x..y" fails here although MapWindowsPath accepts "a..b".
TEST(ProfileNames, SafeFileNames) {
    for (const char* good :
         {"Code 616 Plate", "Quintaris Default Layout", "a.b", "HP 54 Vial Plate", "x-y_z"}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(IsSafeFileName(good));
    }
    // The explicit length of 5 keeps the embedded null character; built from the literal alone,
    // the string would end at "nul" and hold nothing to refuse.
    const std::string bad[] = {"",       ".",    "..",        "../x", "a/b",
                               "a\\b",   "x..y", "tab\tname", "nl\n", std::string("nul\0x", 5),
                               "del\x7f"};
    for (const auto& name : bad) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(IsSafeFileName(name));
    }
}
