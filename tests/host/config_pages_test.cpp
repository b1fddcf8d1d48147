/*
 * Runs the configuration pages inside property sheets and a dialog against a scripted user
 * interface, then checks what reached the registry. A test queues answers with PushSheetAnswer in
 * the order the sheets will ask for them, calls DoModal, and compares the result, the registry and
 * the interface's log. An accepted answer that does not fit adds a "box" entry to the log and
 * shows the sheet again, which takes the next queued answer; values are written only once a whole
 * answer fits. Some tests skip the sheet and call ReadRegistry, SetValue or WriteDefaults on the
 * page classes directly.
 */
#include "host/config_pages.h"

#include <gtest/gtest.h>

#include <memory>

#include "host/inlet_utilities.h"
#include "host/pump_connect.h"
#include "platform/registry.h"
#include "platform/user_interface.h"
#include "support/test_support.h"

namespace ostrel {
namespace {

using platform::IDCANCEL;
using platform::IDOK;
using Answers = std::vector<std::pair<std::string, std::string>>;

const std::string kComm = "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Communication";
const std::string kPumps = kPumpConfigurationKey;
const std::string kConfig = "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Configuration";

// Puts a scripted user interface in place for the length of one test. m_home is declared first, so
// it is constructed before the other members and destroyed after them.
class ConfigPagesTest : public ::testing::Test {
  protected:
    // SetUserInterface hands back the interface it replaces; it is kept so that TearDown can
    // restore it for whatever runs next in the process.
    void SetUp() override { m_old = platform::SetUserInterface(m_ui); }
    void TearDown() override { platform::SetUserInterface(m_old); }

    // The sheet gets only the address of the page, so the page stays the caller's and can be shown
    // a second time, as the cancel test does.
    int ShowComms(CCommsPage& page) {
        CPropertySheet sheet("Communications");
        sheet.m_dwFlags = PSH_NOAPPLYNOW;
        sheet.AddPage(&page);
        return sheet.DoModal();
    }
    size_t Count(const std::string& kind) const {
        size_t n = 0;
        for (const auto& a : m_ui->Log()) n += a.kind == kind;
        return n;
    }

    test::TempHome m_home;
    std::shared_ptr<platform::ScriptedUserInterface> m_ui =
        std::make_shared<platform::ScriptedUserInterface>();
    std::shared_ptr<platform::UserInterface> m_old;
};

TEST_F(ConfigPagesTest, AcceptedSheetWritesThePageValues) {
    // The second argument is how the user leaves the sheet: true accepts it, false cancels it.
    m_ui->PushSheetAnswer({{"Comm Port", "/dev/ttyUSB0"}, {"Baud Rate", "9600"}, {"Comms Delay", "0"}}, true);
    CCommsPage page;
    EXPECT_EQ(ShowComms(page), IDOK);
    EXPECT_EQ(ReadRegistryText(kComm + "\\Comm Port", ""), "/dev/ttyUSB0");
    EXPECT_EQ(ReadRegistryNumber(kComm + "\\Baud Rate", 0), 9600);
    // The fallback of -5 is a value the page never wrote, so reading 0 proves that a zero was
    // stored and not merely that the value is absent.
    EXPECT_EQ(ReadRegistryNumber(kComm + "\\Comms Delay", -5), 0);
    // Values the user left alone are written with what the page showed: the defaults.
    EXPECT_EQ(ReadRegistryNumber(kComm + "\\Parity", -1), 2);
    EXPECT_EQ(ReadRegistryNumber(kComm + "\\Timeout", -1), 500);
    // Optional values left empty stay absent.
    std::string trace;
    // ReadRegistryPath answers 0 when the value does not exist, which tells "absent" apart from
    // "stored as empty".
    EXPECT_EQ(ReadRegistryPath(kComm + "\\Trace", trace), 0);
    // A single entry means that the sheet was shown once and no message box came up.
    ASSERT_EQ(m_ui->Log().size(), 1u);
    EXPECT_EQ(m_ui->Log()[0].kind, "sheet");
    EXPECT_EQ(m_ui->Log()[0].text, "Communications");
}

TEST_F(ConfigPagesTest, CancelledSheetWritesNothing) {
    m_ui->PushSheetAnswer({{"Comm Port", "COM9"}}, false);
    CCommsPage page;
    EXPECT_EQ(ShowComms(page), IDCANCEL);
    // The key itself must be absent, which is stricter than looking for single values: cancelling
    // may not even create it.
    EXPECT_FALSE(RegistryStore::Machine().KeyExists(kComm));
    // Without a script (and by default without a terminal) a sheet is cancelled too.
    EXPECT_EQ(ShowComms(page), IDCANCEL);
    EXPECT_FALSE(RegistryStore::Machine().KeyExists(kComm));
}

TEST_F(ConfigPagesTest, PageStartsFromTheStoredValues) {
    WriteRegistryPath(kComm + "\\Comm Port", "COM3");
    WriteRegistryPath(kComm + "\\Baud Rate", 38400);
    CCommsPage page;
    // Loads the page without showing a sheet. Stored numbers come back as text, as 38400 does
    // here, and a value that is not stored, such as "Stop Bits", shows its default.
    page.ReadRegistry();
    EXPECT_EQ(page.Value("Comm Port"), "COM3");
    EXPECT_EQ(page.Value("Baud Rate"), "38400");
    EXPECT_EQ(page.Value("Stop Bits"), "2");
}

TEST_F(ConfigPagesTest, ValuesThatDoNotFitAreAskedAgain) {
    struct Case {
        std::string name, value, says;
    } cases[] = {
        {"Baud Rate", "fast", "not a whole number"},
        {"Baud Rate", "10", "outside"},
        {"Parity", "5", "not one of"},
        {"Comm Port", "", "a value is needed"},
        {"Timeout", "0", "outside"},
    };
    // Every case follows the same path: the first sheet is accepted with the bad value, a box
    // gives the reason, the sheet is shown again and the second answer cancels it. That makes
    // three log entries: sheet, box, sheet.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + "=" + c.value);
        // The interface is shared by all cases of this test, so without clearing, the second case
        // would find six entries where three are expected.
        m_ui->ClearLog();
        m_ui->PushSheetAnswer({{c.name, c.value}}, true);
        // This answer holds a good value but cancels, so the loop of asking again ends and the key
        // must still be missing afterwards.
        m_ui->PushSheetAnswer({{"Comm Port", "COM2"}}, false);
        CCommsPage page;
        EXPECT_EQ(ShowComms(page), IDCANCEL);
        auto log = m_ui->Log();
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[1].kind, "box");
        EXPECT_EQ(log[1].style, platform::MB_ICONEXCLAMATION);
        EXPECT_NE(log[1].text.find(c.says), std::string::npos) << log[1].text;
        EXPECT_EQ(log[2].kind, "sheet");
        EXPECT_FALSE(RegistryStore::Machine().KeyExists(kComm));
    }
}

