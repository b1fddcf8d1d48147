#pragma once
// The bus diagnostics console: a service aid that sends raw bytes, immediate commands and
// buffered commands to the TALBUS port over a private link of its own and shows what comes back.
//
// Registry switches (numbers under kCommsKey):
//   "\Debug"            non-zero enables the console
//   "\Debug window"     non-zero offers it (else the switches are read again on the next trace line)
//   "\Debug comm time"  initial value of the delay field ("Small Comms Delay", 0 to 1000; shown
//                       and kept, never used for timing)
// The switches are read at the start of every trace line while the console is closed, so it can
// only appear in a process that traces bus traffic. When they enable it, the process offers the
// console through the user-interface provider on a thread of its own: a terminal asks, a process
// without one declines at once and is never blocked.
//
// `ostrel diag` opens the same console on demand (see docs/bus.md).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/serial_comm.h"

namespace ostrel {

// The value names of the switches, appended to kCommsKey.
inline constexpr const char* kDebugValue = "\\Debug";
inline constexpr const char* kDebugWindowValue = "\\Debug window";
inline constexpr const char* kDebugCommTimeValue = "\\Debug comm time";

// ---- the write text and the read text (pure) ----

// The pause after each item written, in milliseconds of real time (it belongs to the line).
inline constexpr int kDiagItemPauseMs = 30;

// The items of a write text, each as the bytes it sends, in order. The text, followed by a comma,
// is split at commas and each item trimmed of blanks:
//   "text"  (longer than two characters, quoted at both ends): the characters between the quotes;
//   items of up to 4 characters: 0x followed by one or two hexadecimal digits (either letter case),
//   0 followed by octal digits, a character between single quotes, or decimal digits: that byte
//   (the low 8 bits of the number);
// anything else (longer unquoted items, invalid digits, empty items) is skipped.
std::vector<std::string> ParseDiagWriteItems(const std::string& text);

// How bytes read back are shown: printable characters collected between double quotes, every
// other byte as 0x%X, items separated by commas. Bytes 65, 66, 6 give "AB",0x6.
std::string FormatDiagRead(const std::string& bytes);

// ---- the private link ----

class CMySerialComm : public CSerialComm {
  public:
    // Write-immediate and write-buffered of the link, as the dialog calls them.
    virtual int WriteImmediateCommand(char command) { return WriteImmediate(command); }
    virtual int WriteBufferedCommand(const std::string& command) { return WriteBuffered(command); }
};

// ---- the dialog ----

// The console's state and actions: a read text that collects what came back, a write text, a
// delay field, and the private link. One thread uses a dialog at a time.
class CMyDialog {
  public:
    static constexpr int kMinDelay = 0;
    static constexpr int kMaxDelay = 1000;
    // At most this many bytes are taken by one Read: a unit that never stops sending cannot hold
    // the console for ever.
    static constexpr size_t kMaxReadBytes = 4096;

    // The texts of the failures.
    static const char* const kNoCommsText;      // "No Comms Present\n" (write, immediate, buffered)
    static const char* const kNoCommsReadText;  // "No comms present." (read)
    static const char* const kDelayRangeText;   // an Update outside 0 to 1000

    // Creates the private link (not yet open). The delay field starts at "\Debug comm time".
    CMyDialog();
    ~CMyDialog();  // closes and deletes the link
    CMyDialog(const CMyDialog&) = delete;
    CMyDialog& operator=(const CMyDialog&) = delete;

    // Opens the port named by "Comm Port" (or port, when given) on the private link, read-write.
    // A port that cannot be opened leaves the link unopened (the trace records the file error)
    // and the actions answer the no-comms texts; false then, with why.
    bool OnInitDialog(const std::string* port = nullptr, std::string* why = nullptr);
    bool HasComms() const;
    const std::string& PortName() const { return m_port; }

    // The buttons. Each answers the text it appended to the read text (without the "\r\n" in
    // front of it), or empty; failures are shown through Show.
    std::string OnWrite();           // the write items, each followed by the pause
    std::string OnRead();            // bytes until a read returns nothing
    std::string OnWriteImmediate();  // the first character of the write text
    std::string OnWriteBuffered();   // the whole write text
    // Exchanges the delay field: takes field as the new delay when it is a whole number from
    // 0 to 1000 (true), else shows kDelayRangeText and keeps the old one (false).
    bool OnUpdate(const std::string& field);

    std::string m_writeText;
    const std::string& ReadText() const { return m_readText; }
    int Delay() const;

    // How a failure text is shown (a message box through the user-interface provider unless
    // replaced) and how the pause after an item is taken (real time unless replaced; tests).
    void SetShow(std::function<void(const std::string&)> show) { m_show = std::move(show); }
    void SetPause(std::function<void(int ms)> pause) { m_pause = std::move(pause); }

  private:
    std::string Append(const std::string& text);
    void Show(const std::string& text);

    std::unique_ptr<CMySerialComm> m_link;
    std::string m_readText;
    std::string m_port;
    std::function<void(const std::string&)> m_show;
    std::function<void(int ms)> m_pause;
};

// The process-wide delay value the delay field keeps.
int DiagCommsDelay();
void SetDiagCommsDelay(int value);

// ---- the console ----

// One console line on a dialog: "write ITEMS", "read", "immediate C", "buffered TEXT",
// "delay [N]", "help"; "ok", "cancel", "quit" or "exit" closes (false). shown receives what to
// show for the line (the appended read text, the delay, help or a usage note).
bool RunDiagConsoleLine(CMyDialog& dialog, const std::string& line, std::string& shown);
// The commands, one per line, for the console's help.
const char* DiagConsoleHelp();

// ---- the console a tracing process offers ----

// Run at the start of every trace line (installed on the trace by the serial link): reads the
// switches while the console is closed and offers it when they enable it. Never blocks.
void BusDiagnosticsSetUp();
// Installs BusDiagnosticsSetUp on the trace, once per process.
void InstallBusDiagnostics();
// True while an offered console (its offer included) runs.
bool BusDiagnosticsOpen();
// Asks an offered console to close and waits up to realMs for it; true when none runs any more.
// The offer is made again once the switches are read again (a declined offer is not repeated).
bool CloseBusDiagnostics(uint32_t realMs);
// Declines the offer for the rest of the process without asking (a process that runs its own
// console, such as `ostrel diag`).
void DeclineBusDiagnosticsOffer();
// Forgets a declined offer and clears the debug flag, so the switches are read again (tests, a
// host reloading configuration).
void ResetBusDiagnostics();

}  // namespace ostrel
