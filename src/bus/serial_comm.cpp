#include "bus/serial_comm.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bus/ostrel_diagnostics.h"
#include "host/inlet_utilities.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/talbus_framing.h"
#include "platform/trace_sink.h"
#include "platform/user_interface.h"

namespace ostrel {
namespace talbus = platform::talbus;
namespace {

constexpr int kMaxAcknowledges = 38;
constexpr int kDefaultCommsDelay = 50;
constexpr int kDefaultTimeout = 500;
constexpr size_t kMaxTraceText = 512;

// ---- trace state, one per process ----
std::atomic<bool> g_traceOn{false};
std::mutex g_hookMutex;
std::function<void()> g_setupHook;
thread_local bool t_inTraceBox = false;
thread_local bool t_inSetupHook = false;
// Set while this thread asks the registry whether tracing is on: a registry error is traced
// through the platform sink, and that line must not ask the registry again.
thread_local bool t_inTraceCheck = false;

// The file of SetCommsTraceFile, open for appending; -1 while the trace follows "\Trace".
std::mutex g_traceFileMutex;
int g_traceFd = -1;           // under g_traceFileMutex
std::string g_traceFilePath;  // under g_traceFileMutex
std::atomic<bool> g_traceFileOn{false};
std::atomic<bool> g_traceMilliseconds{false};

// The run header: the command line and when it started; the ports it was written for.
std::mutex g_headerMutex;
std::string g_headerCommand;             // under g_headerMutex
std::string g_headerStarted;             // under g_headerMutex
std::vector<std::string> g_headerPorts;  // under g_headerMutex

std::string CommsValuePath(const char* name) {
    return std::string(kCommsKey) + "\\" + name;
}

// A port setting whose number is none of its codes keeps the port's setting, with a warning that
// names the value, as a missing one does.
void OutOfRange(const char* name, int value, const char* range) {
    CommsTrace("WARNING : \\%s %d under %s is not %s; the port's setting is kept\n", name, value, kCommsKey,
               range);
}

bool ReadCommsNumber(const char* name, int& value) {
    return ReadRegistryPath(CommsValuePath(name), value) != 0;
}

bool TraceEnabled() {
    if (g_traceOn.load()) return true;
    std::string value;
    if (!ReadRegistryPath(CommsValuePath("Trace"), value)) return false;
    if (value.size() != 4) return false;
    static const char kTrue[] = "TRUE";
    for (size_t i = 0; i < 4; ++i) {
        if (std::toupper(static_cast<unsigned char>(value[i])) != kTrue[i]) return false;
    }
    g_traceOn.store(true);
    return true;
}

// The long local date and time ("Tuesday, March 14, 1995 12:41:29", with ".mmm" after the
// seconds when SetCommsTraceMilliseconds is on).
std::string LongLocalTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char day[32], rest[64];
    std::strftime(day, sizeof day, "%A, %B", &tm);
    std::strftime(rest, sizeof rest, "%Y %H:%M:%S", &tm);
    if (!g_traceMilliseconds.load()) return Format("%s %d, %s", day, tm.tm_mday, rest);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return Format("%s %d, %s.%03d", day, tm.tm_mday, rest, static_cast<int>(ms < 0 ? ms + 1000 : ms));
}

void WriteWhole(int fd, const std::string& line) {
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// To the file of SetCommsTraceFile; false when there is none.
bool AppendToTraceFile(const std::string& text) {
    std::lock_guard lock(g_traceFileMutex);
    if (g_traceFd < 0) return false;
    // One write per line on an O_APPEND descriptor: lines of several threads and processes never
    // interleave. No fsync per line (the bus worker writes these): what was written survives a
    // crash of the program; the file is synced when it is let go.
    WriteWhole(g_traceFd, LongLocalTime() + " - " + text);
    return true;
}

void AppendTraceLine(const std::string& text) {
    if (AppendToTraceFile(text)) return;
    std::filesystem::path file = CommsTracePath();
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // One write per line, appended, so lines of several threads and processes never interleave.
    std::string line = LongLocalTime() + " - " + text;
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
}

// The run's header line, before the first line about a port (once per port and process).
void TraceRunHeader(const std::string& port) {
    std::string command, started;
    {
        std::lock_guard lock(g_headerMutex);
        if (g_headerCommand.empty()) return;
        if (std::find(g_headerPorts.begin(), g_headerPorts.end(), port) != g_headerPorts.end()) return;
        g_headerPorts.push_back(port);
        command = g_headerCommand;
        started = g_headerStarted;
    }
    CommsTrace("Info : Run started %s on port %s (process %d): %s\n", started.c_str(),
               port.empty() ? "(none)" : port.c_str(), static_cast<int>(::getpid()), command.c_str());
}

void InstallTraceSink() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::SetTraceSink([](const std::string& line) {
            bool newline = !line.empty() && line.back() == '\n';
            CommsTrace("%s%s", line.c_str(), newline ? "" : "\n");
        });
    });
}

}  // namespace

