// "ostrel configure": scripted sessions end to end (answers on stdin, the registry checked
// afterwards), answers that do not fit (the field named, nothing saved), --defaults on a fresh
// installation, input that ends early or a stop saving nothing, and a session on a terminal.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include "apps/cli_fixture.h"
#include "apps/terminal_runner.h"
#include "platform/registry.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kPumps = kPumpConfigurationKey;
const std::string kComms = kCommsKey;
constexpr const char* kSampler = "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Configuration";
constexpr const char* kPositions = "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Positions";
constexpr const char* kL61 = "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\L61 Dilutor";
constexpr const char* kSecondL61 = "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Second L61 Dilutor";
constexpr const char* kUV = "Inlets\\InletKernel\\Ostrel\\Ostrel UVDetectors\\Configuration";
constexpr int kPortQuestions = 15;

std::string Lines(const std::vector<std::string>& answers) {
    std::string text;
    for (const auto& a : answers) text += a + "\n";
    return text;
}
std::string Blank(int n) {
    return std::string(static_cast<size_t>(n), '\n');
}
std::string Bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Text(const std::string& key, const std::string& name) {
    return RegistryStore::Machine().QueryText(key, name).value_or("<absent>");
}
long long Number(const std::string& key, const std::string& name) {
    auto n = RegistryStore::Machine().QueryNumber(key, name);
    return n ? static_cast<long long>(*n) : -1;
}
bool Has(const std::string& key, const std::string& name) {
    return RegistryStore::Machine().QueryValue(key, name).has_value();
}

class ConfigureTest : public CliTest {
  protected:
    std::filesystem::path Registry() const { return Home() / "registry.reg"; }
};

// Every instrument answered: two pumps (a P84 using both heads, a P71), the port, an S48 with
// an L61 and a second one, a V27, heights, positions, the L61's motion, a U46.
TEST_F(ConfigureTest, AScriptedSessionStoresEveryInstrument) {
    const std::string script =
        Lines({"p84", "11", "t2", "1", "OstrelP71", "12", "10m1", "none", "-", "/dev/ttyUSB0"}) +
        Blank(kPortQuestions - 3) + Lines({"0", "true"}) +
        Lines({"S48", "5", "l61", "6", "yes", "7", "v27", "8", "100", "1250", "", "", "", "", ""}) +
        Lines({"1", "2", "3", "4", "5", "6", "7", "8"}) + Lines({"10", "20", "30", "40", "50"}) +
        Lines({"u46", "10"});
    CliResult r = Run({"configure"}, script);
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Pump A       P84, head T2, unit ID 11, both heads as one pump"));
    EXPECT_THAT(r.out, HasSubstr("Pump C       none"));
    EXPECT_THAT(r.out, HasSubstr("S48, unit ID 5; dilutor L61, unit ID 6, second L61, unit ID 7; valve V27"));
    EXPECT_THAT(r.out, HasSubstr("UV detector  U46, unit ID 10"));
    EXPECT_THAT(r.out, HasSubstr("Configuration complete."));

    EXPECT_EQ(Text(kPumps, "PumpAType"), "OstrelP84");
    EXPECT_EQ(Text(kPumps, "PumpAPiston"), "T2");
    EXPECT_EQ(Number(kPumps, "PumpAID"), 11);
    EXPECT_EQ(Number(kPumps, "PumpAMode"), 1);
    EXPECT_EQ(Text(kPumps, "PumpBType"), "OstrelP71");
    EXPECT_EQ(Text(kPumps, "PumpBPiston"), "10M1");
    EXPECT_EQ(Number(kPumps, "PumpBID"), 12);
    EXPECT_EQ(Text(kPumps, "PumpCType"), "UNKNOWNPUMP");
    EXPECT_EQ(Text(kPumps, "PumpDPiston"), "UNKNOWNPISTON");
    EXPECT_EQ(Number(kPumps, "Configured Pumps"), 1);
    EXPECT_FALSE(Has(kPumps, "Connected Pumps"));
    EXPECT_EQ(Text(kComms, "Comm Port"), "/dev/ttyUSB0");
    EXPECT_EQ(Number(kComms, "Baud Rate"), 19200);
    EXPECT_EQ(Number(kComms, "Comms Delay"), 0);
    EXPECT_EQ(Text(kComms, "Trace"), "TRUE");
    EXPECT_EQ(Number(kSampler, "Sampler Version"), 48);
    EXPECT_EQ(Number(kSampler, "Dilutor Version"), 61);
    EXPECT_EQ(Number(kSampler, "Valve Version"), 27);
    EXPECT_EQ(Number(kSampler, "SamplerID"), 5);
    EXPECT_EQ(Number(kSampler, "DilutorID"), 6);
    EXPECT_EQ(Number(kSampler, "Second DilutorID"), 7);
    EXPECT_EQ(Number(kSampler, "ValveID"), 8);
    EXPECT_EQ(Number(kSecondL61, "Exists"), 1);
    EXPECT_EQ(Number(kSampler, "Travel Height"), 100);
    EXPECT_EQ(Number(kSampler, "Needle Height"), 1250);
    EXPECT_EQ(Number(kSampler, "Pulse Width"), 100);
    EXPECT_EQ(Number(kSampler, "First Run"), 0);  // the heights are in: nothing left to ask
    EXPECT_FALSE(Has(kSampler, "Initial Contact"));
    EXPECT_EQ(Number(kPositions, "Right Inj X"), 1);
    EXPECT_EQ(Number(kPositions, "Left Rinse zOffset"), 8);
    EXPECT_EQ(Number(kL61, "Working Speed"), 40);
    EXPECT_EQ(Number(kL61, "Zero Offset"), 50);
    EXPECT_EQ(Number(kUV, "UV DetectorID"), 10);
}

