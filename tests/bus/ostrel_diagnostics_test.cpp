// The bus diagnostics console: the write-item parser and the read formatter as tables, the
// dialog's actions against the simulator (what went over the wire, what came back, the failure
// texts), and the console a tracing process offers when the registry switches enable it.
#include "bus/ostrel_diagnostics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "host/inlet_utilities.h"

namespace ostrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds the bytes one at a time because a string made from a literal would end at a zero byte.
// Values above 127 keep their bit pattern, so B({0xC1}) holds the byte 0xC1.
std::string B(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// Items are split at commas and trimmed. An item is quoted text, hex after a lower-case 0x with
// one or two digits, octal after a leading 0, or decimal with up to four digits. Numbers keep
// their low 8 bits: 300 gives 44 and 9999 gives 15. An item that does not fit, such as 08 or
// 12345, is dropped without affecting its neighbours, and a single-quoted item holds exactly one
// character.
TEST(DiagWriteItems, ParseAsTheDialogSendsThem) {
    struct Case {
        const char* text;
        std::vector<std::string> items;
    } cases[] = {
        {"0x1B,\"AB\",13", {B({27}), "AB", B({13})}},
        {"'$'", {"$"}},
        {"0xZ1", {}},
        {"0x1b", {B({0x1B})}},
        {"0xaF", {B({0xAF})}},
        {"0xA", {B({10})}},
        {"0x", {}},
        {"0x123", {}},
        {"0X1B", {}},
        {"033", {B({27})}},
        {"0377", {B({255})}},
        {"0777", {B({255})}},  // the low 8 bits of 511
        {"08", {}},
        {"0", {B({0})}},
        {"65", {"A"}},
        {"300", {B({44})}},
        {"9999", {B({15})}},
        {"12345", {}},
        {"-5", {}},
        {"'ab'", {}},
        {"'''", {"'"}},
        {"\"A\"", {"A"}},
        {"\"\"", {}},
        {"\"AB", {}},
        {"  \"A B\"  ,  66 ", {"A B", "B"}},
        {"\"HELLO, WORLD\"", {}},  // split at the comma: neither half is an item
        {"\"a long text\"", {"a long text"}},
        {"", {}},
        {",,,", {}},
        {"65,,66", {"A", "B"}},
    };
    // The source text is added to the failure message, since the expected bytes alone would not
    // tell which row failed.
    for (const Case& c : cases) EXPECT_EQ(ParseDiagWriteItems(c.text), c.items) << c.text;
}

// Printable bytes, space included, are gathered into one quoted run, and any other byte stands
// alone as upper-case hex without a leading zero. So 65, 66, 6 reads as "AB",0x6. A quote
// character is not escaped, which is why a lone one shows as three.
TEST(DiagReadText, FormatsPrintableRunsAndOtherBytes) {
    struct Case {
        std::string bytes;
        const char* shown;
    } cases[] = {
        {B({65, 66, 6}), "\"AB\",0x6"},
        {"", ""},
        {B({6, 65}), "0x6,\"A\""},
        {B({0x81}), "0x81"},
        {B({0, 0x7F, 0x20}), "0x0,0x7F,\" \""},
        {"\"", "\"\"\""},
        {B({13, 10}), "0xD,0xA"},
        {B({65, 0xC1, 66}), "\"A\",0xC1,\"B\""},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatDiagRead(c.bytes), c.shown) << c.shown;
}

class DiagDialogTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        ASSERT_NO_FATAL_FAILURE();
        // The delay is kept outside the dialogs and outlives them, so without this a case would
        // start with whatever an earlier one had set.
        SetDiagCommsDelay(0);
    }
    // A dialog open on the simulator, recording its pauses.
    std::unique_ptr<CMyDialog> OpenDialog() {
        auto dialog = std::make_unique<CMyDialog>();
        // Pauses are recorded instead of slept, which keeps the cases quick and lets them check
        // the lengths. The callback captures the fixture, so the dialog must not outlive it.
        dialog->SetPause([this](int ms) { m_pauses.push_back(ms); });
        std::string why;
        // With no port name passed in, the dialog finds the port in the settings, as the PortName
        // check confirms.
        EXPECT_TRUE(dialog->OnInitDialog(nullptr, &why)) << why;
        EXPECT_EQ(dialog->PortName(), Port());
        return dialog;
    }
    std::vector<int> m_pauses;
};

