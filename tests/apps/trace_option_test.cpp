// "--trace FILE" on the commands that drive the bus: the trace goes to FILE (appended, created
// when missing), whatever the registry's "\Trace" says, with a header line per run that names
// the command line, when it started and the port; the trace's own lines are those the
// registry's trace writes, unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "apps/cli_fixture.h"
#include "sim/model_registry.h"
#include "sim/sim_bus.h"
#include "sim/sim_config.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs bus commands with --trace and reads the resulting files back. Texts removes what changes
// between runs, the time stamps and the pseudo-terminal's number, so that lines can be counted and
// compared whole. Headers then picks out the line that opens each run by the prefix below, which
// tells how many runs a file holds. The registry's own trace on the desktop serves as the pattern
// for the lines, and a simulator inside the test process shows whether a refused command touched
// the bus.
constexpr const char* kHeaderStart = "Info : Run started ";

// The lines of a trace file without their time stamps, the pseudo-terminal's number made N (it
// differs from run to run).
std::vector<std::string> Texts(const fs::path& file) {
    // A file that does not exist gives no lines, so callers see an empty list and no error.
    std::ifstream in(file);
    std::vector<std::string> lines;
    const std::regex pts("/dev/pts/[0-9]+");
    for (std::string line; std::getline(in, line);) {
        // Cuts at the first " - " only, so a later one, as in "Received Command               -
        // TALBUS CONTACTS", stays in the text. A line without the separator is kept whole.
        const auto sep = line.find(" - ");
        lines.push_back(
            std::regex_replace(sep == std::string::npos ? line : line.substr(sep + 3), pts, "/dev/pts/N"));
    }
    return lines;
}

// Lines must be equal in full, padding included; a line that merely contains the text is not
// counted.
int Count(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

std::vector<std::string> Headers(const std::vector<std::string>& lines) {
    std::vector<std::string> headers;
    for (const std::string& line : lines)
        if (line.rfind(kHeaderStart, 0) == 0) headers.push_back(line);
    return headers;
}

class TraceOptionTest : public CliTest {
  protected:
    void SetUp() override { FastBus(); }
    // Where the trace switched on in the registry is written; with --trace alone this file must
    // not appear.
    fs::path DesktopTrace() const { return Home() / "Desktop" / "OstrelTrace.txt"; }
};

TEST_F(TraceOptionTest, TheTraceGoesToTheFileWithAHeaderPerRun) {
    const std::string trace = (Home() / "bus.trace").string();
    const std::string contacts = ExampleFile("sim/contacts.json");
    // Both runs name the same file, so the second must append to what the first wrote.
    for (int run = 0; run < 2; ++run) {
        CliResult r = Run({"bus", "identify", "TALBUS", "--simulate", contacts, "--trace", trace});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    const std::vector<std::string> lines = Texts(trace);
    ASSERT_FALSE(lines.empty());
    // each run opens with its header; the first run's lines are kept
    const std::vector<std::string> headers = Headers(lines);
    ASSERT_EQ(headers.size(), 2u);
    // Together with the count of two, this shows that the file still begins with a header after
    // the second run.
    EXPECT_EQ(lines.front(), headers.front());
    for (const std::string& header : headers) {
        // The header holds date, time, offset from UTC such as +0100, port and process number,
        // each checked by its form because the values change. Texts has already turned the port's
        // number into N.
        EXPECT_TRUE(std::regex_search(
            header, std::regex("^Info : Run started [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                               "[+-][0-9]{4} on port /dev/pts/N \\(process [0-9]+\\): ")))
            << header;
        // The program appears as plain "ostrel", not by the path it was started from, followed by
        // its arguments in the order given.
        EXPECT_THAT(header, ::testing::EndsWith("): ostrel bus identify TALBUS --simulate " + contacts +
                                                " --trace " + trace));
    }
    // 191 is 128 + 63, the ID of TALBUS with the top bit set. The count is 2 because each run
    // connects once.
    EXPECT_EQ(Count(lines, "Attempting to connect to machine id 191 (attempt(1))"), 2);
    EXPECT_EQ(Count(lines, "Transmitting Immediate Command - %"), 2);
    EXPECT_EQ(Count(lines, "Received Command               - TALBUS CONTACTS"), 2);
    EXPECT_FALSE(fs::exists(DesktopTrace()));
    struct stat st {};
    ASSERT_EQ(::stat(trace.c_str(), &st), 0);
    // 0022 holds the write bits of group and others: mode 0644 gives 0 and passes, 0664 gives 0020
    // and fails.
    EXPECT_EQ(st.st_mode & 0022, 0u) << "no one else may write the trace";
}

TEST_F(TraceOptionTest, TheLinesAreThoseTheRegistrysTraceWrites) {
    SetPumpId('B', 12);
    const std::vector<std::string> args{
        "bus", "send", "PUMPB", "--buffered", "s1000", "--simulate", ExampleFile("sim/two_pumps.json")};
    // The same command runs twice, traced first through the registry and then through the option.
    // Switching the registry's trace off in between shows that the option works without it.
    WriteRegistryPath(std::string(kCommsKey) + "\\Trace", "TRUE");
    ASSERT_EQ(Run(args).exitCode, 0);
    WriteRegistryPath(std::string(kCommsKey) + "\\Trace", "FALSE");
    const std::string trace = (Home() / "send.trace").string();
    std::vector<std::string> traced = args;
    traced.insert(traced.end(), {"--trace", trace});
    ASSERT_EQ(Run(traced).exitCode, 0);

    std::vector<std::string> registry = Texts(DesktopTrace()), option = Texts(trace);
    ASSERT_EQ(Headers(registry).size(), 1u);
    ASSERT_EQ(Headers(option).size(), 1u);
    // The command line in this header ends without --trace, so the two headers can never be equal.
    EXPECT_THAT(Headers(registry)[0],
                ::testing::EndsWith("s1000 --simulate " + ExampleFile("sim/two_pumps.json")));
    // Takes the headers out before the comparison, as they differ in time, process and arguments.
    auto withoutHeader = [](std::vector<std::string> lines) {
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.rfind(kHeaderStart, 0) == 0; }),
                    lines.end());
        return lines;
    };
    EXPECT_EQ(withoutHeader(registry), withoutHeader(option));
    EXPECT_EQ(Count(option, "Transmitting Buffered Command  - s1000"), 1);
}

TEST_F(TraceOptionTest, ATraceFileThatCannotBeOpenedStopsTheCommandBeforeTheBus) {
    // This simulator lives in the test process instead of being started by --simulate, so that the
    // bytes it received can be looked at afterwards.
    sim::SimBus sim;
    const std::string file = ExampleFile("sim/contacts.json");
    sim::ApplySimConfig(sim, sim::LoadSimConfig(file), sim::ModelRegistry::Builtin(), file);
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    const std::string fifo = (Home() / "fifo").string();
    // Opening a pipe for writing normally blocks until someone reads it. The command must report
    // this instead of hanging, which the check of timedOut would catch.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string why;
    };
    std::vector<Case> cases = {
        {(Home() / "no-such-folder" / "t.txt").string(), "No such file or directory"},
        {Home().string(), "Is a directory"},
        {fifo, "a pipe that no one reads"},
    };
    if (::geteuid() != 0) {  // root may write anything
        const std::string locked = WriteFile("locked.txt", "");
        ::chmod(locked.c_str(), 0444);
        cases.push_back({locked, "Permission denied"});
    }
    for (const Case& c : cases) {
        CliResult r = Run({"bus", "identify", "TALBUS", "--port", sim.DevicePath(), "--trace", c.path});
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1) << c.path;
        // The whole error output is compared, so a second message about the bus would fail too.
        EXPECT_EQ(r.err,
                  "ostrel bus identify: cannot open the trace file \"" + c.path + "\": " + c.why + "\n");
        EXPECT_EQ(r.out, "");
    }
    // Lets the simulator deal with anything still under way first; otherwise late bytes could be
    // missed and the check for none would prove nothing.
    sim.WaitIdle();
    EXPECT_TRUE(sim.BytesFromMaster().empty());
    // Only the file itself may be created, not the folder it should lie in.
    EXPECT_FALSE(fs::exists(Home() / "no-such-folder"));

    // An empty name is a usage error with code 64, unlike the 1 for a file that cannot be opened.
    CliResult empty = Run({"bus", "identify", "TALBUS", "--port", sim.DevicePath(), "--trace", ""});
    EXPECT_EQ(empty.exitCode, 64) << empty.err;
}

