/*
 * Runs the three user interface providers through the same kinds of calls: message box, property
 * sheet, prompt and progress. The non-interactive one answers with safe defaults and traces what
 * it was asked, which TraceCapture collects. The scripted one takes queued answers and logs the
 * calls, and the terminal one reads a text stream and writes to another. The current provider and
 * the trace sink are shared by the process, so tests that change them put them back. The last test
 * forks a child, because it replaces standard input and could block.
 */
#include "platform/user_interface.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/trace_sink.h"
#include "support/test_support.h"

namespace ostrel::platform {
namespace {

// Collects what the platform traces.
class TraceCapture {
  public:
    TraceCapture() {
        // The sink keeps a raw pointer to this object, so the destructor must remove it before the
        // lines and the mutex are gone. The lock allows a line to arrive from another thread while
        // a test reads.
        SetTraceSink([this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        });
    }
    ~TraceCapture() { SetTraceSink(nullptr); }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Port has no list of choices and takes free text, while Parity accepts only the three listed.
// Each call builds new pages, so edits in one test do not reach another.
std::vector<UiPage> SamplePages() {
    return {UiPage{"Communication",
                   {UiField{"Port", "Serial port", "COM1", {}},
                    UiField{"Parity", "Parity", "None", {"None", "Odd", "Even"}}}}};
}

TEST(UserInterface, DefaultProviderIsNonInteractive) {
    auto ui = GetUserInterface();
    ASSERT_NE(ui, nullptr);
    EXPECT_NE(dynamic_cast<NonInteractiveUserInterface*>(ui.get()), nullptr);
}

TEST(UserInterface, SetReturnsThePreviousAndNullRestoresTheDefault) {
    auto scripted = std::make_shared<ScriptedUserInterface>();
    auto previous = SetUserInterface(scripted);
    EXPECT_EQ(GetUserInterface(), scripted);
    // Setting null also returns the provider it replaces, here the scripted one, and puts the
    // non-interactive default in its place.
    EXPECT_EQ(SetUserInterface(nullptr), scripted);
    EXPECT_NE(dynamic_cast<NonInteractiveUserInterface*>(GetUserInterface().get()), nullptr);
    SetUserInterface(previous);
}

TEST(SafeDefaultAnswer, IsTheAnswerThatChangesNothing) {
    // Pairs a box style with its expected answer. The icon bits must not matter: MB_YESNO |
    // MB_ICONEXCLAMATION is 4 + 48 = 52 and is answered like plain MB_YESNO.
    const std::pair<unsigned, int> cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_ICONEXCLAMATION, IDOK},  // 48: bus faults
        {MB_OKCANCEL, IDOK},
        {MB_YESNO, IDNO},
        {MB_YESNO | MB_ICONEXCLAMATION, IDNO},  // 52: the "continue?" questions
        {MB_YESNOCANCEL, IDCANCEL},
        {MB_RETRYCANCEL, IDCANCEL},
        {MB_ABORTRETRYIGNORE, IDABORT},
    };
    for (auto [style, answer] : cases) EXPECT_EQ(SafeDefaultAnswer(style), answer) << style;
}

TEST(NonInteractiveUserInterface, AnswersWithSafeDefaultsAndTracesEveryCall) {
    TraceCapture trace;
    NonInteractiveUserInterface ui;
    // In the trace the line break becomes a space, which keeps one call on one line, and an empty
    // caption leaves out the parentheses.
    EXPECT_EQ(ui.MessageBox("Unable to start injection.\nno port", 48, ""), IDOK);
    EXPECT_EQ(ui.MessageBox("Do you wish to continue initializing communications.", 52, "Ostrel"), IDNO);
    auto pages = SamplePages();
    EXPECT_FALSE(ui.PropertySheet("Ostrel AutoSampler", pages));
    EXPECT_EQ(pages[0].fields[0].value, "COM1");
    // The suggested value is not taken as an answer: with nobody to ask, the prompt is declined.
    EXPECT_EQ(ui.Prompt("Pump type?", "P71"), std::nullopt);
    ui.Progress("Priming", 40, "dilutor 1");
    ui.Progress("Priming", -1, "");  // closing is not traced

    auto lines = trace.Lines();
    // Two boxes, one sheet, one prompt and one progress report make five lines; the closing call
    // with -1 adds none.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Info : message box: Unable to start injection. no port -> OK");
    EXPECT_EQ(lines[1],
              "Info : message box (Ostrel): Do you wish to continue initializing communications. "
              "-> No");
    EXPECT_NE(lines[2].find("Ostrel AutoSampler"), std::string::npos);
    EXPECT_NE(lines[2].find("cancelled"), std::string::npos);
    EXPECT_NE(lines[3].find("Pump type?"), std::string::npos);
    EXPECT_NE(lines[3].find("declined"), std::string::npos);
    EXPECT_EQ(lines[4], "Info : Priming 40% dilutor 1");
}

TEST(ScriptedUserInterface, AnswersFromTheScriptAndRecordsEverything) {
    ScriptedUserInterface ui;
    // Answers are queued separately for boxes, prompts and sheets, so only the order within one
    // kind matters.
    ui.PushBoxAnswer(IDYES);
    ui.PushPromptAnswer(std::string("P71"));
    ui.PushPromptAnswer(std::nullopt);
    // Values are matched to fields by name. "Unknown" matches no field and is ignored, and a field
    // that the script leaves out keeps its value.
    ui.PushSheetAnswer({{"Port", "/dev/ttyUSB0"}, {"Unknown", "x"}});
    ui.PushSheetAnswer({{"Port", "COM9"}}, false);

    EXPECT_EQ(ui.MessageBox("Continue?", MB_YESNO, "Ostrel"), IDYES);
    EXPECT_EQ(ui.MessageBox("Again?", MB_YESNO, ""), IDNO);  // script ran out: safe default
    EXPECT_EQ(ui.Prompt("Pump type?", "P50"), "P71");
    EXPECT_EQ(ui.Prompt("Heads?", "1"), std::nullopt);
    // The call before got the scripted nullopt, while this one finds the queue empty; both come
    // out as declined.
    EXPECT_EQ(ui.Prompt("More?", "1"), std::nullopt);

    auto pages = SamplePages();
    EXPECT_TRUE(ui.PropertySheet("Configuration", pages));
    EXPECT_EQ(pages[0].fields[0].value, "/dev/ttyUSB0");
    EXPECT_EQ(pages[0].fields[1].value, "None");
    EXPECT_FALSE(ui.PropertySheet("Configuration", pages));  // scripted cancel
    // The cancelled sheet had COM9 scripted, which must not reach the pages, so the value from the
    // first sheet stands.
    EXPECT_EQ(pages[0].fields[0].value, "/dev/ttyUSB0");
    EXPECT_FALSE(ui.PropertySheet("Configuration", pages));  // script ran out
    ui.Progress("Homing", 50, "arm");

    auto log = ui.Log();
    // Calls are logged even when the script had no answer left: 2 boxes, 3 prompts, 3 sheets and 1
    // progress give 9 entries, with the prompts starting at index 2 and the sheets at 5.
    ASSERT_EQ(log.size(), 9u);
    EXPECT_EQ(log[0].kind, "box");
    EXPECT_EQ(log[0].text, "Continue?");
    EXPECT_EQ(log[0].style, MB_YESNO);
    EXPECT_EQ(log[0].caption, "Ostrel");
    EXPECT_EQ(log[2].kind, "prompt");
    EXPECT_EQ(log[2].text, "Pump type?");
    EXPECT_EQ(log[5].kind, "sheet");
    EXPECT_EQ(log[5].text, "Configuration");
    EXPECT_EQ(log[8].kind, "progress");
    EXPECT_EQ(log[8].text, "Homing: arm");
    EXPECT_EQ(log[8].percent, 50);
    ui.ClearLog();
    EXPECT_TRUE(ui.Log().empty());
}

struct TerminalBoxCase {
    unsigned style;
    // Everything the user will ever type; reading past it is the end of input, which differs from
    // an empty line.
    std::string input;
    int answer;
};

TEST(TerminalUserInterface, MessageBoxReadsTheAnswerAndFallsBackToTheSafeDefault) {
    const TerminalBoxCase cases[] = {
        {MB_YESNO, "y\n", IDYES},
        {MB_YESNO, "Yes\n", IDYES},
        {MB_YESNO, "n\n", IDNO},
        {MB_YESNO, "\n", IDNO},
        {MB_YESNO, "maybe\ny\n", IDYES},  // asked again
        {MB_YESNO, "", IDNO},             // end of input
        {MB_OKCANCEL, "c\n", IDCANCEL},
        {MB_OKCANCEL, "\n", IDOK},
        {MB_YESNOCANCEL, "\n", IDCANCEL},
        {MB_RETRYCANCEL, "r\n", IDRETRY},
        {MB_OK, "", IDOK},
    };
    for (const auto& c : cases) {
        // New streams for each case, so that neither unread text nor an end-of-input state carries
        // over to the next one.
        std::istringstream in(c.input);
        std::ostringstream out;
        TerminalUserInterface ui(in, out);
        EXPECT_EQ(ui.MessageBox("Question", c.style, "Caption"), c.answer)
            << c.style << " '" << c.input << "'";
        EXPECT_NE(out.str().find("[Caption] Question"), std::string::npos);
    }
}

TEST(TerminalUserInterface, PropertySheetEditsOnlyWhenSaved) {
    {
        // Read in order: COM2 for Port, Mark refused for Parity, Odd accepted, and y to save.
        std::istringstream in("COM2\nMark\nOdd\ny\n");  // "Mark" is not a choice: asked again
        std::ostringstream out;
        TerminalUserInterface ui(in, out);
        auto pages = SamplePages();
        EXPECT_TRUE(ui.PropertySheet("Comms", pages));
        EXPECT_EQ(pages[0].fields[0].value, "COM2");
        EXPECT_EQ(pages[0].fields[1].value, "Odd");
        EXPECT_NE(out.str().find("not one of the choices"), std::string::npos);
    }
    // The sheet is cancelled by answering n, by input ending at the save question, and by input
    // ending at the second field. COM2 was typed in each case, so the edits must be held back
    // until they are saved.
    const char* cancelled[] = {"COM2\nOdd\nn\n", "COM2\nOdd\n", "COM2\n"};
    for (const char* input : cancelled) {
        std::istringstream in(input);
        std::ostringstream out;
        TerminalUserInterface ui(in, out);
        auto pages = SamplePages();
        EXPECT_FALSE(ui.PropertySheet("Comms", pages)) << input;
        EXPECT_EQ(pages[0].fields[0].value, "COM1") << input;  // left as it was
        EXPECT_EQ(pages[0].fields[1].value, "None") << input;
    }
}

TEST(TerminalUserInterface, PromptTakesTheDefaultOnEnterAndDeclinesAtEndOfInput) {
    // Two lines for three prompts: the empty line takes the default P50, the next gives P71, and
    // the third prompt meets the end of input and is declined instead of taking the default.
    std::istringstream in("\nP71\n");
    std::ostringstream out;
    TerminalUserInterface ui(in, out);
    EXPECT_EQ(ui.Prompt("Pump type?", "P50"), "P50");
    EXPECT_EQ(ui.Prompt("Pump type?", "P50"), "P71");
    EXPECT_EQ(ui.Prompt("Pump type?", "P50"), std::nullopt);
}

}  // namespace
}  // namespace ostrel::platform