TEST_F(ConfigPagesTest, CorrectedSheetIsWritten) {
    // "fast" is refused and "4800" is accepted on the second showing, hence two sheets and 4800 in
    // the registry.
    m_ui->PushSheetAnswer({{"Baud Rate", "fast"}}, true);
    m_ui->PushSheetAnswer({{"Baud Rate", "4800"}}, true);
    CCommsPage page;
    EXPECT_EQ(ShowComms(page), IDOK);
    EXPECT_EQ(ReadRegistryNumber(kComm + "\\Baud Rate", 0), 4800);
    EXPECT_EQ(Count("sheet"), 2u);
}

TEST_F(ConfigPagesTest, StoredValuesOutsideTheChoicesMayBeKept) {
    WriteRegistryPath(kPumps + "\\PumpAType", "Dummy");
    // Typing a parity of 5 is refused in the test above as not one of the choices; a 7 that is
    // already stored passes as long as the user leaves it alone.
    WriteRegistryPath(kComm + "\\Parity", 7);
    // An empty answer accepts the sheet with the values it shows; there is one for the pump sheet
    // and one for the port sheet.
    m_ui->PushSheetAnswer({}, true);
    m_ui->PushSheetAnswer({}, true);
    CPumpConfig pumps;
    CPropertySheet pumpSheet("Pump Configuration");
    pumpSheet.AddPage(&pumps);
    EXPECT_EQ(pumpSheet.DoModal(), IDOK);
    CCommsPage comms;
    EXPECT_EQ(ShowComms(comms), IDOK);
    EXPECT_EQ(Count("box"), 0u);
    EXPECT_EQ(ReadRegistryText(kPumps + "\\PumpAType", ""), "Dummy");
    EXPECT_EQ(ReadRegistryNumber(kComm + "\\Parity", 0), 7);
}

TEST_F(ConfigPagesTest, EmptiedOptionalValueIsRemoved) {
    WriteRegistryPath(kComm + "\\Comms Delay", 20);
    // Emptying an optional field deletes the stored value, so the 20 written above must be gone
    // and not be replaced by 0 or an empty text.
    m_ui->PushSheetAnswer({{"Comms Delay", ""}}, true);
    CCommsPage page;
    EXPECT_EQ(ShowComms(page), IDOK);
    int delay = 0;
    EXPECT_EQ(ReadRegistryPath(kComm + "\\Comms Delay", delay), 0);
}