// The pause belongs to the item and not to the byte: "AB" puts two bytes on the line but is
// followed by one pause, so four bytes make three pauses. With the delay set to 0 each is 30 ms.
TEST_F(DiagDialogTest, WriteSendsEachItemWithAPauseAfterIt) {
    auto dialog = OpenDialog();
    dialog->m_writeText = "0x1B,\"AB\",13";
    EXPECT_EQ(dialog->OnWrite(), "");
    EXPECT_EQ(FromMaster(), Bytes({27, 65, 66, 13}));
    EXPECT_THAT(m_pauses, ElementsAre(30, 30, 30));

    m_sim->ClearLogs();
    m_pauses.clear();
    dialog->m_writeText = "'$', 0xZ1, 12345";
    dialog->OnWrite();
    EXPECT_EQ(FromMaster(), Bytes({36}));
    // Dropped items cost no pause: of the three here only '$', byte 36, is sent.
    EXPECT_THAT(m_pauses, ElementsAre(30));
    // Writing leaves the read text alone. What the line sends back shows up there only after a
    // read.
    EXPECT_EQ(dialog->ReadText(), "");
}

TEST_F(DiagDialogTest, ImmediateAndBufferedCommandsAppendTheReplyToTheReadText) {
    auto unit = AddScripted(5);
    unit->SetReply('A', "XYZ");
    auto dialog = OpenDialog();
    // 0x85 is 128 plus 5. The console sends raw bytes, so the unit has to be connected by hand
    // before commands can reach it.
    dialog->m_writeText = "0x85";  // connect unit 5
    dialog->OnWrite();
    EXPECT_EQ(dialog->OnRead(), "0x85");  // the unit echoes its connect byte

    dialog->m_writeText = "AB";  // only the first character is sent
    EXPECT_EQ(dialog->OnWriteImmediate(), "XYZ");
    dialog->m_writeText = "P12";
    EXPECT_EQ(dialog->OnWriteBuffered(), "\nP12\r");
    // Lets the simulator finish before its transcript is read.
    m_sim->WaitIdle();
    EXPECT_THAT(m_sim->Transcript(5), ElementsAre("immediate A", "buffered P12"));
    // Each piece is put after a carriage return and line feed. The buffered echo brings its own
    // line feed in front, hence the two in a row before P12.
    EXPECT_EQ(dialog->ReadText(), "\r\n0x85\r\nXYZ\r\n\nP12\r");
    // Nothing waiting: nothing appended.
    EXPECT_EQ(dialog->OnRead(), "");
    EXPECT_EQ(dialog->ReadText(), "\r\n0x85\r\nXYZ\r\n\nP12\r");
}

// A carriage return or line feed inside the text would end or restart the frame, and 0x86 is the
// connect byte of ID 6 and would address another unit. Such a text is refused as a whole, with one
// message box each.
TEST_F(DiagDialogTest, BufferedCommandsHoldPrintableCharactersOnly) {
    AddScripted(5);
    auto dialog = OpenDialog();
    dialog->m_writeText = "0x85";
    dialog->OnWrite();
    // Takes the echo of the connect byte off the line, so that it can't be mistaken for an answer
    // to the commands below.
    dialog->OnRead();
    m_sim->ClearLogs();
    for (const std::string& text : {std::string("P1\rX"), std::string("P1\nX"), B({'P', 0x86})}) {
        dialog->m_writeText = text;
        EXPECT_EQ(dialog->OnWriteBuffered(), "");
    }
    EXPECT_TRUE(FromMaster().empty());
    EXPECT_EQ(Boxes().size(), 3u);
}