// The model as a user types it: any case, with or without the maker's prefix.
TEST_F(ConfigureTest, ModelNamesAreTakenInAnyCaseWithOrWithoutThePrefix) {
    for (const char* typed : {"P84", "p84", "OstrelP84", "ostrelp84", "Ostrel P84"}) {
        // P84 at A (ID, head, mode), P71 at B, nothing at C and D, the port as it is, nothing else.
        const std::string script = Lines({typed, "", "T1", "", "", "", "", "", ""}) + Blank(kPortQuestions) +
                                   Lines({"none", "none"});
        CliResult r = Run({"configure"}, script);
        ASSERT_EQ(r.exitCode, 0) << typed << "\n" << r.out << r.err;
        EXPECT_EQ(Text(kPumps, "PumpAType"), "OstrelP84") << typed;
        EXPECT_EQ(Text(kPumps, "PumpAPiston"), "T1") << typed;
    }
    // Samplers, dilutors and valves alike, by name or model number.
    // (now P84 at A, asked four questions, P71 at B, nothing at C and D)
    const std::string script =
        Blank(9) + Blank(kPortQuestions) + Lines({"tetra s48", "", "l64", "", "V29", "", "700", "1200"}) +
        Blank(5) + Lines({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}) + Lines({"none"});
    CliResult r = Run({"configure"}, script);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Number(kSampler, "Sampler Version"), 448);
    EXPECT_EQ(Number(kSampler, "Dilutor Version"), 64);
    EXPECT_EQ(Number(kSampler, "Valve Version"), 29);
}

