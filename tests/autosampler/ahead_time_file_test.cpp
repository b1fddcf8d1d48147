// The time file of a timed inject-ahead series: its header and rows to the byte (CR LF line ends),
// its refusals, where it is written, and a three-sample series end to end whose file is checked
// against a hand-written one (the measured injection times put in its places).
#include <gtest/gtest.h>

#include <regex>

#include "autosampler/ahead_fixture.h"
#include "autosampler/time_file.h"
#include "host/host_status.h"
#include "platform/paths.h"

namespace ostrel::test {
namespace {

std::string Expected(const std::string& name) {
    // The hand-written files stand beside this source.
    return ReadFileBytes(std::filesystem::path(OSTREL_SOURCE_DIR) / "tests" / "autosampler" / "data" / name);
}

class TimeFileTest : public ::testing::Test {
  protected:
    TempHome m_home;
};

TEST_F(TimeFileTest, HeaderAndRowsMatchTheFormatToTheByte) {
    CTimeFile file;
    const std::string path = "C:\\Data\\Proj\\BATCH_Run7.RAW\\timefile.tfl";
    ASSERT_EQ(file.OpenTimeFile(path, 2), 1);
    EXPECT_EQ(file.IsOpen(), 1);
    EXPECT_EQ(file.GetFileName(), path);
    EXPECT_EQ(file.m_expectedCount, 2);
    EXPECT_EQ(file.WriteHeader(1.5f, 12.25f), 1);
    EXPECT_EQ(file.WriteEntry(3, "A3", 12.5f, "Not used"), 1);
    // Every row is on disk at once, before the file is closed.
    const std::filesystem::path disk = Paths::MapWindowsPath(path);
    EXPECT_NE(ReadFileBytes(disk).find("12.500000"), std::string::npos);
    EXPECT_EQ(file.WriteEntry(10, "B2", 0.0f, "Not used"), 1);
    EXPECT_EQ(file.m_rows, 2);
    file.Close();
    EXPECT_EQ(file.IsOpen(), 0);
    EXPECT_EQ(ReadFileBytes(disk), Expected("timefile_rows.tfl"));
}

TEST_F(TimeFileTest, RefusesWhatItCannotWrite) {
    CTimeFile file;
    EXPECT_EQ(file.OpenTimeFile("", 1), 0);
    EXPECT_EQ(file.OpenTimeFile("C:\\t.tfl", 0), 0);
    // Not open: nothing is written, and closing is harmless.
    EXPECT_EQ(file.WriteHeader(0.0f, 0.0f), 0);
    EXPECT_EQ(file.WriteEntry(1, "A1", 1.0f, "Not used"), 0);
    file.Close();
    // A negative delay or length writes no header; rows still follow.
    ASSERT_EQ(file.OpenTimeFile("C:\\t.tfl", 1), 1);
    EXPECT_EQ(file.WriteHeader(-1.0f, 2.0f), 0);
    EXPECT_EQ(file.WriteHeader(1.0f, -2.0f), 0);
    EXPECT_EQ(file.WriteEntry(1, "A1", 1.0f, "Not used"), 1);
    file.Close();
    EXPECT_EQ(ReadFileBytes(Paths::MapWindowsPath("C:\\t.tfl")),
              "1         \"A1\" \t    1.000000 \t     \"Not used\" \r\n");
    // Opening again empties the file.
    ASSERT_EQ(file.OpenTimeFile("C:\\t.tfl", 1), 1);
    file.Close();
    EXPECT_EQ(ReadFileBytes(Paths::MapWindowsPath("C:\\t.tfl")), "");
}

TEST_F(TimeFileTest, BatchRawFolderComesFromTheCurrentSampleDescription) {
    CXStatusResetAll();
    EXPECT_EQ(CTimeFile::BatchRawFilePath(), "");
    const std::string description = "C:\\TEMP\\CURSAMP.TXT";
    const struct {
        const char* data;
        const char* batch;
        const char* raw;
    } cases[] = {
        {"C:\\Data\\Proj\\S001", "C:\\Batches\\Run7.spl", "C:\\Data\\Proj\\BATCH_Run7.RAW"},
        {"S001", "Run7.spl", "\\BATCH_Run7.RAW"},
        {"C:\\Data\\S001", "\\home\\lab\\run.7.csv", "C:\\Data\\BATCH_run.RAW"},
        // A list without an extension keeps its whole title.
        {"C:\\Data\\S001", "\\home\\lab\\run8", "C:\\Data\\BATCH_run8.RAW"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(WriteIniFileFullPath("Sample", "Data File Name", c.data, description), 1);
        ASSERT_EQ(WriteIniFileFullPath("Batch", "Batch File Name", c.batch, description), 1);
        SetCurSampTxtName(description);
        EXPECT_EQ(CTimeFile::BatchRawFilePath(), c.raw) << c.data << " " << c.batch;
    }
    CXStatusResetAll();
}

// A sample number without a bed to count it on is its own location.
TEST_F(TimeFileTest, SampleLocationOfANumberTheBedCannotPlaceIsTheNumber) {
    EXPECT_EQ(CTimeFile::SampleLocation(7), "7");
}

class TimedSeriesTest : public AheadTest {};

TEST_F(TimedSeriesTest, ThreeSamplesIntoOneAcquisitionAreListedInTheTimeFile) {
    UseMultiInjectSampler();
    SetNumber(kSamplerConfigKey, "Injection Mode", 2);
    // The bed's rack as a plate of six wells: sample numbers 1 to 6 are its wells 1 to 6.
    ASSERT_EQ(WritePlateFile("Parameters", "Rows", 2, "Deep"), 1);
    ASSERT_EQ(WritePlateFile("Parameters", "Columns", 3, "Deep"), 1);
    RunSettings settings;
    settings.multiInjectSampler = true;
    LoadList({{"1:A1", 10.0f}, {"1:A2", 20.0f}, {"1:A3", 30.0f}}, {"series"}, settings);
    COstrelMethod method = AheadMethod();
    method.m_config.timeFileDelay = 2.0f;
    method.m_config.timeFileLength = 30.0f;
    method.m_config.injectionInterval = 30.0f;
    WriteMethod("series", method);
    m_ms.SetAcquisitionTime(20 * 60 * 1000);
    // All samples go into one acquisition: the host starts the batch once.
    RunBatch(false);
    EXPECT_EQ(RunResult(), kRunCompleted);
    EXPECT_EQ(Engine()->LastValveResult(), kRunCompleted);
    EXPECT_EQ(EngineError(), 0);
    EXPECT_TRUE(BusReleased());
    // One draw and one load of the loop per sample, one injection signal for the series, one
    // "injected" notification per sample.
    EXPECT_EQ(m_timedArm->Count(kLowerIntoVial), 3);
    EXPECT_EQ(m_timedArm->Count(kLowerIntoPort), 3);
    EXPECT_EQ(m_ms.InjectionCount(), 1);
    EXPECT_EQ(Count515(), 3);
    std::vector<std::string> selects;
    for (const std::string& l : ValveLines())
        if (l.find('I') != std::string::npos) selects.push_back(l);
    EXPECT_EQ(selects, (std::vector<std::string>{"VIxxxxxxx", "VxIxxxxxx", "VxxIxxxxx"}));
    EXPECT_FALSE(ExistsOANotifyFile(kInjectFlagFile));
    EXPECT_EQ(Engine()->m_timeFile.IsOpen(), 0);

    const std::filesystem::path file = Paths::MapWindowsPath("C:\\Data\\Proj\\BATCH_run7.RAW\\timefile.tfl");
    const std::string bytes = ReadFileBytes(file);
    // The times were measured: each one at least an interval after the one before it.
    const std::regex row("\r\n([0-9]+)         \"[^\"]*\" \t    ([0-9]+\\.[0-9]{6}) \t     \"Not used\" ");
    std::vector<std::string> times;
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), row), end; it != end; ++it)
        times.push_back((*it)[2]);
    ASSERT_EQ(times.size(), 3u) << bytes;
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(std::stod(times[i]) - std::stod(times[i - 1]), 30.0 - 0.01) << bytes;
    // Each next sample goes into the loop only once the one before has had its interval in its
    // column: the loads are an interval apart.
    const std::vector<uint32_t> loads = m_timedArm->TicksOf(kLowerIntoPort);
    ASSERT_EQ(loads.size(), 3u);
    for (size_t i = 1; i < loads.size(); ++i) EXPECT_GE(loads[i] - loads[i - 1], 30000u - 10u);
    std::string expected = Expected("timefile_series.tfl");
    for (size_t i = 0; i < times.size(); ++i) {
        const std::string mark = "@TIME" + std::to_string(i + 1) + "@";
        expected.replace(expected.find(mark), mark.size(), times[i]);
    }
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(CTimeFile::SampleLocation(7), "7");  // beyond the bed
}

}  // namespace
}  // namespace ostrel::test