TEST_F(DiagDialogTest, WithoutCommsEveryActionShowsTheNoCommsText) {
    CMyDialog dialog;  // never opened
    dialog.m_writeText = "0x1B";
    EXPECT_FALSE(dialog.HasComms());
    dialog.OnWrite();
    dialog.OnRead();
    dialog.OnWriteImmediate();
    dialog.OnWriteBuffered();
    // The order follows the four calls above. Reading has its own wording, without the line feed
    // that ends the other three.
    EXPECT_THAT(Boxes(), ElementsAre("No Comms Present\n", "No comms present.", "No Comms Present\n",
                                     "No Comms Present\n"));
    EXPECT_TRUE(FromMaster().empty());

    // A port that cannot be opened leaves the link unopened, with the file error traced.
    CMyDialog failed;
    const std::string missing = m_home.Path().string() + "/no-such-port";
    std::string why;
    // Passes the port name directly, where the other dialogs take it from the settings. The reason
    // handed back has to name the port that could not be opened.
    EXPECT_FALSE(failed.OnInitDialog(&missing, &why));
    EXPECT_THAT(why, HasSubstr(missing));
    EXPECT_FALSE(failed.HasComms());
    failed.OnRead();
    EXPECT_EQ(Boxes().back(), "No comms present.");
    EXPECT_THAT(TraceText(), HasSubstr("Cause Of Error : "));
}

TEST_F(DiagDialogTest, UpdateTakesADelayFrom0To1000) {
    CMyDialog dialog;
    struct Case {
        const char* field;
        bool ok;
        int delay;
    } cases[] = {{"0", true, 0},     {"1000", true, 1000}, {" 250 ", true, 250}, {"1001", false, 250},
                 {"-1", false, 250}, {"abc", false, 250},  {"", false, 250},     {"99999", false, 250}};
    // The rows build on each other through one dialog: a refused entry must leave the delay as it
    // was, so the five bad rows after " 250 " all expect 250. Each of them also puts up one box,
    // which gives the five counted below.
    for (const Case& c : cases) {
        EXPECT_EQ(dialog.OnUpdate(c.field), c.ok) << c.field;
        EXPECT_EQ(dialog.Delay(), c.delay) << c.field;
    }
    EXPECT_EQ(Boxes().size(), 5u);
    EXPECT_EQ(Boxes().back(), "Please enter an integer between 0 and 1000.");
}

TEST_F(DiagDialogTest, TheDelayFieldStartsAtTheDebugCommTime) {
    SetNumber(kCommsKey, "Debug comm time", 420);
    CMyDialog dialog;
    EXPECT_EQ(dialog.Delay(), 420);
    SetNumber(kCommsKey, "Debug comm time", 5000);  // out of range: kept as it was
    // A second dialog still shows 420 after the setting has gone out of range, because the last
    // good value is kept outside the dialog and not in it.
    CMyDialog second;
    EXPECT_EQ(second.Delay(), 420);
}

