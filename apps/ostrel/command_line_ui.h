#pragma once
// Who answers the message boxes, property sheets and prompts of one ostrel run, decided in one
// place: the terminal when standard input is one and the command was not given --no-input (or
// --yes); otherwise every box takes its safe default (OK; No to a yes/no question; Cancel where
// offered) and is printed on stderr as "ostrel COMMAND: TEXT [ANSWER]", never waited on, a sheet is left
// as it is and a prompt declined, each said on stderr.
#include <CLI/CLI.hpp>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

#include "platform/user_interface.h"

namespace ostrel::app {

// The flag's names, as one option: "--no-input,--yes".
inline constexpr const char* kNoInputFlag = "--no-input,--yes";

// Adds --no-input (also --yes) to the root and to every command that can show a box (those that
// drive instruments: pump, autosampler, uv, bus, run, diag, demo and their subcommands).
void AddNoInputFlags(CLI::App& root);

// Whether --no-input or --yes was given anywhere on the parsed command line.
bool NoInputGiven(const CLI::App& root);

// Installs the user interface for this run (after parsing, before any command runs): the
// terminal provider when stdin is a terminal and no --no-input was given, else the printing one.
void InstallCommandLineUserInterface(const CLI::App& root);

// Whether this run may wait for a person's answer (what InstallCommandLineUserInterface decided).
bool CanAskTheUser();

// Answers nothing and waits for nothing: boxes take their safe default and are printed with the
// answer, sheets are left unchanged, prompts declined, each said on out (and traced, as the
// library's default provider does).
class PrintingUserInterface : public UserInterface {
  public:
    // prefix starts every line ("ostrel pump run: ").
    PrintingUserInterface(std::ostream& out, std::string prefix);

    int MessageBox(const std::string& text, unsigned style, const std::string& caption) override;
    bool PropertySheet(const std::string& title, std::vector<platform::UiPage>& pages) override;
    std::optional<std::string> Prompt(const std::string& question, const std::string& defaultAnswer) override;
    void Progress(const std::string& title, int percent, const std::string& text) override;

  private:
    std::ostream& m_out;
    const std::string m_prefix;
    std::mutex m_mutex;  // boxes come from the bus worker as well as the host's thread
    platform::NonInteractiveUserInterface m_traced;
};

}  // namespace ostrel::app