// ---- trace ----

void SetCommsTraceSetupHook(std::function<void()> hook) {
    std::lock_guard lock(g_hookMutex);
    g_setupHook = std::move(hook);
}

void ResetCommsTraceState() {
    g_traceOn.store(false);
}

std::string CommsTracePath() {
    {
        std::lock_guard lock(g_traceFileMutex);
        if (g_traceFd >= 0) return g_traceFilePath;
    }
    return (platform::Paths::UserProfile() / "Desktop" / "OstrelTrace.txt").string();
}

bool SetCommsTraceFile(const std::string& path, std::string* why) {
    int fd = -1;
    if (!path.empty()) {
        // Non-blocking only to open: a FIFO no one reads fails (ENXIO) instead of hanging.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
        if (fd < 0) {
            const int err = errno;
            if (why) *why = err == ENXIO ? "a pipe that no one reads" : std::strerror(err);
            return false;
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    std::lock_guard lock(g_traceFileMutex);
    if (g_traceFd >= 0) {
        ::fsync(g_traceFd);
        ::close(g_traceFd);
    }
    g_traceFd = fd;
    g_traceFilePath = fd >= 0 ? path : std::string();
    g_traceFileOn.store(fd >= 0);
    return true;
}

void SetCommsTraceMilliseconds(bool on) {
    g_traceMilliseconds.store(on);
}

void SetCommsTraceRunHeader(const std::string& commandLine) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char started[64];
    std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S %z", &tm);
    std::lock_guard lock(g_headerMutex);
    g_headerCommand = commandLine;
    g_headerStarted = started;
    g_headerPorts.clear();
}

void CommsTrace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    CommsTraceV(format, args);
    va_end(args);
}

void CommsTraceV(const char* format, va_list args) {
    // The diagnostics window sets itself up from here; it may trace, so guard against re-entry.
    if (!t_inSetupHook) {
        std::function<void()> hook;
        {
            std::lock_guard lock(g_hookMutex);
            hook = g_setupHook;
        }
        if (hook) {
            t_inSetupHook = true;
            hook();
            t_inSetupHook = false;
        }
    }
    if (t_inTraceCheck) return;  // a line about the check itself: dropped, never recursing
    if (!g_traceFileOn.load()) {
        t_inTraceCheck = true;
        const bool enabled = TraceEnabled();
        t_inTraceCheck = false;
        if (!enabled) return;
    }

    char buffer[kMaxTraceText + 1];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    std::string text(buffer);

    // The box traces itself through the platform sink, and its text contains "????" again.
    if (text.find("????") != std::string::npos && !t_inTraceBox) {
        t_inTraceBox = true;
        platform::GetUserInterface()->MessageBox("X Command Failed\n Got(" + text + ")", platform::MB_OK, "");
        t_inTraceBox = false;
    }
    AppendTraceLine(text);
}

// ---- link ----

CSerialComm::CSerialComm() {
    InstallTraceSink();
    // The trace sets up the bus diagnostics console of a process whose switches enable it.
    InstallBusDiagnostics();
}

CSerialComm::~CSerialComm() {
    m_port->Close();
}