// The rows run in order on one dialog and depend on each other. The first write connects unit 5
// and leaves its echo for READ, the second read finds the line empty, and the bare delay shows the
// 12 set just before it.
TEST_F(DiagDialogTest, ConsoleLinesRunTheActions) {
    auto unit = AddScripted(5);
    unit->SetReply('%', "S5");
    auto dialog = OpenDialog();
    struct Case {
        const char* line;
        bool open;
        const char* shown;
    } cases[] = {
        {"write 0x85", true, "sent 1 item(s): 0x85"},
        {"READ", true, "0x85"},
        {"immediate %", true, "reply \"S5\""},
        {"buffered P 1", true, "reply 0xA,\"P 1\",0xD"},
        {"read", true, "(nothing read)"},
        {"write 0xZ1", true, "nothing sent (no item to send)"},
        {"delay 12", true, "Small Comms Delay: 12"},
        {"delay", true, "Small Comms Delay: 12"},
        {"immediate", true, "immediate needs one character: immediate C"},
        {"", true, ""},
        {"frobnicate", true, "unknown command \"frobnicate\" (help lists the commands)"},
        {"ok", false, ""},
        {"quit", false, ""},
    };
    for (const Case& c : cases) {
        // Starts with a leftover text, so that rows expecting an empty result show that the output
        // is cleared and not just left untouched.
        std::string shown = "stale";
        // The result tells whether the console stays open, so it is false for ok and quit and true
        // even for an unknown command.
        EXPECT_EQ(RunDiagConsoleLine(*dialog, c.line, shown), c.open) << c.line;
        EXPECT_EQ(shown, c.shown) << c.line;
    }
    m_sim->WaitIdle();
    // The space in "P 1" reaches the unit: what follows the command word is sent as one text and
    // not split into words.
    EXPECT_THAT(m_sim->Transcript(5), ElementsAre("immediate %", "buffered P 1"));
}

// ---- the console a tracing process offers ----

class DiagOfferTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        ASSERT_NO_FATAL_FAILURE();
        // A link of the process puts the console's set-up and the platform's box traces on the
        // trace, as any bus does.
        CSerialComm link;
        // Whether the console was offered or is open is remembered for the whole process, so each
        // case starts by clearing it and TearDown clears it again.
        ResetBusDiagnostics();
    }
    void TearDown() override {
        // The console runs beside the thread that traced the line. It has to be closed before the
        // base fixture is taken down, since it uses the scripted user interface and the
        // simulator's port.
        EXPECT_TRUE(CloseBusDiagnostics(5000));
        ResetBusDiagnostics();
        BusTest::TearDown();
    }
    // Writes both values each time, so that nothing is left over from the previous combination.
    void Switches(int debug, int window) {
        SetNumber(kCommsKey, "Debug", static_cast<uint32_t>(debug));
        SetNumber(kCommsKey, "Debug window", static_cast<uint32_t>(window));
    }
    std::vector<platform::ScriptedUserInterface::Asked> Asked(const std::string& kind) const {
        std::vector<platform::ScriptedUserInterface::Asked> out;
        for (const auto& a : m_ui->Log())
            if (a.kind == kind) out.push_back(a);
        return out;
    }
    // A trace line returns without waiting for the console, so its closing has to be waited for.
    bool WaitClosed() {
        return WaitFor([] { return !BusDiagnosticsOpen(); }, std::chrono::seconds(10));
    }
};

TEST_F(DiagOfferTest, NothingIsOfferedUnlessBothSwitchesAreOn) {
    // Three of the four combinations of the switches. The fourth, both on, is the offer tested
    // below.
    for (auto [debug, window] : {std::pair{0, 0}, std::pair{0, 1}, std::pair{1, 0}}) {
        Switches(debug, window);
        CommsTrace("Info : a trace line\n");
        EXPECT_FALSE(BusDiagnosticsOpen());
    }
    EXPECT_TRUE(Asked("box").empty());
    // With the window switch off the switches are read again on the next line.
    Switches(1, 1);
    // The answer is put in place before the line is traced, because the offer may be asked as soon
    // as that line is written.
    m_ui->PushBoxAnswer(platform::IDNO);
    CommsTrace("Info : another trace line\n");
    ASSERT_TRUE(WaitFor([this] { return Asked("box").size() == 1; }, std::chrono::seconds(10)));
    EXPECT_TRUE(WaitClosed());
}

