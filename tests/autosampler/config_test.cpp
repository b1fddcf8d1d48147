// Autosampler configuration: the version tables, read afresh at every call, and the first-run
// step with its "First Run" states, boxes and dialogs through a scripted user interface.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "autosampler/autosampler_config.h"
#include "host/host_windows.h"
#include "host/inlet_utilities.h"
#include "platform/registry.h"
#include "platform/user_interface.h"
#include "platform/window.h"
#include "support/test_support.h"

namespace ostrel::test {
namespace {

// A failed ASSERT_TRUE ends only this helper, not the test that called it: the test runs on with
// the value unwritten, so later expectations may fail as well.
void Store(const char* path, int value) {
    ASSERT_TRUE(WriteRegistryPath(path, value));
}
// Takes the same full path as Store, but the store deletes by key and value name, so the path is
// split first. Only the split is asserted.
void Remove(const char* path) {
    std::string key, name;
    ASSERT_TRUE(SplitRegistryPath(path, key, name));
    RegistryStore::Machine().DeleteValue(key, name);
}

// Each row's number goes into all three version paths, so a row checks the table that knows the
// number and also the fallbacks of those that do not. 61 gives L61 as dilutor, but NoSampler and
// NoValve for the other two; 48 is known to both the sampler and the dilutor table.
TEST(AutosamplerVersions, StoredNumbersMapByTheTables) {
    TempHome home;
    struct Case {
        int stored;
        int sampler, dilutor, valve;
    };
    // The fallbacks differ: an unlisted number is NoSampler and NoValve but UnknownDilutor.
    // NoDilutor comes only from 1000, so 0 and -1 must not be read as "no dilutor".
    const Case cases[] = {
        {57, S57KV, UnknownDilutor, NoValve},
        {58, S58KV, UnknownDilutor, NoValve},
        {59, S59KV, UnknownDilutor, NoValve},
        {56, S56KV, UnknownDilutor, NoValve},
        {48, S48, S48Dilutor, NoValve},
        {448, TetraS48, UnknownDilutor, NoValve},
        {1000, NoSampler, NoDilutor, NoValve},
        {61, NoSampler, L61, NoValve},
        {62, NoSampler, L62, NoValve},
        {64, NoSampler, L64Quad, NoValve},
        {27, NoSampler, UnknownDilutor, V27},
        {28, NoSampler, UnknownDilutor, V28},
        {29, NoSampler, UnknownDilutor, V29},
        {0, NoSampler, UnknownDilutor, NoValve},
        {-1, NoSampler, UnknownDilutor, NoValve},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Store(kSamplerVersionPath, c.stored);
        Store(kDilutorVersionPath, c.stored);
        Store(kValveVersionPath, c.stored);
        EXPECT_EQ(SamplerVersion(), c.sampler);
        EXPECT_EQ(DilutorVersion(), c.dilutor);
        EXPECT_EQ(ValveVersion(), c.valve);
    }
    // The table above compares by enumerator name and would still pass if the enumerators were
    // reordered. These lines pin the numbers themselves.
    EXPECT_EQ(static_cast<int>(NoDilutor), 0);
    EXPECT_EQ(static_cast<int>(L64Quad), 5);
    EXPECT_EQ(static_cast<int>(S48Dilutor), 6);
}

// Relies on the fresh TempHome holding none of the three values, so the first reads show the
// answers for absent ones.
TEST(AutosamplerVersions, MissingValuesAreNotConfiguredAndChangesShowAtOnce) {
    TempHome home;
    EXPECT_EQ(SamplerVersion(), NoSampler);
    EXPECT_EQ(DilutorVersion(), UnknownDilutor);
    EXPECT_EQ(ValveVersion(), NoValve);
    Store(kDilutorVersionPath, 1000);
    EXPECT_EQ(DilutorVersion(), NoDilutor);  // no dilutor is a valid configuration
    Store(kDilutorVersionPath, 62);
    EXPECT_EQ(DilutorVersion(), L62);  // never cached
    // After the delete the answer must fall back to UnknownDilutor, neither staying at the L62
    // just read nor becoming NoDilutor.
    Remove(kDilutorVersionPath);
    EXPECT_EQ(DilutorVersion(), UnknownDilutor);
    Store(kSamplerVersionPath, 448);
    EXPECT_EQ(SamplerVersion(), TetraS48);
}

// Records, for every question, whether the host's main window was enabled at the time.
class WatchingUserInterface : public platform::ScriptedUserInterface {
  public:
    // The state is noted before the scripted answer is fetched, so it is the one in force when the
    // question is raised.
    int MessageBox(const std::string& text, unsigned style, const std::string& caption) override {
        Note();
        return ScriptedUserInterface::MessageBox(text, style, caption);
    }
    bool PropertySheet(const std::string& title, std::vector<platform::UiPage>& pages) override {
        Note();
        return ScriptedUserInterface::PropertySheet(title, pages);
    }
    // One entry per box or sheet, in the order asked. ClearLog does not empty it, so entries add
    // up over a test that clears the log between cases.
    std::vector<bool> m_mainEnabled;