int CSerialComm::OpenPort(CWnd* owner, const std::string* portName, unsigned /*openFlags*/,
                          CFileException* error) {
    m_owner = owner;
    if (!m_port->IsOpen()) {
        std::string name = portName ? *portName : std::string();
        TraceRunHeader(name);
        // The kind of port follows from its name (a terminal device or a device server).
        if (!name.empty()) m_port = platform::CreateSerialPort(name);
        if (name.empty() || !m_port->Open(name)) {
            int err = name.empty() ? ENOENT : m_port->LastErrno();
            int cause = CFileException::genericException;
            if (err == ENOENT || err == ENODEV || err == ENXIO)
                cause = CFileException::fileNotFound;
            else if (err == EACCES || err == EPERM || err == EBUSY || err == EWOULDBLOCK)
                cause = CFileException::accessDenied;
            CFileException local(cause, err, name);
            if (error) {
                *error = local;
                return ReportFileError(error);
            }
            return ReportFileError(&local);
        }
    }

    // The port's current state, overlaid with each configured value in turn; a value missing
    // from a hand-edited registry keeps the port's setting.
    platform::SerialSettings state;
    m_port->GetState(state);
    int v = 0;
    if (ReadCommsNumber("Enable Null Stripping", v)) state.nullStrip = (v & 1) != 0;
    if (ReadCommsNumber("Baud Rate", v)) state.baudRate = static_cast<uint32_t>(v);
    if (ReadCommsNumber("Binary Mode", v)) state.binary = (v & 1) != 0;
    if (ReadCommsNumber("Enable Parity Checking", v)) state.parityCheck = (v & 1) != 0;
    if (ReadCommsNumber("Parity", v)) {
        if (auto parity = platform::ParityFromCode(v & 0xFF))
            state.parity = *parity;
        else
            OutOfRange("Parity", v, "0 to 4");
    }
    if (ReadCommsNumber("Stop Bits", v)) {
        if (auto stopBits = platform::StopBitsFromCode(v & 0xFF))
            state.stopBits = *stopBits;
        else
            OutOfRange("Stop Bits", v, "0 to 2");
    }
    if (ReadCommsNumber("RTS Control", v)) state.rtsControl = *platform::RtsControlFromCode(v & 3);
    if (ReadCommsNumber("Byte Size", v)) state.byteSize = v & 0xFF;
    if (ReadCommsNumber("Error Char", v)) state.errorChar = static_cast<char>(v & 0xFF);
    if (ReadCommsNumber("End Of Data", v)) state.eofChar = static_cast<char>(v & 0xFF);
    if (ReadCommsNumber("Abort On Error", v)) state.abortOnError = (v & 1) != 0;
    // Without a time-out every read would give up at once: keep the configuration default.
    if (ReadCommsNumber("Timeout", v))
        m_timeout = v < 0 ? 0 : v;
    else if (m_timeout <= 0)
        m_timeout = kDefaultTimeout;
    if (!ReadCommsNumber("Comms Delay", v) || v < 0) v = kDefaultCommsDelay;
    m_commsDelay = v;

    platform::SerialTimeouts timeouts;
    timeouts.readIntervalTimeout = 0xFFFFFFFFu;
    timeouts.readTotalMultiplier = 0xFFFFFFFFu;
    timeouts.readTotalConstant = static_cast<uint32_t>(m_timeout.load());
    timeouts.writeTotalMultiplier = 0;
    timeouts.writeTotalConstant = 10000;
    if (!m_port->SetTimeouts(timeouts)) {
        CommsTrace("ERROR : Unable to Set Timeouts\n");
        return 0;
    }
    if (!m_port->SetState(state)) {
        CommsTrace("ERROR : SetCommState Did not Work < Code %d >\n", m_port->LastErrno());
        // Which setting a device server refused, and the server's name.
        if (!m_port->LastError().empty()) CommsTrace("%s\n", m_port->LastError().c_str());
        return 0;
    }
    // Settings the device cannot take (a pseudo-terminal has no RS-485 mode) are not fatal.
    for (const std::string& warning : m_port->Warnings()) CommsTrace("%s\n", warning.c_str());
    return 1;
}

void CSerialComm::NoteLinkFailure(BusFailure failure) {
    const bool portFailure =
        m_linkFailure.cause == BusFailureCause::PortError || m_linkFailure.cause == BusFailureCause::PortGone;
    if (portFailure && failure.cause != BusFailureCause::PortError &&
        failure.cause != BusFailureCause::PortGone)
        return;
    if (failure.port.empty()) failure.port = m_port->Name();
    m_linkFailure = std::move(failure);
}

