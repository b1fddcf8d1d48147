#pragma once
// Message boxes, property sheets, prompts and progress displays go through one provider that the
// host installs. The library's default is non-interactive: each box is traced and answered with
// its safe default (OK; No for yes/no questions; property sheets cancelled). ostrel installs the
// terminal provider when stdin is a terminal; tests install a scripted one.
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::platform {

// Message box styles and answers, with their Windows values.
constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_OKCANCEL = 0x01;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x02;
constexpr unsigned MB_YESNOCANCEL = 0x03;
constexpr unsigned MB_YESNO = 0x04;
constexpr unsigned MB_RETRYCANCEL = 0x05;
constexpr unsigned MB_ICONSTOP = 0x10;  // 16
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONEXCLAMATION = 0x30;  // 48, warning
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// One editable field of a property page or dialog.
struct UiField {
    std::string key;                   // stable identifier (registry value name, for instance)
    std::string label;                 // what the user sees
    std::string value;                 // in: current value; out: edited value
    std::vector<std::string> choices;  // when not empty, value must be one of them
};

struct UiPage {
    std::string title;
    std::vector<UiField> fields;
};

class UserInterface {
  public:
    virtual ~UserInterface() = default;
    // Returns the button pressed (IDOK, IDCANCEL, IDYES, IDNO).
    virtual int MessageBox(const std::string& text, unsigned style, const std::string& caption) = 0;
    // A modal property sheet or dialog; true on OK (fields edited in place), false on cancel.
    virtual bool PropertySheet(const std::string& title, std::vector<UiPage>& pages) = 0;
    // One question with a text answer; nullopt when the user declines.
    virtual std::optional<std::string> Prompt(const std::string& question,
                                              const std::string& defaultAnswer) = 0;
    // A progress display: percent 0..100 with a line of text; percent < 0 closes it.
    virtual void Progress(const std::string& title, int percent, const std::string& text) = 0;
};

// The answer given when nobody can be asked: OK for a plain box, No for yes/no, Cancel where
// the box offers it beside yes/no or retry, Abort for abort/retry/ignore.
int SafeDefaultAnswer(unsigned style);

// For the signal handlers of commands that end on Ctrl-C (async-signal-safe). A terminal question
// on standard input that is being asked, or is about to be, gives up as if its input had ended:
// a signal that lands while the question is still being printed would otherwise be spent before
// the read starts, and the read would wait for a line nobody is going to type.
void NoteInterruptForQuestions() noexcept;
// "OK", "Cancel", "Yes", "No", ... for a button number.
const char* AnswerName(int button);

// Safe defaults, every call traced.
class NonInteractiveUserInterface : public UserInterface {
  public:
    int MessageBox(const std::string& text, unsigned style, const std::string& caption) override;
    bool PropertySheet(const std::string& title, std::vector<UiPage>& pages) override;
    std::optional<std::string> Prompt(const std::string& question, const std::string& defaultAnswer) override;
    void Progress(const std::string& title, int percent, const std::string& text) override;
};

// Asks on a terminal (stdin/stderr); one question at a time. End of input answers like the
// non-interactive provider (a property sheet is cancelled and left unchanged); once the input has
// ended or a read was interrupted (Ctrl-C), later sheets and prompts are not shown at all.
class TerminalUserInterface : public UserInterface {
  public:
    TerminalUserInterface() : TerminalUserInterface(std::cin, std::cerr) {}
    TerminalUserInterface(std::istream& in, std::ostream& out) : m_in(in), m_out(out) {}

    int MessageBox(const std::string& text, unsigned style, const std::string& caption) override;
    bool PropertySheet(const std::string& title, std::vector<UiPage>& pages) override;
    std::optional<std::string> Prompt(const std::string& question, const std::string& defaultAnswer) override;
    void Progress(const std::string& title, int percent, const std::string& text) override;

  private:
    bool ReadLine(std::string& line);

    std::istream& m_in;
    std::ostream& m_out;
    std::mutex m_mutex;
};

// Answers from a script and records everything asked (for tests). When the script runs out it
// answers like the non-interactive provider.
class ScriptedUserInterface : public UserInterface {
  public:
    struct Asked {
        std::string kind;  // "box", "sheet", "prompt", "progress"
        std::string text;  // box text, sheet title, question, progress title + ": " + text
        unsigned style = 0;
        int percent = 0;
        std::string caption;  // box caption
    };
    // Answers are consumed in order by the call kind they belong to.
    void PushBoxAnswer(int button);
    // Field values to apply (by key) and whether the sheet is accepted.
    void PushSheetAnswer(std::vector<std::pair<std::string, std::string>> values, bool ok = true);
    void PushPromptAnswer(std::optional<std::string> answer);

    std::vector<Asked> Log() const;
    void ClearLog();

    int MessageBox(const std::string& text, unsigned style, const std::string& caption) override;
    bool PropertySheet(const std::string& title, std::vector<UiPage>& pages) override;
    std::optional<std::string> Prompt(const std::string& question, const std::string& defaultAnswer) override;
    void Progress(const std::string& title, int percent, const std::string& text) override;

  private:
    mutable std::mutex m_mutex;
    std::deque<int> m_boxes;
    std::deque<std::pair<std::vector<std::pair<std::string, std::string>>, bool>> m_sheets;
    std::deque<std::optional<std::string>> m_prompts;
    std::vector<Asked> m_log;
};

// The installed provider (never null; non-interactive until the host installs another). Held by
// shared pointer so that a provider replaced meanwhile stays alive for the call in progress.
std::shared_ptr<UserInterface> GetUserInterface();
// Installs a provider; returns the previous one. nullptr restores the non-interactive default.
std::shared_ptr<UserInterface> SetUserInterface(std::shared_ptr<UserInterface> ui);

}  // namespace ostrel::platform

namespace ostrel {
using platform::GetUserInterface;
using platform::SetUserInterface;
using platform::UserInterface;
}  // namespace ostrel