// An answer that does not fit stops a scripted session at once, with its line and field named,
// and nothing is saved.
TEST_F(ConfigureTest, AnAnswerThatDoesNotFitNamesItsLineAndFieldAndSavesNothing) {
    const std::string toPort = Blank(8);  // A and B as they are (model, ID, head), C and D none
    const std::string toSampler = toPort + Blank(kPortQuestions);
    struct Case {
        std::string script;
        std::string says;
    };
    const Case cases[] = {
        {"P99\n", "line 1: Pump A model: \"P99\" is not one of P71, P72, P73, P84, P85, none"},
        {"p71\n64\n", "line 2: Pump A unit ID: 64 is outside 0 to 63"},
        {"p71\n1\nT1\n", "line 3: Pump A head: a P71 cannot take the head T1 (it takes 5M1, 10M1"},
        {"p84\n1\n5m1\n", "line 3: Pump A head: a P84 cannot take the head 5M1 (it takes T1 or T2)"},
        {"p71\n1\n7M1\n", "line 3: Pump A head: \"7M1\" is not a head"},
        {"p84\n1\nT1\n2\n",
         "line 4: Pump A mode (0 single head, 1 both heads as one pump): \"2\" is not one of"},
        {"p84\n1\nT1\n0\np85\n2\nT2\n0\nnone\nnone\nAC\n", "line 11: Pumps sharing one pump body"},
        {toPort + "COM1\nfast\n", "line 10: Baud rate: \"fast\" is not a whole number"},
        {toPort + "COM1\n19200\n9\n",
         "line 11: Parity (0 none, 1 odd, 2 even, 3 mark, 4 space): \"9\" is not one of"},
        {toSampler + "S99\n",
         "line 24: Autosampler model: \"S99\" is not one of S56, S57, S58, S59, S48, Tetra, none"},
        {toSampler + "s48\n1\nL62\n2\nnone\n", "line 28: Injection valve: an S48 injects through its valve"},
        {toSampler + "s57\n1\nnone\nnone\n\n\n\n\n\n\n\n-1\n",
         "line 35: Injection port X: -1 is not a position"},
        {toSampler + "none\nU46\n64\n", "line 26: UV detector unit ID: 64 is outside 0 to 63"},
        {toSampler + "none\nUV9\n", "line 25: UV detector: \"UV9\" is not one of U46, none"},
    };
    for (const Case& c : cases) {
        CliResult r = Run({"configure"}, c.script + Blank(80));
        ASSERT_FALSE(r.timedOut) << c.says;
        EXPECT_EQ(r.exitCode, 2) << c.says << "\n" << r.out << r.err;
        EXPECT_THAT(r.err, HasSubstr("ostrel configure: " + c.says)) << r.out;
        EXPECT_THAT(r.err, HasSubstr("nothing saved")) << c.says;
        EXPECT_FALSE(std::filesystem::exists(Registry())) << c.says;
    }
}

// Input that ends before the last question saves nothing and says where it ended.
TEST_F(ConfigureTest, InputThatEndsEarlySavesNothing) {
    WriteRegistryPath(kComms + "\\Comm Port", "/dev/ttyUSB3");
    const std::string before = Bytes(Registry());
    for (const std::string& input : {std::string(), std::string("p71\n1\n5M1\n"), Blank(20)}) {
        CliResult r = Run({"configure"}, input);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 2) << input << r.out << r.err;
        EXPECT_THAT(r.err, HasSubstr("the answers end before line"));
        EXPECT_THAT(r.err, HasSubstr("nothing saved"));
        EXPECT_EQ(Bytes(Registry()), before);
    }
    CliResult r = Run({"configure"}, "p71\n1\n5M1\n");
    EXPECT_THAT(r.err, HasSubstr("the answers end before line 4 (Pump B model)"));
}

TEST_F(ConfigureTest, DefaultsOnAFreshInstallationAskNothing) {
    // Whatever stdin holds is not read.
    CliResult r = Run({"configure", "--defaults"}, "garbage\nP99\n");
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Configuration complete."));
    EXPECT_EQ(Text(kPumps, "PumpAType"), "OstrelP71");
    EXPECT_EQ(Text(kPumps, "PumpAPiston"), "5M1");
    EXPECT_EQ(Number(kPumps, "PumpBID"), 2);
    EXPECT_EQ(Text(kPumps, "PumpCType"), "UNKNOWNPUMP");
    EXPECT_EQ(Number(kPumps, "Configured Pumps"), 1);
    EXPECT_EQ(Text(kComms, "Comm Port"), "COM1");
    EXPECT_EQ(Number(kComms, "Timeout"), 500);
    EXPECT_FALSE(Has(kComms, "Comms Delay"));
    EXPECT_FALSE(Has(kSampler, "Sampler Version"));  // no autosampler
    EXPECT_EQ(Number(kSampler, "First Run"), 1);     // and no first-use question about one
    EXPECT_FALSE(Has(kUV, "UV DetectorID"));         // no UV detector
}