void CSerialComm::NotePortFailure(const CFileException& error) {
    BusFailure failure;
    failure.cause = m_port->Gone() ? BusFailureCause::PortGone : BusFailureCause::PortError;
    failure.osError = static_cast<int>(error.m_lOsError);
    failure.detail = m_port->IsOpen() ? m_port->LastError() : std::string("the port is not open");
    NoteLinkFailure(std::move(failure));
}

int CSerialComm::Connect(int connectByte) {
    ClearLinkFailure();
    if (connectByte == 36) return 0;
    for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
        if (AbortRequested()) return 0;
        CommsTrace("Attempting to connect to machine id %d (attempt(%d))\n", connectByte, attempt);
        DisconnectAll();
        // Whatever came in unasked (line noise, the rest of an earlier answer) would be taken
        // for the echo.
        DiscardInput();
        unsigned char received[5];
        size_t count = 0;
        try {
            unsigned char byte = static_cast<unsigned char>(connectByte);
            Write(&byte, 1);
            CommsPause();
            count = Read(received, sizeof received);
        } catch (CFileException& e) {
            NotePortFailure(e);
            CommsTrace("Communication Error occurred during connect.");
            return ReportFileError(&e);
        }
        if (talbus::IsConnectEcho(connectByte, received, count)) return 1;
        if (count == 0)
            CommsTrace("Connect returned no value\n");
        else
            CommsTrace("Connect returned %d (0x%.2X)\n", received[0], received[0]);
    }
    return 0;
}

int CSerialComm::DisconnectAll() {
    try {
        Write(&talbus::kDeselectAll, 1);
    } catch (CFileException& e) {
        NotePortFailure(e);
        CommsTrace("Communication Error occurred during disconnect");
        ReportFileError(&e);
        return 0;
    }
    CommsPause();
    return 1;
}

void CSerialComm::DispatchOwnerMessage(unsigned int message) {
    CWnd* owner = m_owner.load();
    if (!owner) return;
    HWND hwnd = owner->GetSafeHwnd();
    if (!hwnd) return;
    platform::MSG msg;
    if (platform::PeekMessage(&msg, hwnd, message, message, platform::PM_REMOVE)) {
        platform::TranslateMessage(&msg);
        platform::DispatchMessage(&msg);
    }
}

int CSerialComm::WriteImmediate(char command) {
    ClearLinkFailure();
    m_replyComplete.store(0);
    m_replyTaken.store(0);
    CommsTrace("Transmitting Immediate Command - %c\n", command);
    m_reply.clear();
    m_endOfReply = 0;
    if (!WriteChar(command, 0)) return 0;
    int acknowledges = 0;
    while (!m_endOfReply) {
        if (!WriteChar(static_cast<char>(talbus::kAcknowledge), 0)) return 0;
        if (++acknowledges > kMaxAcknowledges) {
            NoteLinkFailure(BusFailure::Of(BusFailureCause::NoReply, "the reply never ended"));
            return 0;
        }
    }
    CommsTrace("Received Command               - %s\n", m_reply.c_str());
    m_replyComplete.store(1);
    return 1;
}

int CSerialComm::WriteBuffered(const std::string& command) {
    ClearLinkFailure();
    m_replyComplete.store(0);
    m_reply.clear();
    const std::string frame = talbus::BufferedFrame(command);
    CommsTrace("Transmitting Buffered Command  - %s\n", command.c_str());
    for (char ch : frame) {
        if (!WriteChar(ch, 1)) return 0;
    }
    if (m_reply.empty()) {
        NoteLinkFailure(BusFailure::Of(BusFailureCause::NoReply, "no echo"));
        m_replyComplete.store(1);
        return 0;
    }
    if (!talbus::BufferedEchoComplete(m_reply)) {
        NoteLinkFailure(BusFailure::Of(BusFailureCause::NoReply, "the echo did not end the line"));
        return 0;
    }
    const std::string shown(talbus::BufferedEchoShown(m_reply));
    CommsTrace("Received Command               - %s\n", shown.c_str());
    m_replyComplete.store(1);
    return 1;
}