TEST_F(ConfigPagesTest, DefaultPumpConfigurationIsWrittenInItsOrder) {
    CPumpConfig::WriteDefaults();
    // Comparing whole lists checks names, number and order at once: the four IDs come first, then
    // type and piston pump by pump, and "Configured Pumps" last.
    const std::vector<std::string> expected = {
        "PumpAID",     "PumpBID",   "PumpCID",     "PumpDID",   "PumpAType",   "PumpAPiston",     "PumpBType",
        "PumpBPiston", "PumpCType", "PumpCPiston", "PumpDType", "PumpDPiston", "Configured Pumps"};
    EXPECT_EQ(RegistryStore::Machine().EnumValues(kPumps), expected);
    EXPECT_EQ(ReadRegistryNumber(kPumps + "\\PumpCID", 0), 3);
    EXPECT_EQ(ReadRegistryText(kPumps + "\\PumpBPiston", ""), "5M1");
    EXPECT_EQ(ReadRegistryText(kPumps + "\\PumpDType", ""), "UNKNOWNPUMP");
    EXPECT_EQ(ReadRegistryNumber(kPumps + "\\Configured Pumps", 0), 1);
}

TEST_F(ConfigPagesTest, DefaultPortSettingsAreWrittenInTheirOrder) {
    CCommsPage::WriteDefaults();
    // "binary Mode" lands on "Binary Mode": thirteen values.
    const std::vector<std::string> expected = {"Comm Port",
                                               "Baud Rate",
                                               "Parity",
                                               "Stop Bits",
                                               "Byte Size",
                                               "Binary Mode",
                                               "Enable Parity Checking",
                                               "Enable Null Stripping",
                                               "RTS Control",
                                               "End Of Data",
                                               "Error Char",
                                               "Abort On Error",
                                               "Timeout"};
    EXPECT_EQ(RegistryStore::Machine().EnumValues(kComm), expected);
    EXPECT_EQ(ReadRegistryText(kComm + "\\Comm Port", ""), "COM1");
    EXPECT_EQ(ReadRegistryNumber(kComm + "\\End Of Data", 0), 26);
    int delay = 0;
    // The delay has no default, so writing the defaults leaves it absent.
    EXPECT_EQ(ReadRegistryPath(kComm + "\\Comms Delay", delay), 0);
}

TEST_F(ConfigPagesTest, PumpPageWritesTheConnectionSetUp) {
    // Pumps A and B get the same model with heads that fit it, and "AB" joins them as a pair. What
    // the page stores is then read back through CPumpConnect.
    m_ui->PushSheetAnswer({{"PumpAType", "OstrelP84"},
                           {"PumpBType", "OstrelP84"},
                           {"PumpAPiston", "T1"},
                           {"PumpBPiston", "T2"},
                           {"PumpBMode", "1"},
                           {"Connected Pumps", "AB"}},
                          true);
    CPumpConfig page;
    CPropertySheet sheet("Pump Configuration");
    sheet.AddPage(&page);
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_EQ(ReadRegistryText(kPumps + "\\PumpAPiston", ""), "T1");
    EXPECT_EQ(ReadRegistryNumber(kPumps + "\\Configured Pumps", 0), 1);
    CPumpConnect connect;
    // Starts at -1 because 0 is the expected answer; a call that left it untouched would be
    // noticed.
    int partner = -1;
    // Pumps are counted from 0 here, so 1 is pump B, whose mode was set to "1", and its partner 0
    // is pump A.
    EXPECT_EQ(connect.GetPumpMode(1), 1);
    EXPECT_EQ(connect.IsPumpPartnered(1, partner), 1);
    EXPECT_EQ(partner, 0);
}

