#pragma once
// The byte-level master side of the TALBUS: one serial port shared by every instrument on a
// multi-drop cable, each answering to its own unit ID (0 to 63).
//
// Framing, as the instruments expect it:
//   - connect: the byte ID + 128; the selected unit echoes it. 0xFF deselects every unit.
//   - immediate command: one character; the unit answers one character per acknowledge (6), the
//     last reply character with its high bit set. A "#" is padding and never stored.
//   - buffered command: LF, the text, CR, each character echoed by the unit.
//
// The communications delay after each character and the read/write time-outs are real time: the
// line does not run faster when the system clock is scaled.
//
// One CSerialComm is used by one thread at a time (the bus worker, see ostrel_comms.h).
#include <atomic>
#include <cstdarg>
#include <functional>
#include <memory>
#include <string>

#include "bus/bus_failure.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/registry_keys.h"
#include "platform/serial_port.h"
#include "platform/window.h"

namespace ostrel {

// Registry key of the port settings (HKEY_LOCAL_MACHINE).
inline constexpr const char* kCommsKey = keys::kAutoSamplerCommunication;

class CSerialComm : public CFile {
  public:
    // Connect's attempts at one unit before it gives up.
    static constexpr int kConnectAttempts = 20;

    CSerialComm();
    ~CSerialComm() override;

    // Remembers the owner; opens the port (a "COMn" name or a device path) unless it is open,
    // then applies the registry settings. 1 on success, 0 on failure (traced). error, when
    // given, receives the file error of a failed open.
    virtual int OpenPort(CWnd* owner, const std::string* portName, unsigned openFlags, CFileException* error);
    // Selects the unit whose connect byte (ID + 128) is given: up to 20 attempts. 1 or 0.
    virtual int Connect(int connectByte);
    // Deselects every unit (writes 0xFF). 1, or 0 when the write failed.
    virtual int DisconnectAll();
    // Handles the first waiting message of exactly that kind for the owner window on the calling
    // thread's queue. Never touches the line.
    virtual void DispatchOwnerMessage(unsigned int message);

    // 1 when a complete reply was received (it is then in Reply()), else 0.
    int WriteImmediate(char command);
    // 1 when the whole command was echoed correctly, else 0.
    int WriteBuffered(const std::string& command);
    // Writes c, waits the communications delay, then WaitForReply(c, echo).
    int WriteChar(char c, int echo);
    // mode 1: echo check of expected; mode 0: wait for a reply character, skipping "#".
    int WaitForReply(char expected, int mode);
    // Reads one character into the reply (the high bit ends the reply; "#" is not stored).
    int ReadChar();

    std::string& Reply() { return m_reply; }
    // Marks the reply as taken (the bus may carry out its next command) and returns it.
    std::string& TakeReply();

    // 1 when there was no error to report, else traces the cause and returns 0.
    int ReportFileError(CFileException* error);

    // The port is a serial device, not a plain file: Close closes it, Read/Write go through it
    // (throwing CFileException on a line error; a read time-out returns 0 bytes).
    void Close() override;
    size_t Read(void* buffer, size_t count) override;
    void Write(const void* data, size_t count) override;
    // True while the serial port is open (CFile::IsOpen does not see the serial device).
    bool IsPortOpen() const { return m_port->IsOpen(); }
    const std::string& PortName() const { return m_port->Name(); }
    // The system calls the port has made for input and output since it was opened.
    platform::SerialIoCounts PortIoCounts() const { return m_port->IoCounts(); }

    // Why the last step on the line failed: the port's error, a time-out (NoReply) or a wrong
    // echo. Cleared when a command or a connect begins; used on the line's own thread.
    const BusFailure& LinkFailure() const { return m_linkFailure; }

    int EndOfReply() const { return m_endOfReply; }
    int ReplyComplete() const { return m_replyComplete.load(); }
    int ReplyTaken() const { return m_replyTaken.load(); }
    int Timeout() const { return m_timeout.load(); }
    int CommsDelay() const { return m_commsDelay.load(); }
    CWnd* Owner() const { return m_owner.load(); }

  protected:
    // Called after the reply-taken flag was set (the bus master wakes its worker).
    virtual void OnReplyTaken() {}
    // Checked between connect attempts; a bus being destroyed stops retrying at once.
    virtual bool AbortRequested() const { return false; }
    // Sleeps the communications delay (real time).
    void CommsPause() const;
    // Drops input nobody asked for (stray bytes, the tail of a failed answer).
    void DiscardInput();
    void ClearLinkFailure() { m_linkFailure = BusFailure{}; }
    // Records a failure; a port failure already recorded is kept over a later time-out.
    void NoteLinkFailure(BusFailure failure);
    // Records the failure behind a file error of the port (gone or an error with its errno).
    void NotePortFailure(const CFileException& error);

    int m_endOfReply = 0;
    std::string m_reply;
    std::atomic<int> m_timeout{0};
    std::atomic<int> m_replyComplete{1};
    std::atomic<int> m_replyTaken{1};
    // Set by OpenPort on the opening thread, read by the bus worker.
    std::atomic<int> m_commsDelay{50};
    std::atomic<CWnd*> m_owner{nullptr};
    BusFailure m_linkFailure;

    // The port the link talks through; OpenPort replaces it (while closed) with the kind its name
    // asks for.
    std::unique_ptr<platform::SerialPort> m_port = platform::CreateSerialPort(std::string());
};

// Appends one line to "OstrelTrace.txt" in the Desktop folder of the user profile when the
// registry text "\Trace" is "TRUE" (any case): local date and time, " - ", the text (at most 512
// characters). A text containing "????" also raises a message box.
void CommsTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CommsTraceV(const char* format, va_list args);

// Run at the start of every trace line (the bus diagnostics window sets itself up through it).
void SetCommsTraceSetupHook(std::function<void()> hook);
// Forgets that tracing was found on, so "\Trace" is read again (a host reloading configuration;
// tests, which change the registry between cases).
void ResetCommsTraceState();
// Full path of the trace file: the one SetCommsTraceFile gave, else "OstrelTrace.txt" on the
// Desktop of the user profile.
std::string CommsTracePath();

// Sends the trace to `path` instead, whatever "\Trace" says (a command's --trace FILE). The file
// is opened at once, for appending: created (mode 0644) when missing, never truncated, its lines
// written one write each, so that another process appending to it interleaves whole lines only.
// False, with the reason in *why, when it cannot be opened for writing (missing folder, no right
// to write, a directory, a pipe no one reads). An empty path goes back to the registry's setting
// and the Desktop file.
bool SetCommsTraceFile(const std::string& path, std::string* why = nullptr);

// Milliseconds in the trace's times ("Thursday, December 24, 2026 10:01:52.337 - ..."), for timing
// what went on the line from the trace; off by default, as the trace's own format has whole
// seconds only.
void SetCommsTraceMilliseconds(bool on);

// The command line of this run, for the header line the trace gets when a port is opened:
// "Info : Run started <time> on port <port> (process <pid>): <command line>". Once per port and
// process; nothing when no command line was set (a host that calls the library directly).
void SetCommsTraceRunHeader(const std::string& commandLine);

}  // namespace ostrel
