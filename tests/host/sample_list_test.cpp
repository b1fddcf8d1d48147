/*
 * Checks a sample list on its way from CSV text to acquisition lines, including the refusal of
 * malformed input and the process-wide state that engine-side calls read. Text enters through
 * SampleList::Parse, or through a file in a temporary home and Load. AcquisitionState::Instance()
 * then takes the list and keeps two positions in it, the current sample and the sample being
 * acquired, which free functions such as GetCurrentSample and GetAcqString report. As that state
 * is one shared object, the fixture clears it before and after each test. The last tests cover the
 * injection mode, the description file and reading from a second thread.
 */
#include "host/sample_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "host/host_status.h"
#include "host/inlet_utilities.h"
#include "platform/registry_keys.h"
#include "support/test_support.h"

namespace ostrel {
namespace {

// Mixes forms the parser has to accept: a comment, settings with and without blanks round the
// equals sign, a blank line between rows, and quoted fields. Without its quotes, "1,1:A1" would
// split at the comma and give the row six fields instead of five.
const char* kListText =
    "# a sample list\n"
    "Inject Ahead=1\n"
    "Simultaneous Samples = 4\n"
    "Sample,Data File,Inlet Method,Plate Reference,Injection Volume\n"
    "1,C:\\Data\\Proj\\S001,gradient1,\"1,1:A1\",10\n"
    "2,C:\\Data\\Proj\\S002,gradient1,\"1,1:A2\",12.5\n"
    "\n"
    "3,\"C:\\Data\\Proj\\S 003\",wash,2:B7,0\n";

SampleList ThreeSamples() {
    return SampleList::Parse(kListText, "list.csv");
}

// The well loader's reading of an acquisition line, step by step as it is documented.
struct ParsedLine {
    std::string first, method, reference, volume;
};
// Cuts by position, so quotes and single blanks must stand exactly where expected. From 1 "D" "m"
// 1:A1 10 it takes D, then m, then 1:A1, then 10. The sample number is skipped and not returned.
// An empty line makes the first substr throw std::out_of_range.
ParsedLine ParseLikeTheWellLoader(std::string s) {
    ParsedLine p;
    // Drops one character only; the other digits of a number such as 1234 go with the search for
    // the first quote.
    s = s.substr(1);
    s = s.substr(s.find('"') + 1);
    p.first = s.substr(0, s.find('"'));
    // Two past the closing quote skips that quote and the blank after it. This holds for an empty
    // data file too, where the closing quote is at index 0.
    s = s.substr(s.find('"') + 2);
    s = s.substr(s.find('"') + 1);
    p.method = s.substr(0, s.find('"'));
    s = s.substr(s.find('"') + 2);
    p.reference = s.substr(0, s.find(' '));
    s = s.substr(s.find(' ') + 1);
    p.volume = s.substr(0, s.find(' '));
    return p;
}

class SampleListTest : public ::testing::Test {
  protected:
    void SetUp() override { AcquisitionState::Instance().Clear(); }
    // Clears on the way out as well, so that a list loaded here does not reach other tests in the
    // same process.
    void TearDown() override {
        AcquisitionState::Instance().Clear();
        CXStatusResetAll();
    }
    // The stream is a temporary that closes at the end of its statement, so the text is in the
    // file before the path is returned. Writing the same name again replaces the content, which
    // lets all malformed cases share one file.
    std::filesystem::path Write(const std::string& name, const std::string& text) {
        auto path = m_home.Path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    test::TempHome m_home;
};

TEST_F(SampleListTest, ParsesSettingsAndRows) {
    SampleList list = ThreeSamples();
    EXPECT_TRUE(list.m_settings.injectAhead);
    // The text does not mention this setting, so this is its default.
    EXPECT_FALSE(list.m_settings.allToOne);
    EXPECT_EQ(list.m_settings.simultaneousSamples, 4);
    ASSERT_EQ(list.m_samples.size(), 3u);
    EXPECT_EQ(list.m_samples[0], (SampleEntry{1, "C:\\Data\\Proj\\S001", "gradient1", "1,1:A1", 10.0}));
    EXPECT_EQ(list.m_samples[1].injectionVolume, 12.5);
    EXPECT_EQ(list.m_samples[2].dataFile, "C:\\Data\\Proj\\S 003");
    EXPECT_EQ(list.m_samples[2].plateReference, "2:B7");
}

TEST_F(SampleListTest, SaveAndLoadRoundTrip) {
    SampleList list = ThreeSamples();
    list.m_settings.allToOne = true;
    list.m_settings.multiInjectSampler = true;
    list.m_samples[1].injectionVolume = 0.1;  // not exact in binary: must survive the text form
    auto path = m_home.Path() / "run7.csv";
    list.Save(path);
    SampleList back = SampleList::Load(path);
    EXPECT_EQ(back.m_settings, list.m_settings);
    EXPECT_EQ(back.m_samples, list.m_samples);
    // Comparing the text as well shows that saving a list that was loaded changes nothing further.
    EXPECT_EQ(back.ToText(), list.ToText());
}

TEST_F(SampleListTest, MalformedFilesAreRefusedNamingFileAndLine) {
    const std::string header = "Sample,Data File,Inlet Method,Plate Reference,Injection Volume\n";
    struct Case {
        std::string text;
        // Counted from 1; 0 means that the error belongs to the whole file, as when there is no
        // header.
        int line;
        const char* says;
    } cases[] = {
        {"1,d,m,1:A1,10\n", 1, "expected a setting"},
        {"", 0, "no header"},
        {"Inject Ahead=maybe\n" + header, 1, "bad value"},
        {"Colour=red\n" + header, 1, "unknown setting"},
        {"Simultaneous Samples=0\n" + header, 1, "Simultaneous Samples"},
        {header + "1,d,m,1:A1\n", 2, "expected 5 fields"},
        {header + "x,d,m,1:A1,10\n", 2, "not a whole number"},
        {header + "1,d,m,1:A1,ten\n", 2, "injection volume"},
        {header + "1,d,m,1:A1,-5\n", 2, "0 or more"},
        {header + "1,d,m,1:A1,0x1p3\n", 2, "injection volume"},
        {header + "1,d,m,1:A1,0X10\n", 2, "injection volume"},
        {header + "1,d,m,1:A1,inf\n", 2, "injection volume"},
        {header + "1,d,m,1:A1,nan\n", 2, "injection volume"},
        {header + "1,d,m,1:A1,1e999\n", 2, "injection volume"},
        {header + "1,d,m,1:A1,+-1\n", 2, "injection volume"},
        {header + "1,d,,1:A1,10\n", 2, "inlet method is empty"},
        {header + "1,d,m,,10\n", 2, "plate reference is empty"},
        {header + "1,d,m,1:A 1,10\n", 2, "blank"},
        {header + "1,d,m,12345678901234567890,10\n", 2, "longer than 19"},
        {header + "1,d,..\\m,1:A1,10\n", 2, "\"..\""},
        {header + "1,C:\\..\\x,m,1:A1,10\n", 2, "\"..\""},
        {header + "1,\"d,m,1:A1,10\n", 2, "not closed"},
        {header + "1,d\"x,m,1:A1,10\n", 2, "double quote"},
        {header + "0,d,m,1:A1,10\n", 2, "vial range"},
        {header + "1,d,m,1:A1,10\n3,d,m,1:A3,10\n", 3, "does not follow 1"},
        {header + "2,d,m,1:A2,10\n1,d,m,1:A1,10\n", 3, "does not follow 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto path = Write("bad.csv", c.text);
        try {
            SampleList::Load(path);
            // Reached only when Load returns normally, so a case that is wrongly accepted fails by
            // name.
            ADD_FAILURE() << "accepted";
        } catch (const SampleListError& e) {
            EXPECT_EQ(e.Line(), c.line);
            EXPECT_EQ(e.File(), path.string());
            std::string what = e.what();
            EXPECT_NE(what.find(path.string()), std::string::npos) << what;
            // The number is looked for between colons, as ":2:", so that a digit elsewhere in the
            // message does not count.
            if (c.line > 0) {
                EXPECT_NE(what.find(":" + std::to_string(c.line) + ":"), std::string::npos) << what;
            }
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
        }
    }
}

// Volumes are plain decimals, read and written the same way; zero never comes out as "-0".
TEST_F(SampleListTest, VolumesAreDecimalAndZeroHasNoSign) {
    const std::string header = "Sample,Data File,Inlet Method,Plate Reference,Injection Volume\n";
    SampleList list = SampleList::Parse(header + "1,d,m,1:A1,-0\n2,d,m,1:A2,+2.5\n3,d,m,1:A3,1e1\n", "v.csv");
    ASSERT_EQ(list.m_samples.size(), 3u);
    // -0.0 and 0.0 compare equal, so only the sign bit tells them apart.
    EXPECT_FALSE(std::signbit(list.m_samples[0].injectionVolume));
    EXPECT_EQ(list.m_samples[1].injectionVolume, 2.5);
    EXPECT_EQ(list.m_samples[2].injectionVolume, 10);
    list.m_samples[2].injectionVolume = -0.0;  // set by a caller
    const std::string text = list.ToText();
    EXPECT_EQ(text.find("-0"), std::string::npos) << text;
    EXPECT_NE(text.find("1,d,m,1:A1,0\n"), std::string::npos) << text;
    EXPECT_EQ(FormatAcquisitionLine(list.m_samples[2]).find("-0"), std::string::npos);
}

TEST_F(SampleListTest, OnlyARegularFileIsRead) {
    const auto fifo = m_home.Path() / "list.csv";
    // Opening a fifo for reading normally blocks until a writer turns up, and none does here. A
    // Load that simply opened the path would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& path : {fifo, m_home.Path()}) {
        try {
            SampleList::Load(path);
            ADD_FAILURE() << "read " << path;
        } catch (const SampleListError& e) {
            EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
        }
    }
}

TEST_F(SampleListTest, MissingFileIsRefused) {
    EXPECT_THROW(SampleList::Load(m_home.Path() / "none.csv"), SampleListError);
}

// The samples pick the edges of the format: an empty data file, a method with a blank and
// backslashes, numbers of several digits and a volume of 0.
TEST_F(SampleListTest, AcquisitionLinesFitTheWellLoader) {
    const SampleEntry samples[] = {
        {1, "C:\\Data\\Proj\\S001", "gradient1", "1,1:A1", 10.0},
        {27, "", "C:\\Methods\\Wash Slow", "3,2:H12", 2.25},
        {1234, "S 1234", "m", "17", 0.0},
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(s.number);
        std::string line = FormatAcquisitionLine(s);
        ParsedLine p = ParseLikeTheWellLoader(line);
        EXPECT_EQ(p.first, s.dataFile);
        EXPECT_EQ(p.method, s.method);
        EXPECT_EQ(p.reference, s.plateReference);
        EXPECT_EQ(std::atof(p.volume.c_str()), s.injectionVolume);
    }
    // The whole text is compared once because the reader above would not notice a missing blank
    // after the volume.
    EXPECT_EQ(FormatAcquisitionLine(samples[0]), "1 \"C:\\Data\\Proj\\S001\" \"gradient1\" 1,1:A1 10 ");
}

TEST_F(SampleListTest, WithoutAListEverySampleNumberIsZero) {
    // Starts filled to show that a failed GetAcqString empties the line instead of leaving the old
    // one with the caller.
    std::string line = "stale";
    EXPECT_EQ(GetFirstSample(), 0);
    EXPECT_EQ(GetLastSample(), 0);
    EXPECT_EQ(GetCurrentSample(), 0);
    EXPECT_EQ(GetAcquisitionSampleNumber(), 0);
    EXPECT_EQ(GetTotalSamplesFromAcqFile(), 0);
    // The one value that is not 0 without a list.
    EXPECT_EQ(GetTotalSimultaneousSamples(), 1);
    EXPECT_EQ(IsInjectAhead(), 0);
    EXPECT_EQ(GetAcqString(line, 1), 0);
    EXPECT_EQ(line, "");
}

TEST_F(SampleListTest, AcquisitionStateLoadsAndAdvances) {
    auto& state = AcquisitionState::Instance();
    state.LoadFile(Write("list.csv", kListText));
    EXPECT_EQ(GetFirstSample(), 1);
    EXPECT_EQ(GetLastSample(), 3);
    EXPECT_EQ(GetTotalSamplesFromAcqFile(), 3);
    // Loading puts both positions on the first sample.
    EXPECT_EQ(GetCurrentSample(), 1);
    EXPECT_EQ(GetAcquisitionSampleNumber(), 1);
    EXPECT_EQ(IsInjectAhead(), 1);
    EXPECT_EQ(GetTotalSimultaneousSamples(), 4);

    std::string line;
    ASSERT_NE(GetAcqString(line, 2), 0);
    EXPECT_EQ(line, "2 \"C:\\Data\\Proj\\S002\" \"gradient1\" 1,1:A2 12.5 ");
    EXPECT_EQ(GetAcqString(line, 4), 0);

    // Advance moves both positions together: 1 to 2, then 2 to 3. At the last sample it returns
    // false and stays at 3.
    EXPECT_TRUE(state.Advance());
    EXPECT_EQ(GetCurrentSample(), 2);
    EXPECT_EQ(GetAcquisitionSampleNumber(), 2);
    EXPECT_TRUE(state.Advance());
    EXPECT_FALSE(state.Advance());
    EXPECT_EQ(GetCurrentSample(), 3);

    // Inject ahead: the sample acquired lags behind the one being prepared.
    EXPECT_TRUE(state.SetAcquisitionSample(2));
    // Sample 9 is not in the list, so the call is refused and the current sample stays at 3. The
    // acquisition sample keeps the 2 set just before.
    EXPECT_FALSE(state.SetCurrentSample(9));
    EXPECT_EQ(GetCurrentSample(), 3);
    EXPECT_EQ(GetAcquisitionSampleNumber(), 2);
}

TEST_F(SampleListTest, AFailedLoadLeavesTheStateAsItWas) {
    auto& state = AcquisitionState::Instance();
    state.LoadFile(Write("list.csv", kListText));
    // The new text has to be parsed completely before the old list is given up; the last sample is
    // therefore still 3.
    EXPECT_THROW(state.LoadFile(Write("bad.csv", "nonsense\n")), SampleListError);
    EXPECT_EQ(GetLastSample(), 3);
}

// Samples are found by number, not by index: with 5, 6 and 7 loaded, 4 finds nothing although the
// list has three rows.
TEST_F(SampleListTest, ListsMayStartAboveOne) {
    SampleList list;
    for (int n = 5; n <= 7; ++n) list.m_samples.push_back({n, "d", "m", "1:A" + std::to_string(n), 5});
    AcquisitionState::Instance().Load(list);
    EXPECT_EQ(GetFirstSample(), 5);
    EXPECT_EQ(GetLastSample(), 7);
    std::string line;
    EXPECT_EQ(GetAcqString(line, 4), 0);
    EXPECT_NE(GetAcqString(line, 7), 0);
}

// With nothing stored the mode is 0. Stored 0, 1 and 2 are taken as they are, while the values
// outside that range, 7 and -1, give 2.
TEST_F(SampleListTest, InjectionModeFollowsTheConfiguration) {
    const std::string path = keys::kInjectionMode;
    EXPECT_EQ(InjectionMode(), 0);
    struct Case {
        int stored, mode;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {7, 2}, {-1, 2}};
    for (const auto& c : cases) {
        WriteRegistryPath(path, c.stored);
        EXPECT_EQ(InjectionMode(), c.mode) << c.stored;
    }
}

TEST_F(SampleListTest, CurrentSampleDescriptionNamesDataAndBatchFiles) {
    auto& state = AcquisitionState::Instance();
    state.LoadFile(Write("Run7.csv", kListText));
    // Moves to sample 2, so that the S002 expected below cannot come from the first row.
    state.Advance();
    ASSERT_NE(WriteCurrentSampleDescription(), 0);

    char buffer[260];
    ASSERT_NE(GetCurSampTxtName(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, kSampleDescriptionFile);
    std::string data, batch;
    ASSERT_NE(ReadIniFileFullPath("Sample", "Data File Name", data, buffer), 0);
    ASSERT_NE(ReadIniFileFullPath("Batch", "Batch File Name", batch, buffer), 0);
    EXPECT_EQ(data, "C:\\Data\\Proj\\S002");
    // Written with backslashes, so that the title after the last one is the list's name.
    EXPECT_EQ(batch.substr(batch.rfind('\\') + 1), "Run7.csv");
}

TEST_F(SampleListTest, NoCurrentSampleWritesNoDescription) {
    EXPECT_EQ(WriteCurrentSampleDescription(), 0);
    char buffer[16] = "x";
    EXPECT_EQ(GetCurSampTxtName(buffer, sizeof buffer), 0);
}

// The current sample may move on between the reader's two calls. The number already read stays
// valid, because advancing removes nothing from the list, so every lookup must succeed.
TEST_F(SampleListTest, EngineThreadsReadWhileTheHostAdvances) {
    SampleList list;
    for (int n = 1; n <= 200; ++n) list.m_samples.push_back({n, "d", "m", "1:A1", 1});
    auto& state = AcquisitionState::Instance();
    state.Load(list);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        std::string line;
        while (!done) {
            int cur = GetCurrentSample();
            if (cur < 1 || cur > 200 || !GetAcqString(line, cur)) ++bad;
        }
    });
    // Going from 1 to 200 takes 199 successful calls; the next returns false and ends the loop.
    while (state.Advance()) {
    }
    // Must be set before the join, or the reader would never leave its loop.
    done = true;
    reader.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(GetCurrentSample(), 200);
}

}  // namespace
}  // namespace ostrel