TEST_F(ConfigureTest, DefaultsKeepWhatIsStoredAndNameWhatHasNoDefault) {
    SetPumpId('A', 11);
    WriteRegistryPath(kPumps + "\\PumpAType", "OstrelP85");
    WriteRegistryPath(kPumps + "\\PumpAPiston", "T2");
    WriteRegistryPath(kComms + "\\Comm Port", "/dev/ttyUSB3");
    WriteRegistryPath(std::string(kUV) + "\\UV DetectorID", 21);
    CliResult r = Run({"configure", "--defaults"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Number(kPumps, "PumpAID"), 11);
    EXPECT_EQ(Text(kPumps, "PumpAType"), "OstrelP85");
    EXPECT_EQ(Text(kPumps, "PumpAPiston"), "T2");
    EXPECT_EQ(Text(kComms, "Comm Port"), "/dev/ttyUSB3");
    EXPECT_EQ(Number(kUV, "UV DetectorID"), 21);

    // An S48 without its arm positions: there is no default to take.
    WriteRegistryPath(std::string(kSampler) + "\\Sampler Version", 48);
    WriteRegistryPath(std::string(kSampler) + "\\Dilutor Version", 48);
    WriteRegistryPath(std::string(kSampler) + "\\Valve Version", 27);
    const std::string before = Bytes(Registry());
    r = Run({"configure", "--defaults"});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("--defaults: Travel height (arm position units): a value is needed"));
    EXPECT_EQ(Bytes(Registry()), before);
}

TEST_F(ConfigureTest, ASignalWhileWaitingForAnAnswerSavesNothing) {
    CliOptions options;
    options.home = Home();
    options.input = "p71\n";
    options.holdInput = true;
    CliProcess run(kOstrelBin, {"configure"}, options);
    ASSERT_TRUE(run.WaitForOutput("Pump A model: p71", std::chrono::seconds(30))) << run.Out();
    run.Signal(SIGINT);
    CliResult r = run.Wait();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 130) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("ostrel configure: stopped: nothing saved"));
    EXPECT_FALSE(std::filesystem::exists(Registry()));
}

// On a terminal: a refused answer is said and asked again, a position without a pump is asked
// nothing more, the summary is confirmed; Ctrl-C stops with nothing saved.
TEST_F(ConfigureTest, OnATerminalRefusedAnswersAreAskedAgainAndTheSummaryConfirmed) {
    TerminalProcess run(kOstrelBin, {"configure"}, Home());
    auto answer = [&](const std::string& question, const std::string& typed) {
        ASSERT_TRUE(run.WaitForText(question)) << question << "\n" << run.Screen();
        run.Mark();
        run.Type(typed + "\n");
    };
    answer("Pump A model {P71|P72|P73|P84|P85|none} [P71]: ", "p99");
    answer("is not one of", "p84");
    answer("Pump A unit ID (0 to 63) [1]: ", "");
    answer("Pump A head {T1|T2} [T1]: ", "5m1");
    answer("a P84 cannot take the head 5M1 (it takes T1 or T2)", "t2");
    answer("Pump A mode", "");
    answer("Pump B model", "none");
    answer("Pump C model", "");  // nothing asked about B's ID, head or mode
    answer("Pump D model", "");
    answer("for a device server) [COM1]: ", "/dev/ttyUSB1");
    run.Type(Blank(kPortQuestions - 1));
    answer("Autosampler model", "");
    answer("UV detector", "");
    ASSERT_TRUE(run.WaitForText("Save these settings? (y/n) [y]: ")) << run.Screen();
    EXPECT_THAT(run.Screen(), HasSubstr("Pump A       P84, head T2, unit ID 1, single head"));
    EXPECT_THAT(run.Screen(), HasSubstr("Pump B       none"));
    EXPECT_THAT(run.Screen(), Not(HasSubstr("Pump B head")));
    EXPECT_FALSE(std::filesystem::exists(Registry()));  // nothing before the answer
    run.Type("y\n");
    EXPECT_EQ(run.Wait(), 0) << run.Screen();
    EXPECT_EQ(Text(kPumps, "PumpAType"), "OstrelP84");
    EXPECT_EQ(Text(kPumps, "PumpAPiston"), "T2");
    EXPECT_EQ(Text(kPumps, "PumpBType"), "UNKNOWNPUMP");
    EXPECT_EQ(Text(kComms, "Comm Port"), "/dev/ttyUSB1");
}