TEST_F(ConfigPagesTest, PumpPageRefusesUnknownModelsAndBadPairs) {
    // Each value breaks a different rule: "5m1" differs from the head 5M1 only in case, "AB BA"
    // names pumps that the first pair has already used, and "AX" has a letter beyond D.
    struct Case {
        std::string name, value, says;
    } cases[] = {
        {"PumpCType", "OstrelP99", "not one of"},
        {"PumpAPiston", "5m1", "not one of"},
        {"Connected Pumps", "AB BA", "already paired"},
        {"Connected Pumps", "AX", "other than A to D"},
        {"PumpDID", "64", "outside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + "=" + c.value);
        // A new page for each case keeps one refused value from influencing the next.
        CPumpConfig page;
        page.ReadRegistry();
        // SetValue answers with the reason for a refusal, so no sheet or message box is needed to
        // check the wording.
        EXPECT_NE(page.SetValue(c.name, c.value).find(c.says), std::string::npos);
    }
    CPumpConfig page;
    // A name the page does not know gives a message too and is not silently ignored.
    EXPECT_NE(page.SetValue("No Such Value", "1"), "");
}

// A head of the other family leaves the pump without a head (it would deliver nothing): the
// sheet says so and is asked again, and nothing is written until it fits.
TEST_F(ConfigPagesTest, PumpPageRefusesAHeadTheModelCannotTake) {
    m_ui->PushSheetAnswer({{"PumpAType", "OstrelP84"}}, true);  // the default head 5M1 stays
    // The second try changes both model and head but crosses the families the other way round;
    // only the third answer has a model and head that belong together.
    m_ui->PushSheetAnswer({{"PumpAType", "OstrelP71"}, {"PumpAPiston", "T2"}}, true);
    m_ui->PushSheetAnswer({{"PumpAType", "OstrelP84"}, {"PumpAPiston", "T2"}}, true);
    CPumpConfig page;
    CPropertySheet sheet("Pump Configuration");
    sheet.AddPage(&page);
    EXPECT_EQ(sheet.DoModal(), IDOK);
    std::vector<std::string> boxes;
    for (const auto& a : m_ui->Log())
        if (a.kind == "box") boxes.push_back(a.text);
    // The first two answers give one box each, in order: P84 with 5M1, then P71 with T2. The third
    // is written without a box.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].find("Pump A head: a P84 cannot take the head 5M1 (it takes T1 or T2)"),
              std::string::npos);
    EXPECT_NE(boxes[1].find("Pump A head: a P71 cannot take the head T2 (it takes 5M1, 10M1, 10M2, 10M3, "
                            "25M3, 25M1, 50M1, 100M1 or 200M3)"),
              std::string::npos);
    EXPECT_EQ(ReadRegistryText(kPumps + "\\PumpAType", ""), "OstrelP84");
    EXPECT_EQ(ReadRegistryText(kPumps + "\\PumpAPiston", ""), "T2");
    // A model without known heads gives an empty list, not an error.
    EXPECT_EQ(HeadsTakenBy("UNKNOWNPUMP"), std::vector<std::string>{});
}

TEST_F(ConfigPagesTest, AutosamplerModelDialogWritesTheVersions) {
    m_ui->PushSheetAnswer({{"Sampler Version", "48"}}, true);  // no dilutor chosen: refused
    m_ui->PushSheetAnswer({{"Sampler Version", "448"}, {"Dilutor Version", "1000"}, {"SamplerID", "10"}},
                          true);
    COstrelDefaultsDlg dialog;
    // The dialog takes its answers from the same queue as the property sheets: the first is
    // refused with a box, the second is written.
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(Count("box"), 1u);
    EXPECT_EQ(ReadRegistryNumber(kConfig + "\\Sampler Version", 0), 448);
    EXPECT_EQ(ReadRegistryNumber(kConfig + "\\Dilutor Version", 0), 1000);
    EXPECT_EQ(ReadRegistryNumber(kConfig + "\\SamplerID", 0), 10);
    int valve = 0;
    EXPECT_EQ(ReadRegistryPath(kConfig + "\\Valve Version", valve), 0) << "left empty: stays absent";
    // The fallback is -1, so the 0 must really have been stored by the dialog.
    EXPECT_EQ(
        ReadRegistryNumber("Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Second L61 Dilutor\\Exists", -1),
        0);
}

TEST_F(ConfigPagesTest, AdvancedPageNeedsBothHeights) {
    // With only the travel height given, the box has to name the needle height as the missing one;
    // the second answer supplies both.
    m_ui->PushSheetAnswer({{"Travel Height", "619"}}, true);
    m_ui->PushSheetAnswer({{"Travel Height", "619"}, {"Needle Height", "1250"}}, true);
    CAdvancedPage page;
    CPropertySheet sheet("Advanced Configuration");
    sheet.m_dwFlags = PSH_NOAPPLYNOW;
    sheet.AddPage(&page);
    EXPECT_EQ(sheet.DoModal(), IDOK);
    auto log = m_ui->Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[1].text.find("Needle height"), std::string::npos) << log[1].text;
    EXPECT_EQ(ReadRegistryNumber(kConfig + "\\Travel Height", 0), 619);
    EXPECT_EQ(ReadRegistryNumber(kConfig + "\\Needle Height", 0), 1250);
    // Neither answer mentions "Inject Contact", so this 1 is what the page itself supplies.
    EXPECT_EQ(ReadRegistryNumber(kConfig + "\\Inject Contact", 0), 1);
}

}  // namespace
}  // namespace ostrel