TEST_F(TraceOptionTest, EveryCommandThatDrivesTheBusTakesATraceFile) {
    const std::vector<std::vector<std::string>> withTrace = {
        {"bus", "identify"},
        {"bus", "send"},
        {"bus", "scan"},
        {"diag"},
        {"pump", "run"},
        {"run"},
        {"autosampler", "inject"},
        {"autosampler", "prime"},
        {"autosampler", "install"},
        {"autosampler", "contacts"},
        {"autosampler", "status"},
        {"uv", "lamp"},
        {"uv", "load"},
        {"demo"},
    };
    for (std::vector<std::string> args : withTrace) {
        // With --help the commands print their options and drive nothing. It also gives one-word
        // commands such as {"run"} the second element that the failure message reads.
        args.push_back("--help");
        CliResult r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << args[0];
        EXPECT_THAT(r.out, HasSubstr("--trace FILE")) << args[0] << " " << args[1];
    }
    // The counterpart: help for these commands must not offer the option.
    const std::vector<std::vector<std::string>> without = {{"method", "check", "--help"},
                                                           {"layout", "list", "--help"},
                                                           {"registry", "get", "--help"},
                                                           {"sim", "--help"}};
    for (const auto& args : without) {
        CliResult r = Run(args);
        EXPECT_THAT(r.out, ::testing::Not(HasSubstr("--trace"))) << args[0];
    }
}

TEST_F(TraceOptionTest, AControllerCommandTracesItsRun) {
    const std::string trace = (Home() / "uv.trace").string();
    CliResult r = Run({"uv", "lamp", "on", "--simulate", ExampleFile("sim/uv.json"), "--trace", trace});
    ASSERT_EQ(r.exitCode, 0) << r.Both();
    const std::vector<std::string> lines = Texts(trace);
    ASSERT_EQ(Headers(lines).size(), 1u);
    EXPECT_THAT(Headers(lines)[0], HasSubstr("): ostrel uv lamp on --simulate "));
    // "lamp on" must reach the bus as L1 exactly once.
    EXPECT_EQ(Count(lines, "Transmitting Buffered Command  - L1"), 1);
}

TEST_F(TraceOptionTest, TheHeaderQuotesWhatAShellWouldSplit) {
    // The name holds both a space and a single quote, the two characters that the quoting has to
    // deal with.
    const std::string trace = (Home() / "a b's.trace").string();
    CliResult r =
        Run({"bus", "identify", "TALBUS", "--simulate", ExampleFile("sim/contacts.json"), "--trace", trace});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> headers = Headers(Texts(trace));
    ASSERT_EQ(headers.size(), 1u);
    // Inside single quotes a shell cannot escape a quote, so the header closes them, adds \' and
    // opens them again: a b's.trace is written as 'a b'\''s.trace'.
    EXPECT_THAT(headers[0], ::testing::EndsWith(" --trace '" + (Home() / "a b'\\''s.trace").string() + "'"));
}

}  // namespace
}  // namespace ostrel::test