  private:
    void Note() {
        // With no main window there is nothing to disable, and the question is recorded as true.
        HWND main = GetCorvanixWindow();
        m_mainEnabled.push_back(main ? IsWindowEnabled(main) : true);
    }
};

class FirstRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_ui = std::make_shared<WatchingUserInterface>();
        // SetUserInterface hands back the interface it replaces; it is kept so that TearDown can
        // restore it for the tests that follow.
        m_oldUi = SetUserInterface(m_ui);
    }
    void TearDown() override { SetUserInterface(m_oldUi); }

    // What was asked: "box: text" or "sheet: title".
    std::vector<std::string> Asked() const {
        std::vector<std::string> out;
        for (const auto& a : m_ui->Log()) out.push_back(a.kind + ": " + a.text);
        return out;
    }
    // -99 stands for an absent value and cannot be mistaken for the states 0 and 1 that the step
    // stores.
    static int FirstRun() { return ReadRegistryNumber(kFirstRunPath, -99); }

    TempHome m_home;
    std::shared_ptr<WatchingUserInterface> m_ui;
    std::shared_ptr<UserInterface> m_oldUi;
};

// The expected strings carry the "box: " or "sheet: " prefix that Asked() puts before the logged
// text, so kind, wording and order are compared together.
const std::string kNoSettings =
    "box: There are no settings for the Ostrel Autosampler. Please select the Ostrel model you are using.";
const std::string kHeights =
    "box: For a S48 or a Tetra you must enter values for the Travel Height and Needle Height.";
const std::string kModelSheet = "sheet: Ostrel Autosampler Model";
const std::string kAdvancedSheet = "sheet: Advanced Configuration";

TEST_F(FirstRunTest, FirstConstructionAsksForTheModelThenTheHeightsOfAnS48) {
    CWnd main;
    ASSERT_TRUE(main.CreateEx(kCorvanixWindowClass, "Corvanix"));
    // The answers are queued in the order the questions come: warning box, model sheet, heights
    // box, heights sheet. Sampler Version 48 in the first sheet is what brings on the second pair.
    m_ui->PushBoxAnswer(platform::IDOK);
    m_ui->PushSheetAnswer({{"Sampler Version", "48"}, {"Dilutor Version", "48"}, {"Valve Version", "27"}});
    m_ui->PushBoxAnswer(platform::IDOK);
    m_ui->PushSheetAnswer({{"Travel Height", "1200"}, {"Needle Height", "3400"}});

    ShowFirstRunConfiguration();

    EXPECT_EQ(Asked(), (std::vector<std::string>{kNoSettings, kModelSheet, kHeights, kAdvancedSheet}));
    const auto log = m_ui->Log();
    EXPECT_EQ(log[0].caption, "Ostrel Pumps");
    EXPECT_EQ(log[0].style, 48u);
    // 0 means the heights have been entered too. Had the dialog chosen a KV sampler, the state
    // would have stopped at 1.
    EXPECT_EQ(FirstRun(), 0);
    EXPECT_EQ(SamplerVersion(), S48);
    EXPECT_EQ(ReadRegistryNumber(std::string(kAutoSamplerConfigurationKey) + "\\Travel Height", -1), 1200);
    EXPECT_EQ(ReadRegistryNumber(std::string(kAutoSamplerConfigurationKey) + "\\Needle Height", -1), 3400);
    // The main window takes no input while the questions are asked, and is enabled afterwards.
    EXPECT_EQ(m_ui->m_mainEnabled, (std::vector<bool>{false, false, false, false}));
    EXPECT_TRUE(IsWindowEnabled(main.GetSafeHwnd()));
}

