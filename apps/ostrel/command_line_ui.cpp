/*
 * Adds the no-input flags to the command tree, decides once whether this run may ask the user, and
 * supplies the provider that prints questions instead of asking them. AddNoInputFlags needs the
 * subcommands to exist and must run before parsing; InstallCommandLineUserInterface must run after
 * parsing, since it reads the flags. Its decision stays in g_canAsk for CanAskTheUser.
 * PrintingUserInterface passes each call on to m_traced and, except for progress, writes one line
 * under a lock.
 */
#include "command_line_ui.h"

#include <unistd.h>

#include <atomic>
#include <iostream>
#include <string>

namespace ostrel::app {
namespace {

// The commands that drive instruments, and so can meet a box (a bus fault, a first-use question).
constexpr const char* kCommandsWithBoxes[] = {"pump", "autosampler", "uv", "bus", "run", "diag", "demo"};

constexpr const char* kNoInputHelp =
    "never wait for an answer: message boxes take their safe default (OK, No, Cancel) and are printed";

// Stays false until InstallCommandLineUserInterface runs, so a caller that asks too early is told
// that nobody can answer.
std::atomic<bool> g_canAsk{false};

// A newline becomes one blank unless a blank is already there, and blanks at both ends are cut:
// "Bus fault\r\n\r\nRetry?\n" becomes "Bus fault Retry?".
std::string OneLine(const std::string& text) {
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
    while (!out.empty() && out.front() == ' ') out.erase(out.begin());
    return out;
}

void AddFlagBelow(CLI::App& command) {
    command.add_flag(kNoInputFlag)->description(kNoInputHelp);
    // The filter that accepts everything lists every subcommand; without one CLI11 gives only
    // those that were parsed, and nothing has been parsed yet.
    for (CLI::App* sub : command.get_subcommands([](CLI::App*) { return true; })) AddFlagBelow(*sub);
}

bool GivenBelow(const CLI::App& command) {
    // --yes is a second name of the same option, so this lookup finds both.
    const CLI::Option* flag = command.get_option_no_throw("--no-input");
    if (flag && flag->count() > 0) return true;
    for (const CLI::App* sub : command.get_subcommands())
        if (GivenBelow(*sub)) return true;
    return false;
}

}  // namespace

void AddNoInputFlags(CLI::App& root) {
    root.add_flag(kNoInputFlag)->description(kNoInputHelp);
    for (const char* name : kCommandsWithBoxes) {
        CLI::App* command = root.get_subcommand_ptr(name).get();
        if (command) AddFlagBelow(*command);
    }
}

bool NoInputGiven(const CLI::App& root) {
    return GivenBelow(root);
}

void InstallCommandLineUserInterface(const CLI::App& root) {
    const bool canAsk = ::isatty(STDIN_FILENO) && !NoInputGiven(root);
    g_canAsk = canAsk;
    if (canAsk) {
        platform::SetUserInterface(std::make_shared<platform::TerminalUserInterface>());
        return;
    }
    // Printed as every message of the command is: "ostrel pump run: ...".
    std::string prefix = "ostrel";
    // Follows the first parsed subcommand at each level down to the last one.
    for (const CLI::App* at = &root; !at->get_subcommands().empty();) {
        at = at->get_subcommands().front();
        prefix += " " + at->get_name();
    }
    platform::SetUserInterface(std::make_shared<PrintingUserInterface>(std::cerr, prefix + ": "));
}

bool CanAskTheUser() {
    return g_canAsk.load();
}

PrintingUserInterface::PrintingUserInterface(std::ostream& out, std::string prefix)
    : m_out(out), m_prefix(std::move(prefix)) {}

int PrintingUserInterface::MessageBox(const std::string& text, unsigned style, const std::string& caption) {
    // The answer is settled before the lock is taken; the mutex only keeps lines from two threads
    // apart.
    const int answer = m_traced.MessageBox(text, style, caption);
    std::lock_guard lock(m_mutex);
    m_out << m_prefix << OneLine(text) << " [" << platform::AnswerName(answer) << "]" << std::endl;
    return answer;
}

bool PrintingUserInterface::PropertySheet(const std::string& title, std::vector<platform::UiPage>& pages) {
    m_traced.PropertySheet(title, pages);
    std::lock_guard lock(m_mutex);
    m_out << m_prefix << "\"" << OneLine(title)
          << "\" not shown (nobody to ask): its settings stay as they are (ostrel configure sets them)"
          << std::endl;
    return false;
}

std::optional<std::string> PrintingUserInterface::Prompt(const std::string& question,
                                                         const std::string& defaultAnswer) {
    m_traced.Prompt(question, defaultAnswer);
    std::lock_guard lock(m_mutex);
    m_out << m_prefix << OneLine(question) << " [not asked: nobody to ask]" << std::endl;
    return std::nullopt;
}

void PrintingUserInterface::Progress(const std::string& title, int percent, const std::string& text) {
    m_traced.Progress(title, percent, text);
}

}  // namespace ostrel::app