// Declining holds for the rest of the process until the diagnostics are reset. It differs from a
// console that was accepted and then closed, which is offered again at the next trace line.
TEST_F(DiagOfferTest, ADeclinedOfferIsNotRepeated) {
    Switches(1, 1);
    m_ui->PushBoxAnswer(platform::IDNO);
    CommsTrace("Info : a trace line\n");
    ASSERT_TRUE(WaitFor([this] { return Asked("box").size() == 1; }, std::chrono::seconds(10)));
    ASSERT_TRUE(WaitClosed());
    EXPECT_THAT(Asked("box")[0].text, HasSubstr("Open the bus diagnostics console?"));
    EXPECT_EQ(Asked("box")[0].style, platform::MB_YESNO | platform::MB_ICONQUESTION);
    // Without a memory of the refusal, each of these lines would put the question again.
    for (int i = 0; i < 5; ++i) CommsTrace("Info : line %d\n", i);
    EXPECT_FALSE(BusDiagnosticsOpen());
    EXPECT_EQ(Asked("box").size(), 1u);
    EXPECT_TRUE(Asked("prompt").empty());
    EXPECT_TRUE(FromMaster().empty());
}

TEST_F(DiagOfferTest, AnAcceptedOfferRunsTheConsoleOnThePrivateLink) {
    AddScripted(5)->SetReply('%', "S5");
    // Set before the offer, since the dialog takes over the delay when it is made. The last prompt
    // has to show this 77.
    SetNumber(kCommsKey, "Debug comm time", 77);
    Switches(1, 1);
    m_ui->PushBoxAnswer(platform::IDYES);
    m_ui->PushPromptAnswer("write 0x85");
    m_ui->PushPromptAnswer("read");
    m_ui->PushPromptAnswer("immediate %");
    m_ui->PushPromptAnswer("delay");
    // Then the script runs out: the console is closed as a declined prompt closes it.
    CommsTrace("Info : a trace line\n");
    // Four scripted lines and a fifth prompt that finds no answer left. Each prompt shows the
    // result of the line before it, so the reply to the last line needs that fifth one.
    ASSERT_TRUE(WaitFor([this] { return Asked("prompt").size() == 5; }, std::chrono::seconds(10)));
    ASSERT_TRUE(WaitClosed());
    const auto prompts = Asked("prompt");
    EXPECT_THAT(prompts[0].text, HasSubstr("Bus diagnostics console on " + Port()));
    EXPECT_THAT(prompts[1].text, HasSubstr("sent 1 item(s): 0x85"));
    EXPECT_THAT(prompts[2].text, HasSubstr("0x85\n"));
    EXPECT_THAT(prompts[3].text, HasSubstr("reply \"S5\""));
    EXPECT_THAT(prompts[4].text, HasSubstr("Small Comms Delay: 77"));
    m_sim->WaitIdle();
    EXPECT_THAT(m_sim->Transcript(5), ElementsAre("immediate %"));
    EXPECT_FALSE(m_sim->BytesFromMaster().empty());
    // The first byte on the line comes from the first line typed, so opening the console sends
    // nothing of its own.
    EXPECT_EQ(m_sim->BytesFromMaster()[0], 0x85);

    // Closed, the debug flag is clear again: the next trace line offers the console anew.
    m_ui->PushBoxAnswer(platform::IDNO);
    CommsTrace("Info : a later trace line\n");
    ASSERT_TRUE(WaitFor([this] { return Asked("box").size() == 2; }, std::chrono::seconds(10)));
    EXPECT_TRUE(WaitClosed());
}

// With nobody to answer, the offer has to end by itself and not be repeated. The question still
// goes to the trace, where it can be found later.
TEST_F(DiagOfferTest, AProcessWithoutATerminalIsNeverHeldUp) {
    platform::SetUserInterface(nullptr);  // the library's default: nobody to ask
    Switches(1, 1);
    CommsTrace("Info : a trace line\n");
    EXPECT_TRUE(WaitClosed());
    for (int i = 0; i < 3; ++i) CommsTrace("Info : line %d\n", i);
    EXPECT_FALSE(BusDiagnosticsOpen());
    EXPECT_TRUE(FromMaster().empty());
    EXPECT_THAT(TraceText(), HasSubstr("Open the bus diagnostics console?"));
}

}  // namespace
}  // namespace ostrel::test
