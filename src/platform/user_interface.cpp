/*
 * Puts boxes, settings sheets, prompts and progress to whichever user interface is installed, a
 * process-wide shared pointer that starts out as the non-interactive one. That one answers at once
 * and traces what it would have asked; the terminal one asks on its streams, and the scripted one
 * logs each call and takes its answers from queues filled beforehand. SafeDefaultAnswer ties them
 * together: it supplies the box answer whenever nobody gives one. Each terminal or scripted object
 * has a mutex that its calls hold from start to end.
 */
#include "platform/user_interface.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iostream>
#include <string>

#include "platform/trace_sink.h"

namespace ostrel::platform {
namespace {

// The low four bits choose the set of buttons; higher bits are ignored, so 0x24 is handled as
// 0x04.
unsigned Buttons(unsigned style) {
    return style & 0x0F;
}

// Box texts often hold line breaks; a trace line must stay one line.
std::string OneLine(const std::string& text) {
    // A run of breaks becomes one space: "a\r\n\r\nb" gives "a b". Leading breaks vanish, and
    // trailing spaces are cut.
    std::string out;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// c must be a lower-case letter, as the arithmetic derives its capital from it. Only the first
// character counts: "Yes", "y" and "yellow" all match 'y'.
bool StartsWithNoCase(const std::string& a, char c) {
    return !a.empty() && (a[0] == c || a[0] == static_cast<char>(c - 'a' + 'A'));
}

// Lock-free because a signal handler may interrupt a thread at any point, where waiting for a lock
// could hang.
std::atomic<bool> g_questionsInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from signal handlers");

std::mutex g_uiMutex;
// Built on first use, so it is ready even for a call made during static initialisation. It returns
// a reference to the shared slot, so callers must hold g_uiMutex.
std::shared_ptr<UserInterface>& Installed() {
    static std::shared_ptr<UserInterface> ui = std::make_shared<NonInteractiveUserInterface>();
    return ui;
}

}  // namespace

// Only stores the flag; a ReadLine waiting on standard input notices it within about 50 ms.
void NoteInterruptForQuestions() noexcept {
    g_questionsInterrupted = true;
}

// Picks the answer that declines: No, Cancel or Abort. Button sets not listed give OK.
int SafeDefaultAnswer(unsigned style) {
    switch (Buttons(style)) {
        case MB_YESNO:
            return IDNO;
        case MB_YESNOCANCEL:
        case MB_RETRYCANCEL:
            return IDCANCEL;
        case MB_ABORTRETRYIGNORE:
            return IDABORT;
        default:
            return IDOK;
    }
}

const char* AnswerName(int button) {
    switch (button) {
        case IDOK:
            return "OK";
        case IDCANCEL:
            return "Cancel";
        case IDABORT:
            return "Abort";
        case IDRETRY:
            return "Retry";
        case IDIGNORE:
            return "Ignore";
        case IDYES:
            return "Yes";
        case IDNO:
            return "No";
        default:
            return "?";
    }
}

// ---- non-interactive ----

int NonInteractiveUserInterface::MessageBox(const std::string& text, unsigned style,
                                            const std::string& caption) {
    int answer = SafeDefaultAnswer(style);
    PlatformTrace("Info : message box" + (caption.empty() ? std::string() : " (" + caption + ")") + ": " +
                  OneLine(text) + " -> " + AnswerName(answer));
    return answer;
}

bool NonInteractiveUserInterface::PropertySheet(const std::string& title, std::vector<UiPage>&) {
    PlatformTrace("Info : property sheet " + OneLine(title) + " not shown (no terminal): cancelled");
    return false;
}

std::optional<std::string> NonInteractiveUserInterface::Prompt(const std::string& question,
                                                               const std::string&) {
    PlatformTrace("Info : prompt " + OneLine(question) + " not shown (no terminal): declined");
    return std::nullopt;
}

void NonInteractiveUserInterface::Progress(const std::string& title, int percent, const std::string& text) {
    // A negative percent marks the end of a progress display and has no figure to trace.
    if (percent < 0) return;
    PlatformTrace("Info : " + OneLine(title) + " " + std::to_string(percent) + "% " + OneLine(text));
}

// ---- terminal ----

bool TerminalUserInterface::ReadLine(std::string& line) {
    line.clear();
    // Only std::cin is known to be backed by STDIN_FILENO; for another stream, polling that
    // descriptor would say nothing about its input.
    if (&m_in == &std::cin) {
        // Waits for the line in short slices so that an interrupt noted before the read began
        // still ends the question. A terminal hands over whole lines, so once it is readable the
        // read below does not wait (a Ctrl-C during it interrupts it as before).
        while (true) {
            if (g_questionsInterrupted.load()) {
                // Leaves the stream failed, so later sheets and prompts return before printing
                // anything.
                m_in.setstate(std::ios::failbit);
                return false;
            }
            pollfd in{STDIN_FILENO, POLLIN, 0};
            const int n = ::poll(&in, 1, 50);
            // A time-out (0) or EINTR goes round again to look at the flag.
            if (n > 0 || (n < 0 && errno != EINTR)) break;  // readable, ended or failed: the read tells
        }
    }
    return static_cast<bool>(std::getline(m_in, line));
}

int TerminalUserInterface::MessageBox(const std::string& text, unsigned style, const std::string& caption) {
    // Held through the whole dialogue, so that progress from another thread waits instead of
    // breaking into the question.
    std::lock_guard lock(m_mutex);
    m_out << "\n[" << (caption.empty() ? "ostrel" : caption) << "] " << text << "\n";
    const int fallback = SafeDefaultAnswer(style);
    std::string a;
    switch (Buttons(style)) {
        case MB_YESNO:
        case MB_YESNOCANCEL: {
            const bool cancel = Buttons(style) == MB_YESNOCANCEL;
            // An unknown answer asks again, as does "c" on a plain yes/no box. An empty line or
            // failed read leaves with the fallback, so ended input cannot loop for ever.
            while (true) {
                m_out << (cancel ? "(y/n/c) [c]: " : "(y/n) [n]: ") << std::flush;
                if (!ReadLine(a) || a.empty()) return fallback;
                if (StartsWithNoCase(a, 'y')) return IDYES;
                if (StartsWithNoCase(a, 'n')) return IDNO;
                if (cancel && StartsWithNoCase(a, 'c')) return IDCANCEL;
            }
        }
        case MB_OKCANCEL:
            m_out << "(o = OK, c = cancel) [o]: " << std::flush;
            if (!ReadLine(a)) return fallback;
            // Asked once only: everything but a leading c, an empty line included, means OK.
            return StartsWithNoCase(a, 'c') ? IDCANCEL : IDOK;
        case MB_RETRYCANCEL:
            m_out << "(r = retry, c = cancel) [c]: " << std::flush;
            if (!ReadLine(a)) return fallback;
            return StartsWithNoCase(a, 'r') ? IDRETRY : IDCANCEL;
        case MB_ABORTRETRYIGNORE:
            m_out << "(a = abort, r = retry, i = ignore) [a]: " << std::flush;
            if (!ReadLine(a)) return fallback;
            if (StartsWithNoCase(a, 'r')) return IDRETRY;
            if (StartsWithNoCase(a, 'i')) return IDIGNORE;
            return IDABORT;
        default:
            m_out << "Press Enter to continue." << std::flush;
            // The result is not needed, since Enter and ended input both give OK.
            ReadLine(a);
            return IDOK;
    }
}

bool TerminalUserInterface::PropertySheet(const std::string& title, std::vector<UiPage>& pages) {
    std::lock_guard lock(m_mutex);
    // Input that has ended (or was interrupted by Ctrl-C) answers nothing more: not shown.
    if (!m_in.good()) return false;
    // Edited on a copy: a sheet that is cancelled (or whose input ends) changes nothing.
    std::vector<UiPage> edited = pages;
    m_out << "\n== " << title << " ==\n(Enter keeps the value in brackets)\n";
    std::string a;
    for (auto& page : edited) {
        m_out << "-- " << page.title << " --\n";
        for (auto& f : page.fields) {
            // Repeats one field until it gets an acceptable value or an empty line, which leaves
            // f.value as it was.
            while (true) {
                m_out << f.label;
                if (!f.choices.empty()) {
                    m_out << " {";
                    for (size_t i = 0; i < f.choices.size(); ++i) m_out << (i ? "|" : "") << f.choices[i];
                    m_out << "}";
                }
                m_out << " [" << f.value << "]: " << std::flush;
                if (!ReadLine(a)) return false;
                if (a.empty()) break;
                // Without choices any text is accepted; otherwise it must equal one exactly, so
                // "even" is refused where the choice is "Even".
                bool ok = f.choices.empty();
                for (auto& c : f.choices) ok = ok || c == a;
                if (ok) {
                    f.value = a;
                    break;
                }
                m_out << "  not one of the choices\n";
            }
        }
    }
    m_out << "Save these settings? (y/n) [y]: " << std::flush;
    if (!ReadLine(a)) return false;
    // Enter alone saves, following the [y] shown; any other answer not starting with y discards
    // the edits.
    if (!a.empty() && !StartsWithNoCase(a, 'y')) return false;
    pages = std::move(edited);
    return true;
}

std::optional<std::string> TerminalUserInterface::Prompt(const std::string& question,
                                                         const std::string& defaultAnswer) {
    std::lock_guard lock(m_mutex);
    if (!m_in.good()) return std::nullopt;
    m_out << question << " [" << defaultAnswer << "]: " << std::flush;
    std::string a;
    if (!ReadLine(a)) return std::nullopt;
    // An empty line accepts the default, whereas nullopt means that no answer came at all.
    return a.empty() ? defaultAnswer : a;
}

void TerminalUserInterface::Progress(const std::string& title, int percent, const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (percent < 0) {
        m_out << "\n" << std::flush;
        return;
    }
    // The carriage return rewrites the same terminal line, and "\033[K" erases what a longer
    // earlier text left behind. The line stays open until a negative percent ends it.
    m_out << "\r" << title << ": " << percent << "% " << text << "\033[K" << std::flush;
}

// ---- scripted ----

void ScriptedUserInterface::PushBoxAnswer(int button) {
    std::lock_guard lock(m_mutex);
    m_boxes.push_back(button);
}
void ScriptedUserInterface::PushSheetAnswer(std::vector<std::pair<std::string, std::string>> values,
                                            bool ok) {
    std::lock_guard lock(m_mutex);
    m_sheets.emplace_back(std::move(values), ok);
}
void ScriptedUserInterface::PushPromptAnswer(std::optional<std::string> answer) {
    std::lock_guard lock(m_mutex);
    m_prompts.push_back(std::move(answer));
}
std::vector<ScriptedUserInterface::Asked> ScriptedUserInterface::Log() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}
void ScriptedUserInterface::ClearLog() {
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

int ScriptedUserInterface::MessageBox(const std::string& text, unsigned style, const std::string& caption) {
    std::lock_guard lock(m_mutex);
    // Logged before the queue is looked at, so a box without a prepared answer is recorded too.
    m_log.push_back({"box", text, style, 0, caption});
    if (m_boxes.empty()) return SafeDefaultAnswer(style);
    int a = m_boxes.front();
    m_boxes.pop_front();
    return a;
}

bool ScriptedUserInterface::PropertySheet(const std::string& title, std::vector<UiPage>& pages) {
    std::lock_guard lock(m_mutex);
    m_log.push_back({"sheet", title, 0, 0, {}});
    if (m_sheets.empty()) return false;
    // Moved out before pop_front destroys the element.
    auto [values, ok] = std::move(m_sheets.front());
    m_sheets.pop_front();
    if (!ok) return false;
    // A value goes to every field with its key, on whichever page. Unknown keys are ignored, a
    // later pair with the same key wins, and choices are not checked.
    for (auto& [key, value] : values)
        for (auto& page : pages)
            for (auto& f : page.fields)
                if (f.key == key) f.value = value;
    return true;
}

std::optional<std::string> ScriptedUserInterface::Prompt(const std::string& question, const std::string&) {
    std::lock_guard lock(m_mutex);
    m_log.push_back({"prompt", question, 0, 0, {}});
    // An empty queue gives the same result as a queued nullopt: declined.
    if (m_prompts.empty()) return std::nullopt;
    auto a = std::move(m_prompts.front());
    m_prompts.pop_front();
    return a;
}

void ScriptedUserInterface::Progress(const std::string& title, int percent, const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_log.push_back({"progress", title + ": " + text, 0, percent, {}});
}

std::shared_ptr<UserInterface> GetUserInterface() {
    std::lock_guard lock(g_uiMutex);
    // The caller gets its own shared pointer, so the interface stays alive during its use even if
    // another thread installs a new one.
    return Installed();
}

std::shared_ptr<UserInterface> SetUserInterface(std::shared_ptr<UserInterface> ui) {
    std::lock_guard lock(g_uiMutex);
    // Kept and returned so that the caller can put the previous interface back. A null ui installs
    // a fresh non-interactive one, so the slot is never empty.
    auto old = Installed();
    Installed() = ui ? std::move(ui) : std::make_shared<NonInteractiveUserInterface>();
    return old;
}

}  // namespace ostrel::platform
