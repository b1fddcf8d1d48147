#include "platform/user_interface.h"

#include <iostream>
#include <string>

#include "platform/trace_sink.h"

namespace ostrel::platform {
namespace {

bool IsYesNo(unsigned style) { return (style & 0x0F) == MB_YESNO; }
int SafeDefault(unsigned style) {
    if (IsYesNo(style)) return IDNO;
    return IDOK;
}

std::mutex g_uiMutex;
std::shared_ptr<UserInterface>& Installed() {
    static std::shared_ptr<UserInterface> ui = std::make_shared<NonInteractiveUserInterface>();
    return ui;
}

std::string ReadLine() {
    std::string line;
    if (!std::getline(std::cin, line)) return {};
    return line;
}

}  // namespace

// ---- non-interactive ----

int NonInteractiveUserInterface::MessageBox(const std::string& text, unsigned style,
                                            const std::string& caption) {
    int answer = SafeDefault(style);
    PlatformTrace("Info : message box" + (caption.empty() ? std::string() : " (" + caption + ")") +
                  ": " + text + " -> " + (answer == IDNO ? "No" : "OK"));
    return answer;
}

bool NonInteractiveUserInterface::PropertySheet(const std::string& title, std::vector<UiPage>&) {
    PlatformTrace("Info : property sheet " + title + " not shown (no terminal): cancelled");
    return false;
}

std::optional<std::string> NonInteractiveUserInterface::Prompt(const std::string& question,
                                                               const std::string&) {
    PlatformTrace("Info : prompt " + question + " not shown (no terminal): declined");
    return std::nullopt;
}

void NonInteractiveUserInterface::Progress(const std::string& title, int percent,
                                           const std::string& text) {
    if (percent < 0) return;
    PlatformTrace("Info : " + title + " " + std::to_string(percent) + "% " + text);
}

// ---- terminal ----

int TerminalUserInterface::MessageBox(const std::string& text, unsigned style,
                                      const std::string& caption) {
    std::cerr << "\n[" << (caption.empty() ? "ostrel" : caption) << "] " << text << "\n";
    if (IsYesNo(style)) {
        while (true) {
            std::cerr << "(y/n) [n]: " << std::flush;
            std::string a = ReadLine();
            if (a.empty() || a[0] == 'n' || a[0] == 'N') return IDNO;
            if (a[0] == 'y' || a[0] == 'Y') return IDYES;
        }
    }
    if ((style & 0x0F) == MB_OKCANCEL) {
        std::cerr << "(o = OK, c = cancel) [o]: " << std::flush;
        std::string a = ReadLine();
        return (!a.empty() && (a[0] == 'c' || a[0] == 'C')) ? IDCANCEL : IDOK;
    }
    std::cerr << "Press Enter to continue." << std::flush;
    ReadLine();
    return IDOK;
}

bool TerminalUserInterface::PropertySheet(const std::string& title, std::vector<UiPage>& pages) {
    std::cerr << "\n== " << title << " ==\n(Enter keeps the value in brackets)\n";
    for (auto& page : pages) {
        std::cerr << "-- " << page.title << " --\n";
        for (auto& f : page.fields) {
            while (true) {
                std::cerr << f.label;
                if (!f.choices.empty()) {
                    std::cerr << " {";
                    for (size_t i = 0; i < f.choices.size(); ++i)
                        std::cerr << (i ? "|" : "") << f.choices[i];
                    std::cerr << "}";
                }
                std::cerr << " [" << f.value << "]: " << std::flush;
                if (!std::cin) return false;
                std::string a = ReadLine();
                if (a.empty()) break;
                if (f.choices.empty()) {
                    f.value = a;
                    break;
                }
                bool ok = false;
                for (auto& c : f.choices) ok = ok || c == a;
                if (ok) {
                    f.value = a;
                    break;
                }
                std::cerr << "  not one of the choices\n";
            }
        }
    }
    std::cerr << "Save these settings? (y/n) [y]: " << std::flush;
    std::string a = ReadLine();
    return a.empty() || a[0] == 'y' || a[0] == 'Y';
}

std::optional<std::string> TerminalUserInterface::Prompt(const std::string& question,
                                                         const std::string& defaultAnswer) {
    std::cerr << question << " [" << defaultAnswer << "]: " << std::flush;
    if (!std::cin) return std::nullopt;
    std::string a = ReadLine();
    if (!std::cin) return std::nullopt;
    return a.empty() ? defaultAnswer : a;
}

void TerminalUserInterface::Progress(const std::string& title, int percent, const std::string& text) {
    if (percent < 0) {
        std::cerr << "\n";
        return;
    }
    std::cerr << "\r" << title << ": " << percent << "% " << text << "\033[K" << std::flush;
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

int ScriptedUserInterface::MessageBox(const std::string& text, unsigned style, const std::string&) {
    std::lock_guard lock(m_mutex);
    m_log.push_back({"box", text, style, 0});
    if (m_boxes.empty()) return SafeDefault(style);
    int a = m_boxes.front();
    m_boxes.pop_front();
    return a;
}

bool ScriptedUserInterface::PropertySheet(const std::string& title, std::vector<UiPage>& pages) {
    std::lock_guard lock(m_mutex);
    m_log.push_back({"sheet", title, 0, 0});
    if (m_sheets.empty()) return false;
    auto [values, ok] = m_sheets.front();
    m_sheets.pop_front();
    if (!ok) return false;
    for (auto& [key, value] : values)
        for (auto& page : pages)
            for (auto& f : page.fields)
                if (f.key == key) f.value = value;
    return true;
}

std::optional<std::string> ScriptedUserInterface::Prompt(const std::string& question,
                                                         const std::string&) {
    std::lock_guard lock(m_mutex);
    m_log.push_back({"prompt", question, 0, 0});
    if (m_prompts.empty()) return std::nullopt;
    auto a = m_prompts.front();
    m_prompts.pop_front();
    return a;
}

void ScriptedUserInterface::Progress(const std::string& title, int percent, const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_log.push_back({"progress", title + ": " + text, 0, percent});
}

std::shared_ptr<UserInterface> GetUserInterface() {
    std::lock_guard lock(g_uiMutex);
    return Installed();
}

std::shared_ptr<UserInterface> SetUserInterface(std::shared_ptr<UserInterface> ui) {
    std::lock_guard lock(g_uiMutex);
    auto old = Installed();
    Installed() = ui ? std::move(ui) : std::make_shared<NonInteractiveUserInterface>();
    return old;
}

}  // namespace ostrel::platform