TEST_F(ConfigureTest, OnATerminalCtrlCOrNoStopsWithNothingSaved) {
    WriteRegistryPath(kComms + "\\Comm Port", "/dev/ttyUSB3");
    const std::string before = Bytes(Registry());
    {
        TerminalProcess run(kOstrelBin, {"configure"}, Home());
        ASSERT_TRUE(run.WaitForText("Pump A model")) << run.Screen();
        run.Type("p71\n3\n");
        ASSERT_TRUE(run.WaitForText("Pump A head")) << run.Screen();
        run.Type("\x03");
        EXPECT_EQ(run.Wait(), 130) << run.Screen();
        EXPECT_THAT(run.Screen(), HasSubstr("ostrel configure: stopped: nothing saved"));
        EXPECT_THAT(run.Screen(), Not(HasSubstr("Pump B model")));  // stopped, not skipped on
        EXPECT_EQ(Bytes(Registry()), before);
    }
    {
        TerminalProcess run(kOstrelBin, {"configure"}, Home());
        ASSERT_TRUE(run.WaitForText("Pump A model")) << run.Screen();
        run.Type(Blank(8 + kPortQuestions + 2));
        ASSERT_TRUE(run.WaitForText("Save these settings?")) << run.Screen();
        run.Type("n\n");
        EXPECT_EQ(run.Wait(), 0) << run.Screen();
        EXPECT_THAT(run.Screen(), HasSubstr("Nothing saved"));
        EXPECT_EQ(Bytes(Registry()), before);
    }
}

// A Windows export holds binary and other values the store does not read: they stay as they
// are while configure writes around them; a line the store cannot parse stops it with the line.
TEST_F(ConfigureTest, ValuesOfOtherTypesAreKeptAndFaultyLinesNamed) {
    const std::string kept = "\"Blob\"=hex:de,ad,be,ef\n\"Quad\"=hex(b):01,00,00,00,00,00,00,00\n";
    const std::string registry = WriteFile(
        "registry.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Vendor]\n" + kept);
    CliResult r = Run({"configure", "--defaults"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Configuration complete."));
    EXPECT_EQ(Number(kPumps, "PumpAID"), 1);
    EXPECT_THAT(ReadFileBytes(registry), HasSubstr(kept));

    WriteFile("registry.reg",
              "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:zz\n");
    r = Run({"configure", "--defaults"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr(registry + ":4:"));
    EXPECT_THAT(r.out, Not(HasSubstr("Configuration complete.")));
}

TEST_F(ConfigureTest, SettingsThatCannotBeStoredFailAndNothingIsHalfWritten) {
    WriteRegistryPath(kComms + "\\Comm Port", "/dev/ttyUSB3");
    const std::string before = Bytes(Registry());
    // The store's lock file cannot be made, so the write fails while reads still work.
    std::filesystem::remove(Home() / "registry.reg.lock");
    std::filesystem::create_directory(Home() / "registry.reg.lock");
    CliResult r = Run({"configure", "--defaults"});
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_THAT(r.err, HasSubstr("ostrel configure: the settings could not be saved (nothing saved)"));
    EXPECT_THAT(r.err, HasSubstr("registry.reg.lock"));
    EXPECT_THAT(r.out, Not(HasSubstr("Configuration complete.")));
    EXPECT_EQ(Bytes(Registry()), before);
}

}  // namespace
}  // namespace ostrel::test