namespace ostrel::platform {
namespace {

// Once the input has ended (or a read was interrupted), later sheets and prompts are not shown:
// nothing is printed that nobody can answer.
TEST(TerminalUserInterface, NothingMoreIsShownOnceTheInputHasEnded) {
    std::istringstream in("");
    std::ostringstream out;
    TerminalUserInterface ui(in, out);
    auto pages = SamplePages();
    EXPECT_FALSE(ui.PropertySheet("Pumps", pages));
    // The first sheet is still shown, because the end of the input is only discovered by trying to
    // read.
    EXPECT_NE(out.str().find("== Pumps =="), std::string::npos);
    // Empties the captured output, so the final check sees only what the later calls print.
    out.str("");
    EXPECT_FALSE(ui.PropertySheet("Communications", pages));
    EXPECT_EQ(ui.Prompt("Pump type?", "P50"), std::nullopt);
    EXPECT_EQ(out.str(), "");
}

TEST(TerminalUserInterface, AQuestionOnStandardInputGivesUpOnceAnInterruptIsNoted) {
    // The interrupt is noted before the question is asked, as when Ctrl-C lands while the
    // question is still being printed; standard input stays open and silent. Run in a child so
    // that a question that waits anyway is ended by the test instead of hanging it.
    int silent[2];
    // The write end stays open and unused, so a read would block and not report the end of input.
    ASSERT_EQ(::pipe(silent), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(silent[0], STDIN_FILENO);
        // Noted after the fork, so the interrupt is recorded in the child and not in the memory of
        // the test process.
        NoteInterruptForQuestions();
        std::ostringstream out;
        // Uses std::cin because the case concerns real standard input, which now reads from the
        // silent pipe.
        TerminalUserInterface ui(std::cin, out);
        const bool declined = !ui.Prompt("Pump A unit ID", "1").has_value();
        std::vector<UiPage> pages{{"Pumps", {{"a", "Model", "P71", {}}}}};
        const bool cancelled = !ui.PropertySheet("Pump configuration", pages);
        ::_exit(declined && cancelled ? 0 : 1);
    }
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child is still running, so WaitFor can poll for up
    // to 10 seconds without blocking.
    const bool ended = ostrel::test::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                                             std::chrono::seconds(10));
    // A child that is still waiting is killed, then collected with a blocking waitpid so that it
    // does not remain as a zombie.
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(silent[0]);
    ::close(silent[1]);
    // Checked only after the pipe is closed, since a failed ASSERT returns from the test at once.
    ASSERT_TRUE(ended) << "the question waited for input after the interrupt";
    // Exit code 0 means that the prompt was declined and the sheet cancelled. A child ended by a
    // signal fails too, as WIFEXITED is then false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace ostrel::platform