int CSerialComm::WriteChar(char c, int echo) {
    try {
        Write(&c, 1);
    } catch (CFileException& e) {
        NotePortFailure(e);
        CommsTrace("Communication Error occurred during writechar.");
        ReportFileError(&e);
        return 0;
    }
    CommsPause();
    return WaitForReply(c, echo);
}

int CSerialComm::WaitForReply(char expected, int mode) {
    if (!ReadChar()) return 0;
    if (mode == 1) {
        if (m_reply.empty()) return 0;
        char got = m_reply.back();
        if (got != expected) {
            BusFailure wrong = BusFailure::Of(BusFailureCause::WrongEcho);
            wrong.expected = static_cast<unsigned char>(expected);
            wrong.got = static_cast<unsigned char>(got);
            NoteLinkFailure(std::move(wrong));
            CommsTrace("Unexpected character in WaitForReply expected(0x%.2X) got(0x%.2X)\n",
                       static_cast<unsigned char>(expected), static_cast<unsigned char>(got));
            m_reply.pop_back();
            return 0;
        }
        return 1;
    }
    // Only padding so far: the unit is not ready yet, read again without acknowledging. The
    // padding counts against the read time-out, so a unit that pads for ever fails this step
    // like one that is silent, and a bus being destroyed stops waiting at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeout.load());
    while (m_reply.empty()) {
        if (AbortRequested() || std::chrono::steady_clock::now() >= deadline) {
            NoteLinkFailure(BusFailure::Of(BusFailureCause::NoReply, "only padding until the read time-out"));
            CommsTrace("Read returned only padding\n");
            return 0;
        }
        if (!ReadChar()) return 0;
    }
    return 1;
}

int CSerialComm::ReadChar() {
    unsigned char byte = 0;
    size_t count = 0;
    try {
        count = Read(&byte, 1);
    } catch (CFileException& e) {
        NotePortFailure(e);
        CommsTrace("Communication Error has occurred during readchar function.\n");
        ReportFileError(&e);
        return 0;
    }
    if (count == 0) {
        NoteLinkFailure(BusFailure::Of(BusFailureCause::NoReply, "read time-out"));
        CommsTrace("Read returned no character\n");
        return 0;
    }
    const talbus::ReplyByte decoded = talbus::DecodeReplyByte(byte);
    if (decoded.last) m_endOfReply = 1;
    if (!decoded.padding) m_reply += decoded.ch;
    return 1;
}

std::string& CSerialComm::TakeReply() {
    m_replyTaken.store(1);
    OnReplyTaken();
    return m_reply;
}

int CSerialComm::ReportFileError(CFileException* error) {
    if (!error || error->m_cause == CFileException::none) return 1;
    const char* cause = "Cause not Handled";
    switch (error->m_cause) {
        case CFileException::genericException:
            cause = "An unspecified error Occurred";
            break;
        case CFileException::accessDenied:
            cause = "Access Denied";
            break;
        case CFileException::hardIO:
            cause = "Hardware Error";
            break;
        case CFileException::endOfFile:
            cause = "End of File Found";
            break;
        default:
            break;
    }
    CommsTrace("Cause Of Error : %s\n", cause);
    CommsTrace("Operating system error %ld\n", error->m_lOsError);
    return 0;
}

void CSerialComm::Close() {
    m_port->Close();
}

size_t CSerialComm::Read(void* buffer, size_t count) {
    if (!m_port->IsOpen()) throw CFileException(CFileException::invalidFile, EBADF, m_port->Name());
    long n = m_port->Read(buffer, count);
    if (n < 0) throw CFileException(CFileException::hardIO, m_port->LastErrno(), m_port->Name());
    return static_cast<size_t>(n);
}

void CSerialComm::Write(const void* data, size_t count) {
    if (!m_port->IsOpen()) throw CFileException(CFileException::invalidFile, EBADF, m_port->Name());
    if (!m_port->Write(data, count)) {
        throw CFileException(CFileException::hardIO, m_port->LastErrno(), m_port->Name());
    }
}

void CSerialComm::DiscardInput() {
    if (m_port->IsOpen()) m_port->Purge();
}

void CSerialComm::CommsPause() const {
    int delay = m_commsDelay.load();
    if (delay > 0) platform::RealSleep(static_cast<uint32_t>(delay));
}

}  // namespace ostrel