// Walks the states of "First Run": absent asks for the model and moves to 1; 1 asks for heights
// only if the sampler is an S48 or Tetra, then moves to 0; 0 asks nothing. An open method editor
// suppresses everything and leaves the value absent.
TEST_F(FirstRunTest, StatesAndQuestionsByStartingPoint) {
    struct Case {
        const char* what;
        int firstRun;  // -1 absent
        int sampler;   // stored model number, 0 for none
        bool mainWindow, editor;
        // Answers for the model sheet; an empty list means that no such answer is queued.
        std::vector<std::pair<std::string, std::string>> dialog;
        std::vector<std::string> asked;
        int firstRunAfter;  // -99 absent
    };
    const Case cases[] = {
        {"KV sampler chosen in the dialog",
         -1,
         0,
         true,
         false,
         {{"Sampler Version", "57"}, {"Dilutor Version", "61"}},
         {kNoSettings, kModelSheet},
         1},
        {"without a main window there is no warning box",
         -1,
         0,
         false,
         false,
         {{"Sampler Version", "58"}, {"Dilutor Version", "62"}},
         {kModelSheet},
         1},
        {"Tetra configured, heights not yet entered", 1, 448, true, false, {}, {kHeights, kAdvancedSheet}, 0},
        {"S48 with its heights entered", 0, 48, true, false, {}, {}, 0},
        {"KV sampler configured earlier", 1, 59, true, false, {}, {}, 1},
        {"inside the method editor nothing is asked", -1, 0, true, true, {}, {}, -99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new home for each row, inside the fixture's own, so that no stored version or state
        // carries over from the row before.
        TempHome home;
        m_ui->ClearLog();
        if (c.firstRun >= 0) Store(kFirstRunPath, c.firstRun);
        if (c.sampler) Store(kSamplerVersionPath, c.sampler);
        // Declared inside the loop so that the windows end with their row: the second row expects
        // no warning box and needs the first row's main window gone.
        CWnd main, editor;
        if (c.mainWindow) {
            ASSERT_TRUE(main.CreateEx(kCorvanixWindowClass, "Corvanix"));
        }
        if (c.editor) {
            ASSERT_TRUE(editor.CreateEx(GetInletEditorClass(), "Inlet Editor"));
        }
        if (!c.dialog.empty()) m_ui->PushSheetAnswer(c.dialog);
        // Only the row expected to reach the heights sheet gets this answer. For the S48 at state
        // 0 it would be left unused and could answer a sheet of a later row.
        if (c.firstRun == 1 && (c.sampler == 48 || c.sampler == 448))
            m_ui->PushSheetAnswer({{"Travel Height", "100"}, {"Needle Height", "200"}});

        ShowFirstRunConfiguration();

        EXPECT_EQ(Asked(), c.asked);
        EXPECT_EQ(FirstRun(), c.firstRunAfter);
        // Holds whether or not anything was asked: no path through the step may leave the main
        // window disabled.
        if (c.mainWindow) {
            EXPECT_TRUE(IsWindowEnabled(main.GetSafeHwnd()));
        }
    }
}

TEST_F(FirstRunTest, CancelledDialogsStillAdvanceTheState) {
    // Nobody answers: the model dialog is cancelled, "First Run" becomes 1 all the same, and the
    // next construction asks nothing more for a sampler that is still not configured.
    ShowFirstRunConfiguration();
    // There is no main window in this test, so the warning box is left out and the model sheet is
    // the only question.
    EXPECT_EQ(Asked(), std::vector<std::string>{kModelSheet});
    EXPECT_EQ(FirstRun(), 1);
    EXPECT_EQ(SamplerVersion(), NoSampler);
    m_ui->ClearLog();
    // The second call starts from state 1 with NoSampler: the model is asked for only while the
    // value is absent, and the heights only for an S48 or Tetra.
    ShowFirstRunConfiguration();
    EXPECT_TRUE(Asked().empty());
}

}  // namespace
}  // namespace ostrel::test
