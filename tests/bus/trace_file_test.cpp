// The trace sent to a file of the host's choosing (SetCommsTraceFile) and the header line of a run
// (SetCommsTraceRunHeader): every line goes there whatever "\Trace" says, whole lines only when
// several threads trace at once, and one header per port opened.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bus_fixture.h"

namespace ostrel::test {
namespace {

// Drops everything up to and including the first " - " of each line, so the tests compare the
// message alone; a line without that separator is kept whole. A file that cannot be opened gives
// an empty list, because the first getline already fails.
std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        const auto sep = line.find(" - ");
        lines.push_back(sep == std::string::npos ? line : line.substr(sep + 3));
    }
    return lines;
}

class TraceFileTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        // The registry switch is off for these tests, so a line found in m_file can only be there
        // because SetCommsTraceFile named it.
        SetText(kCommsKey, "Trace", "FALSE");
        m_file = (m_home.Path() / "run.trace").string();
    }
    void TearDown() override {
        // File and header are set through free functions and are not tied to the fixture, so they
        // would carry over into the next test if they were not cleared here.
        SetCommsTraceFile("");
        SetCommsTraceRunHeader("");
        BusTest::TearDown();
    }
    std::string m_file;
};

TEST_F(TraceFileTest, EveryLineGoesToTheFileWhateverTheRegistrySays) {
    ASSERT_TRUE(SetCommsTraceFile(m_file));
    EXPECT_EQ(CommsTracePath(), m_file);
    CommsTrace("Info : one %d\n", 1);
    SetCommsTraceFile("");
    CommsTrace("Info : not traced\n");  // back to "\Trace", which is off
    EXPECT_EQ(FileLines(m_file), std::vector<std::string>{"Info : one 1"});
    EXPECT_FALSE(std::filesystem::exists(m_home.Path() / "Desktop" / "OstrelTrace.txt"));

    // appended, never truncated
    ASSERT_TRUE(SetCommsTraceFile(m_file));
    CommsTrace("Info : two\n");
    EXPECT_EQ(FileLines(m_file), (std::vector<std::string>{"Info : one 1", "Info : two"}));
}

TEST_F(TraceFileTest, MillisecondsFollowTheSecondsOnlyWhenAskedFor) {
    ASSERT_TRUE(SetCommsTraceFile(m_file));
    CommsTrace("Info : whole seconds\n");
    SetCommsTraceMilliseconds(true);
    CommsTrace("Info : with milliseconds\n");
    SetCommsTraceMilliseconds(false);
    std::ifstream in(m_file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    const std::regex seconds(R"(^\w+, \w+ \d+, \d{4} \d\d:\d\d:\d\d - Info : whole seconds$)");
    const std::regex milliseconds(
        R"(^\w+, \w+ \d+, \d{4} \d\d:\d\d:\d\d\.\d{3} - Info : with milliseconds$)");
    EXPECT_TRUE(std::regex_match(lines[0], seconds)) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], milliseconds)) << lines[1];
}

TEST_F(TraceFileTest, AFileThatCannotBeOpenedIsRefusedWithItsReason) {
    std::string why;
    // The missing parent folder makes the open fail; further down, the home folder itself fails
    // for a different reason, since a folder cannot be written as a file.
    EXPECT_FALSE(SetCommsTraceFile((m_home.Path() / "absent" / "x").string(), &why));
    EXPECT_EQ(why, "No such file or directory");
    EXPECT_FALSE(SetCommsTraceFile(m_home.Path().string(), &why));
    EXPECT_EQ(why, "Is a directory");
    // A refused path must not become the current trace path either.
    EXPECT_NE(CommsTracePath(), m_home.Path().string());
}

TEST_F(TraceFileTest, ThreadsTracingAtOnceWriteWholeLines) {
    ASSERT_TRUE(SetCommsTraceFile(m_file));
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // The fixed ending makes a torn line visible: two interleaved writes would leave a
            // line with another ending or change the total of 4 * 200 = 800.
            for (int i = 0; i < kLines; ++i) CommsTrace("Info : thread %d line %d of a trace line\n", t, i);
        });
    for (auto& thread : threads) thread.join();
    const std::vector<std::string> lines = FileLines(m_file);
    ASSERT_EQ(lines.size(), 4u * kLines);
    for (const std::string& line : lines) EXPECT_THAT(line, ::testing::EndsWith(" of a trace line")) << line;
}

TEST_F(TraceFileTest, ARunHeaderOpensTheTraceOncePerPort) {
    ASSERT_TRUE(SetCommsTraceFile(m_file));
    SetCommsTraceRunHeader("ostrel bus identify TALBUS");
    const std::string port = Port();
    // Each pass uses a new CSerialComm on the same port, so the single header counted below shows
    // that the memory of it outlives the link object.
    for (int open = 0; open < 2; ++open) {
        CSerialComm link;
        ASSERT_EQ(link.OpenPort(nullptr, &port, CFile::modeReadWrite, nullptr), 1);
        link.Close();
    }
    const std::vector<std::string> lines = FileLines(m_file);
    ASSERT_FALSE(lines.empty());
    const auto headers = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        // rfind with position 0 can match only at the start of the line, which makes it a "starts
        // with" test.
        return l.rfind("Info : Run started ", 0) == 0;
    });
    EXPECT_EQ(headers, 1);
    EXPECT_THAT(lines.front(), ::testing::StartsWith("Info : Run started "));
    EXPECT_THAT(lines.front(), ::testing::HasSubstr(" on port " + port + " (process "));
    EXPECT_THAT(lines.front(), ::testing::EndsWith("): ostrel bus identify TALBUS"));

    // a host that sets no command line gets no header
    SetCommsTraceRunHeader("");
    // The header from the first half is still in the file, so only lines added after this count
    // are looked at.
    const size_t before = FileLines(m_file).size();
    CSerialComm link;
    ASSERT_EQ(link.OpenPort(nullptr, &port, CFile::modeReadWrite, nullptr), 1);
    for (size_t i = before; i < FileLines(m_file).size(); ++i)
        EXPECT_THAT(FileLines(m_file)[i], ::testing::Not(::testing::StartsWith("Info : Run started")));
}

}  // namespace
}  // namespace ostrel::test
