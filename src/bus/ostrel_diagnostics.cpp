/*
 * Lets a user send raw bytes and single commands to the TALBUS port by hand and see what comes
 * back, through a dialog class that a text console drives line by line. The handlers of CMyDialog
 * work on m_writeText and log what they receive in m_readText; the console fills the one and
 * formats the returned text for display. With two registry switches on, a trace line can start the
 * console on its own worker thread once the user agrees. g_debugFlag and g_declined decide whether
 * that offer may be made. OnInitDialog must open the port first, or the handlers only report that
 * no comms are present.
 */
#include "bus/ostrel_diagnostics.h"

#include <cctype>
#include <mutex>

#include "bus/comms_objects.h"
#include "host/inlet_utilities.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/user_interface.h"
#include "platform/worker.h"

namespace ostrel {

namespace {

std::string Trim(const std::string& text) {
    const size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

// Empty text fails, so callers need no separate check before converting the text to a number.
bool AllOf(const std::string& text, int (*test)(int)) {
    if (text.empty()) return false;
    // The unsigned char matters: the ctype tests are undefined for negative values, which a plain
    // char above 0x7F can give.
    for (unsigned char c : text)
        if (!test(c)) return false;
    return true;
}

int IsOctal(int c) {
    return c >= '0' && c <= '7';
}

// The two parts are joined as they are, so any separator must come from kCommsKey or from value.
std::string SwitchPath(const char* value) {
    return std::string(kCommsKey) + value;
}

// One delay for the whole process, shared by all dialogs and atomic because the console runs on
// its own thread.
std::atomic<int> g_delay{0};

// The delay a switch or a field gives: a whole number from 0 to 1000, else none.
bool DelayFromText(const std::string& text, int& value) {
    const std::string t = Trim(text);
    // The length test keeps std::stoi from overflowing. "0005" gives 5, "00005" is refused for its
    // length, and "-1" or "+5" for the sign; value is left untouched on refusal.
    if (!AllOf(t, isdigit) || t.size() > 4) return false;
    const int v = std::stoi(t);
    if (v < CMyDialog::kMinDelay || v > CMyDialog::kMaxDelay) return false;
    value = v;
    return true;
}

// A line feed or carriage return would end the line early and what follows would reach the
// unit as commands of their own; a high-bit byte is a connect byte. Those go as write items.
bool PrintableOnly(const std::string& command) {
    for (unsigned char c : command)
        if (c < 0x20 || c >= 0x7F) return false;
    return true;
}

}  // namespace

// ---- the write text and the read text ----

std::vector<std::string> ParseDiagWriteItems(const std::string& text) {
    // The split at commas comes before quotes are looked at. Items that match none of the forms
    // are dropped without a message, so the result may be shorter than the list typed, or empty.
    std::vector<std::string> items;
    // The added comma ends the last item, so the loop needs no special case for it.
    const std::string all = text + ",";
    size_t start = 0;
    for (size_t comma; (comma = all.find(',', start)) != std::string::npos; start = comma + 1) {
        const std::string item = Trim(all.substr(start, comma - start));
        // Quoted text goes out as one item with its inner blanks kept: "27" in quotes sends the
        // two characters 2 and 7, while a bare 27 sends the single byte 0x1B.
        if (item.size() > 2 && item.front() == '"' && item.back() == '"') {
            items.push_back(item.substr(1, item.size() - 2));
            continue;
        }
        if (item.empty() || item.size() > 4) continue;
        unsigned long value = 0;
        // The prefix picks the base: 0x1B, 033 and 27 all give the same byte. Only a lower-case x
        // counts as hexadecimal, and 09 is dropped because 9 is not an octal digit. A lone 0 falls
        // through to the decimal branch.
        if (item.size() >= 2 && item[0] == '0' && item[1] == 'x') {
            const std::string digits = item.substr(2);
            if (digits.size() > 2 || !AllOf(digits, isxdigit)) continue;
            value = std::stoul(digits, nullptr, 16);
        } else if (item.size() >= 2 && item[0] == '0') {
            if (!AllOf(item.substr(1), IsOctal)) continue;
            value = std::stoul(item, nullptr, 8);
        } else if (item.size() == 3 && item[0] == '\'' && item[2] == '\'') {
            value = static_cast<unsigned char>(item[1]);
        } else if (AllOf(item, isdigit)) {
            value = std::stoul(item);
        } else {
            continue;
        }
        // Only the low eight bits are sent, so 300 goes out as 44 and octal 0777 as 255.
        items.push_back(std::string(1, static_cast<char>(value & 0xFF)));
    }
    return items;
}

// Gathers neighbouring printable bytes into one quoted run and writes each other byte in
// hexadecimal without leading zeros. The bytes 1B 41 42 0D become 0x1B,"AB",0xD.
std::string FormatDiagRead(const std::string& bytes) {
    std::string out;
    bool quoted = false;
    for (unsigned char b : bytes) {
        if (b >= 0x20 && b <= 0x7E) {
            if (!quoted) {
                if (!out.empty()) out += ',';
                out += '"';
                quoted = true;
            }
            out += static_cast<char>(b);
            continue;
        }
        if (quoted) {
            out += '"';
            quoted = false;
        }
        if (!out.empty()) out += ',';
        out += Format("0x%X", b);
    }
    // Data that ends in a printable byte leaves the run open, so it is closed here.
    if (quoted) out += '"';
    return out;
}

// ---- the dialog ----

const char* const CMyDialog::kNoCommsText = "No Comms Present\n";
const char* const CMyDialog::kNoCommsReadText = "No comms present.";
const char* const CMyDialog::kDelayRangeText = "Please enter an integer between 0 and 1000.";

int DiagCommsDelay() {
    return g_delay.load();
}

void SetDiagCommsDelay(int value) {
    g_delay.store(value);
}

// Each new dialog applies the registry value again, replacing a delay set earlier with OnUpdate. A
// missing or out-of-range value leaves the current delay as it is.
CMyDialog::CMyDialog() : m_link(std::make_unique<CMySerialComm>()) {
    int start = 0;
    if (ReadRegistryPath(SwitchPath(kDebugCommTimeValue), start)) {
        if (start >= kMinDelay && start <= kMaxDelay)
            SetDiagCommsDelay(start);
        else
            CommsTrace("WARNING : \"Debug comm time\" %d is outside %d to %d and is not used\n", start,
                       kMinDelay, kMaxDelay);
    }
}

CMyDialog::~CMyDialog() {
    if (m_link) m_link->Close();
}

// A null port means the configured one. On failure why, when given, receives the reason; the
// dialog stays usable, since its handlers test HasComms themselves.
bool CMyDialog::OnInitDialog(const std::string* port, std::string* why) {
    m_port = port ? *port : ReadCommPortName();
    CFileException error;
    if (m_link->OpenPort(nullptr, &m_port, CFile::modeReadWrite, &error)) return true;
    if (why) {
        *why = m_port.empty() ? std::string("no port is configured (\"Comm Port\" under ") + kCommsKey + ")"
                              : "the port " + m_port + " could not be opened (" + error.What() + ")";
    }
    return false;
}

bool CMyDialog::HasComms() const {
    return m_link && m_link->IsPortOpen();
}

int CMyDialog::Delay() const {
    return DiagCommsDelay();
}

void CMyDialog::Show(const std::string& text) {
    if (m_show)
        m_show(text);
    else
        GetUserInterface()->MessageBox(text, platform::MB_OK, "Dialog");
}

// Returns only the new piece, not the whole log, so a handler can pass it straight on to its
// caller.
std::string CMyDialog::Append(const std::string& text) {
    m_readText += "\r\n" + text;
    return text;
}

std::string CMyDialog::OnWrite() {
    if (!HasComms()) {
        Show(kNoCommsText);
        return {};
    }
    // Items go out one at a time with a pause after each, the last included. A write error ends
    // the loop, and items already written stay sent.
    for (const std::string& item : ParseDiagWriteItems(m_writeText)) {
        try {
            m_link->Write(item.data(), item.size());
        } catch (CFileException& e) {
            CommsTrace("Communication Error occurred during writechar.");
            m_link->ReportFileError(&e);
            Show("Communication Error occurred during writechar.\n" + e.What());
            return {};
        }
        // m_pause, when set, takes the place of the real sleep.
        if (m_pause)
            m_pause(kDiagItemPauseMs);
        else
            platform::RealSleep(kDiagItemPauseMs);
    }
    return {};
}

std::string CMyDialog::OnRead() {
    if (!HasComms()) {
        Show(kNoCommsReadText);
        return {};
    }
    std::string bytes;
    // Reads byte by byte until a read returns nothing, an error occurs or kMaxReadBytes is
    // reached; the limit ends the loop even if the line never falls silent. Bytes received before
    // an error are still shown.
    while (bytes.size() < kMaxReadBytes) {
        char b = 0;
        size_t n = 0;
        try {
            n = m_link->Read(&b, 1);
        } catch (CFileException& e) {
            CommsTrace("Communication Error has occurred during readchar function.\n");
            m_link->ReportFileError(&e);
            break;
        }
        if (n == 0) break;
        bytes += b;
    }
    const std::string text = FormatDiagRead(bytes);
    return text.empty() ? std::string() : Append(text);
}

std::string CMyDialog::OnWriteImmediate() {
    if (!HasComms()) {
        Show(kNoCommsText);
        return {};
    }
    if (m_writeText.empty()) return {};
    // Only the first character of the write text is sent; the rest is ignored.
    m_link->WriteImmediateCommand(m_writeText[0]);
    const std::string reply = m_link->TakeReply();
    return reply.empty() ? std::string() : Append(reply);
}

std::string CMyDialog::OnWriteBuffered() {
    if (!HasComms()) {
        Show(kNoCommsText);
        return {};
    }
    // Checked before anything is written, so a refused command sends nothing at all. Empty text
    // passes this test.
    if (!PrintableOnly(m_writeText)) {
        Show("A buffered command holds printable characters only; send other bytes with Write.");
        return {};
    }
    m_link->WriteBufferedCommand(m_writeText);
    const std::string reply = m_link->TakeReply();
    return reply.empty() ? std::string() : Append(reply);
}

bool CMyDialog::OnUpdate(const std::string& field) {
    int value = 0;
    if (!DelayFromText(field, value)) {
        Show(kDelayRangeText);
        return false;
    }
    SetDiagCommsDelay(value);
    return true;
}

// ---- the console ----

const char* DiagConsoleHelp() {
    return "write ITEMS     send the items (0x1B, 033, 27, '$', \"text\"; separated by commas)\n"
           "read            read what the line holds\n"
           "immediate C     an immediate command (one character) to the selected unit\n"
           "buffered TEXT   a buffered command to the selected unit\n"
           "delay [N]       show or set the Small Comms Delay (0 to 1000)\n"
           "ok              close the console (also cancel, quit, exit)";
}

// Returns false only for the words that close the console; blank and unknown lines return true.
// shown is cleared first, so it never carries over the previous line's result.
bool RunDiagConsoleLine(CMyDialog& dialog, const std::string& line, std::string& shown) {
    shown.clear();
    std::string text = line;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    const size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return true;
    const size_t e = text.find_first_of(" \t", b);
    std::string word = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The argument keeps its blanks, but for the one that separates it from the command.
    const std::string rest = e == std::string::npos ? std::string() : text.substr(e + 1);

    if (word == "ok" || word == "cancel" || word == "quit" || word == "exit" || word == "q") return false;
    if (word == "help" || word == "?" || word == "h") {
        shown = DiagConsoleHelp();
    } else if (word == "write" || word == "w") {
        const std::vector<std::string> items = ParseDiagWriteItems(rest);
        std::string bytes;
        for (const std::string& item : items) bytes += item;
        // Without comms the handler shows its own message, so shown is left empty rather than
        // reporting a result as well. The other commands that use the port do the same.
        const bool comms = dialog.HasComms();
        dialog.m_writeText = rest;
        dialog.OnWrite();
        if (comms)
            shown = items.empty() ? "nothing sent (no item to send)"
                                  : Format("sent %zu item(s): ", items.size()) + FormatDiagRead(bytes);
    } else if (word == "read" || word == "r") {
        const bool comms = dialog.HasComms();
        shown = dialog.OnRead();
        if (comms && shown.empty()) shown = "(nothing read)";
    } else if (word == "immediate" || word == "i") {
        if (rest.empty()) {
            shown = "immediate needs one character: immediate C";
        } else {
            const bool comms = dialog.HasComms();
            dialog.m_writeText = rest;
            const std::string reply = dialog.OnWriteImmediate();
            if (comms) shown = reply.empty() ? "(no reply)" : "reply " + FormatDiagRead(reply);
        }
    } else if (word == "buffered" || word == "b") {
        if (rest.empty()) {
            shown = "buffered needs a command: buffered TEXT";
        } else {
            const bool comms = dialog.HasComms();
            dialog.m_writeText = rest;
            const std::string reply = dialog.OnWriteBuffered();
            // OnWriteBuffered returns an empty string both for a refusal and for a missing reply;
            // testing the text again tells the two apart.
            if (comms && !PrintableOnly(rest))
                shown = "refused: nothing sent (a buffered command holds printable characters only)";
            else if (comms)
                shown = reply.empty() ? "(no reply)" : "reply " + FormatDiagRead(reply);
        }
    } else if (word == "delay" || word == "d") {
        // No argument just displays the delay. A bad one leaves shown empty, because OnUpdate has
        // already shown the permitted range.
        if (Trim(rest).empty() || dialog.OnUpdate(rest))
            shown = Format("Small Comms Delay: %d", dialog.Delay());
    } else {
        shown = "unknown command \"" + word + "\" (help lists the commands)";
    }
    return true;
}

// ---- the console a tracing process offers ----

namespace {

// 1 while an offer or console is being set up or is open, else 0. Trace lines written meanwhile,
// the console's own included, then start no second offer.
std::atomic<int> g_debugFlag{0};
std::atomic<bool> g_declined{false};

std::mutex& OfferMutex() {
    static std::mutex m;
    return m;
}

// Never destroyed: a console waiting on the terminal when the process ends must not hold up
// its exit (a Worker destroyed while its thread runs would wait for it).
Worker& OfferWorker() {
    static Worker* worker = new Worker;
    return *worker;
}

const char* const kOfferText =
    "Bus diagnostics are switched on (\"\\Debug\" and \"\\Debug window\").\n"
    "Open the bus diagnostics console? It sends raw bytes and commands to the TALBUS port.";

void RunOffered(const std::stop_token& stop) {
    // Runs on the worker thread, so the thread whose trace line led here does not wait for the
    // answer. Holding the shared pointer keeps this user interface alive until the console ends.
    std::shared_ptr<UserInterface> ui = GetUserInterface();
    if (ui->MessageBox(kOfferText, platform::MB_YESNO | platform::MB_ICONQUESTION, "Dialog") !=
        platform::IDYES) {
        g_declined.store(true);
        return;
    }
    // A local object, so its destructor closes the port on the way out, before StartOffer's lambda
    // clears g_debugFlag and a new offer becomes possible.
    CMyDialog dialog;
    std::string why;
    std::string shown = dialog.OnInitDialog(nullptr, &why) ? "Bus diagnostics console on " + dialog.PortName()
                                                           : "Bus diagnostics console: " + why;
    // A stop is noticed only between prompts. Each result is displayed as the heading of the next
    // prompt, and a prompt that returns no line ends the console.
    while (!stop.stop_requested()) {
        std::optional<std::string> line =
            ui->Prompt(shown + "\ndiag (write ITEMS, read, immediate C, buffered TEXT, delay N, ok)>", "");
        if (!line || !RunDiagConsoleLine(dialog, *line, shown)) break;
    }
}

void StartOffer() {
    std::lock_guard lock(OfferMutex());
    const bool started = OfferWorker().Start([](std::stop_token stop) {
        RunOffered(stop);
        // Closed: the switches are read again on the next trace line.
        g_debugFlag.store(0);
    });
    // A worker that did not start will never clear the flag itself, so it is given back here for a
    // later trace line to try again.
    if (!started) g_debugFlag.store(0);
}

}  // namespace

void BusDiagnosticsSetUp() {
    if (g_declined.load()) return;
    int expected = 0;
    // The flag is claimed before the registry is read, so of several threads tracing at once only
    // one goes on. Every path that starts no console must set it back to 0.
    if (!g_debugFlag.compare_exchange_strong(expected, 1)) return;  // open, or being set up
    int debug = 0, window = 0;
    if (!ReadRegistryPath(SwitchPath(kDebugValue), debug) || debug == 0) {
        g_debugFlag.store(0);
        return;
    }
    ReadRegistryPath(SwitchPath(kDebugWindowValue), window);
    if (window == 0) {
        g_debugFlag.store(0);
        return;
    }
    StartOffer();
}

void InstallBusDiagnostics() {
    static std::once_flag once;
    std::call_once(once, [] { SetCommsTraceSetupHook(&BusDiagnosticsSetUp); });
}

// Also true while the offer question still waits for an answer, since the worker is running by
// then.
bool BusDiagnosticsOpen() {
    return OfferWorker().Running();
}

bool CloseBusDiagnostics(uint32_t realMs) {
    // Holding the mutex during the join keeps StartOffer from starting the worker at the same
    // time. The worker's own code does not take it, so the join cannot deadlock on it.
    std::lock_guard lock(OfferMutex());
    return OfferWorker().StopAndJoin(realMs);
}

void DeclineBusDiagnosticsOffer() {
    g_declined.store(true);
}

void ResetBusDiagnostics() {
    g_declined.store(false);
    // A running console keeps its claim; clearing the flag under it would let the next trace line
    // try to start another.
    if (!OfferWorker().Running()) g_debugFlag.store(0);
}

}  // namespace ostrel
