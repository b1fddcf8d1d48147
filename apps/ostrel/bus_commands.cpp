// "ostrel bus": service commands on the TALBUS. One command to one unit, by its logical name
// through the real bus master on the configured port (or a simulator started from a
// configuration file), or by its raw unit ID straight on the link; and a scan of the unit IDs
// that says which answer and who they are.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bus/bus_scan.h"
#include "bus/comms_objects.h"
#include "bus/ostrel.h"
#include "bus/ostrel_comms.h"
#include "bus/serial_comm.h"
#include "bus_waiting.h"
#include "command_context.h"
#include "commands.h"
#include "host/exceptions.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/talbus_framing.h"
#include "platform/worker.h"
#include "port_problem.h"
#include "shown_text.h"
#include "sim/config_error.h"
#include "sim/sim_bus.h"
#include "simulator_start.h"

namespace ostrel::app {
namespace {

// The longest --timeout: a day (a service command is not left running longer).
constexpr double kMaxTimeoutSeconds = 24 * 3600.0;

// The logical units the configuration gives this ID ("PUMPB", "SAMPLER, DILUTOR"); empty for none.
std::string ConfiguredAs(int id) {
    return ConfiguredUnitNames(id);
}

// What UNIT names: a logical unit, whose ID the configuration gives, or a raw unit ID.
struct Target {
    // Picks the path in Run: a raw ID goes straight over a ServiceLink, a named unit through
    // COstrel on a COstrelComms. With a raw ID, unit stays NOTHING.
    bool raw = false;
    BusUnit unit = NOTHING;
    // Lies outside 0 to 63 until ParseTarget sets it.
    int id = -2;
    std::string who;  // "PUMPB (ID 12)", "ID 12 (PUMPB)", "ID 40"
};

// Text made up of digits alone is taken as an ID, anything else as a unit name. A typed ID is
// range-checked here, but one read from the configuration is passed on as it is, and Run checks it
// before a port is opened.
Target ParseTarget(const std::string& text) {
    Target target;
    const bool digits =
        !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
        // Three or more digits become 64, which the next line refuses, so std::stoi never meets a
        // number too long for an int. "07" is ID 7, while "007" is refused although its value
        // would fit.
        const int id = text.size() <= 2 ? std::stoi(text) : 64;
        if (!platform::talbus::IsValidUnitId(id)) RefuseUsage("unit ID " + text + " is not 0 to 63");
        target.raw = true;
        target.id = id;
        target.who = "ID " + std::to_string(id);
        // The configured names are for display; the command still goes to the number typed.
        if (std::string as = ConfiguredAs(id); !as.empty()) target.who += " (" + as + ")";
        return target;
    }
    // NOTHING is refused even if the parser accepts it as a name, because it addresses no unit.
    if (!ParseBusUnit(text, target.unit) || target.unit == NOTHING) {
        RefuseUsage("unknown unit '" + text +
                    "' (SAMPLER, DILUTOR, SECOND_DILUTOR, VALVE, PUMPA to PUMPD, TALBUS, UVDETECTOR, or a "
                    "unit ID 0 to 63)");
    }
    target.id = COstrelComms::ReadUnitID(target.unit);
    target.who = std::string(BusUnitName(target.unit)) + " (ID " + std::to_string(target.id) + ")";
    return target;
}

// Empty strings mean the option was not given, and a timeout of 0 means no limit (TimeLimit::Set).
// The command line cannot set that 0 itself, as TimeoutRange refuses it.
struct PortOptions {
    std::string simulate;
    std::string port;
    double timeout = 0;
};

// The port a command talks through: the simulator's, the one given, or the configured one.
struct OpenedPort {
    // Keeps the simulator running for as long as this object lives. Run and Scan declare their
    // OpenedPort before the link, so the link is destroyed first and the simulator after it.
    std::unique_ptr<sim::SimBus> simulator;
    std::string name;
};

// The simulator's device comes first, then --port, then the configured port, which is read when
// neither option supplied a name. The who text is put in front of the failure message and brings
// its own separator ("PUMPC (ID 9): "); the scan passes an empty one.
OpenedPort ChoosePort(const PortOptions& options, const std::string& command, const std::string& who) {
    OpenedPort opened;
    opened.name = options.port;
    if (!options.simulate.empty()) {
        opened.simulator = StartSimulator(command, options.simulate);
        opened.name = opened.simulator->DevicePath();
    }
    if (opened.name.empty()) opened.name = ReadCommPortName();
    if (opened.name.empty()) {
        CommandContext(command).Fail(who + "no port configured (\"Comm Port\" under " +
                                         std::string(kCommsKey) + "); give --port or --simulate",
                                     kExitBadInput);
    }
    return opened;
}

// One struct serves both identify and send. Run tests identify first, then a non-empty immediate,
// and treats whatever is left as a buffered command.
struct BusOptions : PortOptions {
    std::string unit;
    std::string immediate;
    std::string buffered;
    bool identify = false;
};

// Resolves the unit, checks the bytes to be sent, opens the port, sends one command and prints its
// reply. Failures leave through an exception from Fail, so returning normally means that a reply
// was printed.
void Run(const BusOptions& options) {
    const CommandContext context("bus");
    const Target target = ParseTarget(options.unit);
    const std::string& who = target.who;
    // Refused before the bus is touched: each would put other bytes on the line than asked for.
    if (!platform::talbus::IsValidUnitId(target.id)) {
        // Reached for an ID from the configuration, since ParseTarget has already refused a typed
        // one out of range. A configured 70, for example, is reported with connect byte 198.
        context.Fail(who + ": the configured unit ID is not 0 to 63 (its connect byte would be " +
                         std::to_string(target.id + 128) + ")",
                     kExitBadInput);
    }
    // The emptiness test must come first: identify and buffered commands leave this string empty,
    // and then there is no character to check.
    if (!options.immediate.empty() && !platform::talbus::IsValidImmediateChar(options.immediate[0])) {
        RefuseUsage(who + ": the immediate command '" + Shown(options.immediate) +
                    "' is a framing byte (acknowledge, line feed, carriage return or high bit)");
    }
    if (!platform::talbus::IsValidBufferedText(options.buffered)) {
        RefuseUsage(who + ": the buffered command \"" + Shown(options.buffered) +
                    "\" holds a control or high-bit character; only printable characters can go in a line");
    }

    const OpenedPort port = ChoosePort(options, "bus", who + ": ");
    // The time starts counting here, so starting a simulator does not use up the --timeout, but
    // opening the port does.
    const TimeLimit limit(options.timeout);

    // Buffered is what remains when neither of the other two forms was chosen; the send callback
    // has already refused a call that gives neither option.
    const bool buffered = !options.identify && options.immediate.empty();
    // Identify gives '%', and --immediate V gives 'V'. For a buffered command this is 0, which is
    // never sent, because both paths below test buffered before using it.
    const char immediate = options.identify ? '%' : (options.immediate.empty() ? 0 : options.immediate[0]);
    const std::string what = options.identify ? "identify (immediate '%')"
                             : buffered       ? "buffered command \"" + Shown(options.buffered) + "\""
                                              : "immediate command '" + Shown(options.immediate) + "'";
    const std::string label = options.identify ? " identity: " : buffered ? " echoed: " : " reply: ";
    const std::string waiting =
        "ostrel bus: waiting for " + who + " to answer on " + port.name +
        (limit.Set() ? " (at most " + limit.Text() + ")" : " (--timeout SECONDS limits it)") + "...";
    // "PUMPC (ID 9): identify (immediate '%') failed on PORT (why[; given up ...])[: the system's text]"
    auto failed = [&](const std::string& reason, const std::string& systemText) {
        // Whether the limit has passed is asked at the moment of failure, so with --timeout 5 a
        // late failure reads "(why; given up at the --timeout of 5 s)" and an earlier one just
        // "(why)". Fail throws, so clean-up has to come before a call to this lambda.
        context.Fail(who + ": " + what + " failed on " + port.name + " (" + reason +
                         (limit.Passed() ? "; given up at the --timeout of " + limit.Text() : "") + ")" +
                         (systemText.empty() ? "" : ": " + systemText),
                     kExitFailure);
    };

    if (target.raw) {
        ServiceLink link;
        CFileException error;
        if (!link.OpenPort(nullptr, &port.name, CFile::modeReadWrite, &error)) {
            context.Fail(who + ": cannot open port " + port.name + " (" + error.What() + ")" +
                             PortProblemSuffix(port.name),
                         kExitFailure);
        }
        // Without a --timeout, End() is the default time point, which stands for no limit here.
        link.GiveUpAt(limit.End());
        WaitingWord word(waiting);
        // An immediate command is passed as a string of one character, with the buffered flag
        // telling the link which kind it is. A zero result means failure.
        const int ok =
            link.Command(target.id, buffered, buffered ? options.buffered : std::string(1, immediate));
        // Stops the waiting thread and clears its line before anything else is printed, so the
        // counter cannot be drawn over the reply or the error.
        word.Done();
        if (!ok) {
            // The reason is worked out from the link's own state, so it is taken before
            // disconnecting. The disconnect in turn comes before failed(), which does not return.
            const std::string reason = LinkFailureReason(link, target.id);
            link.DisconnectAll();
            failed(reason, "");
        }
        // The reply is moved into a local string before the link is disconnected.
        const std::string reply = link.TakeReply();
        link.DisconnectAll();
        std::cout << who << label << Shown(reply) << "\n";
        return;
    }

    // A named unit goes through the real bus master, which reports failure by throwing instead of
    // by a return value.
    COstrelComms bus;
    CFileException error;
    if (!bus.OpenPort(nullptr, &port.name, CFile::modeReadWrite, &error)) {
        context.Fail(who + ": cannot open port " + port.name + " (" + error.What() + ")" +
                         PortProblemSuffix(port.name),
                     kExitFailure);
    }
    bus.GiveUpAt(limit.End());
    // Declared after bus, so it is destroyed first and never outlives the bus attached to it.
    COstrel driver;
    driver.Attach(&bus, "ostrel bus");
    try {
        // Lives inside the try block on purpose: when a driver call throws, unwinding destroys it,
        // which joins its thread and clears its line before the handler writes the error.
        WaitingWord word(waiting);
        if (options.identify)
            driver.Identify(target.unit);
        else if (!buffered)
            driver.SendImmediate(immediate, target.unit);
        else
            driver.SendBuffered(options.buffered, target.unit);
        word.Done();
        std::cout << who << label << Shown(driver.TakeReply()) << "\n";
    } catch (CCommunicationsException& e) {
        // The bus is declared outside the try block, so its state can still be read here to
        // explain the failure.
        failed(BusCommandFailureReason(e, bus, target.unit, target.id), e.GetText());
    }
}

// ---- scan ----

// "0-63", "1,2,5-9,63": the IDs to ask, in ascending order.
std::vector<int> ParseIds(const std::string& text) {
    // A set sorts the IDs and drops duplicates, so "5,1-3,2" gives 1, 2, 3, 5 and no unit is asked
    // twice.
    std::set<int> ids;
    auto number = [&](const std::string& part) {
        const bool digits =
            !part.empty() && part.size() <= 2 &&
            std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
        // Limiting the part to two digits keeps std::stoi in range. Anything else becomes -1 and
        // is refused below, including an empty part, as in "-5" or "3-".
        const int id = digits ? std::stoi(part) : -1;
        if (!platform::talbus::IsValidUnitId(id))
            RefuseUsage("--ids " + text + ": \"" + part + "\" is not a unit ID 0 to 63");
        return id;
    };
    size_t start = 0;
    // The test is <= so that an empty last item is still looked at. "1," has size 2: after "1",
    // start is 2, the item is "" and number() refuses it. For "1", start becomes 2, past the size
    // of 1, and the loop ends. An empty list is refused in the same way.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(start, comma - start);
        const size_t dash = item.find('-');
        if (dash == std::string::npos) {
            ids.insert(number(item));
        } else {
            // The split is at the first dash, so in "1-2-3" the upper end is "2-3", which number()
            // refuses.
            const int from = number(item.substr(0, dash)), to = number(item.substr(dash + 1));
            if (from > to) RefuseUsage("--ids " + text + ": the range " + item + " runs backwards");
            for (int id = from; id <= to; ++id) ids.insert(id);
        }
        start = comma + 1;
    }
    return {ids.begin(), ids.end()};
}

struct ScanOptions : PortOptions {
    std::string ids = "0-63";
};

// Asks the IDs in ascending order, prints a line for each unit that answered, then the configured
// units that stayed silent, then the totals. The results go to standard output, the progress to
// standard error. A scan cut short or without answers still prints its totals before it fails.
void Scan(const ScanOptions& options) {
    const CommandContext context("bus scan");
    const std::vector<int> ids = ParseIds(options.ids);
    const OpenedPort port = ChoosePort(options, "bus scan", "");
    ServiceLink link;
    CFileException error;
    if (!link.OpenPort(nullptr, &port.name, CFile::modeReadWrite, &error)) {
        context.Fail(
            "cannot open port " + port.name + " (" + error.What() + ")" + PortProblemSuffix(port.name),
            kExitFailure);
    }
    // Starts after the port is open, so the limit covers the asking and not the opening.
    const TimeLimit limit(options.timeout);
    link.GiveUpAt(limit.End());

    // The running ID is drawn with carriage returns and erase codes, so it is left out when
    // standard error is not a terminal.
    const bool tty = ::isatty(STDERR_FILENO) != 0;
    // The count is of distinct IDs while the brackets show the text as typed: "1,1-3" is announced
    // as 3 unit IDs.
    std::cerr << "ostrel bus scan: asking " << ids.size() << " unit IDs (" << options.ids << ") on "
              << port.name << ", one connect byte each, up to the line's read time-out (" << link.Timeout()
              << " ms) to answer" << (limit.Set() ? ", at most " + limit.Text() : "") << "\n"
              << std::flush;
    const BusScanResult result = ScanBus(link, ids, [tty](int id) {
        if (tty) std::cerr << "\rID " << id << "\033[K" << std::flush;
    });
    if (tty) std::cerr << "\r\033[K" << std::flush;

    std::set<int> answered;
    for (const BusScanAnswer& a : result.answers) {
        answered.insert(a.id);
        std::string line = Format("ID %2d: ", a.id) +
                           (a.identified ? Shown(a.identity) : "answers its connect byte, no identity reply");
        if (std::string as = ConfiguredAs(a.id); !as.empty()) line += "  (configured as " + as + ")";
        std::cout << line << "\n";
    }
    // When the time runs out, only the first result.asked IDs were tried. Units beyond them must
    // not be reported as silent, so the comparison below uses this part of the list.
    const std::set<int> asked(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(result.asked));
    for (BusUnit unit : kLogicalUnits) {
        // A unit without a configured ID is skipped, as there is no address at which it could have
        // been expected.
        if (!COstrelComms::HasConfiguredID(unit)) continue;
        const int id = COstrelComms::ReadUnitID(unit);
        if (asked.count(id) && !answered.count(id))
            std::cout << BusUnitName(unit) << " (ID " << id << ") is configured but did not answer\n";
    }
    std::cout << result.answers.size() << " of " << asked.size() << " unit IDs asked answer on " << port.name
              << "\n";
    // Tested before the empty result, so a scan that ran out of time is not reported as a bus
    // where nobody answers. With 64 IDs of which 10 were asked, the message says 54 IDs were not
    // asked.
    if (result.stoppedAt) {
        context.Fail("stopped at the --timeout of " + limit.Text() + " before ID " +
                         std::to_string(*result.stoppedAt) + "; " +
                         std::to_string(ids.size() - asked.size()) + " IDs not asked",
                     kExitFailure);
    }
    if (result.answers.empty()) {
        context.Fail("no unit answered on " + port.name +
                         " (check the cable, the port settings and that the units are on)",
                     kExitFailure);
    }
}

// An empty string returned from the check means the value is accepted; other text is the error
// shown.
CLI::Validator TimeoutRange() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            char* end = nullptr;
            const double seconds = std::strtod(value.c_str(), &end);
            // The end pointer must reach the end of the text, so "5s" is refused. Writing
            // !(seconds > 0) instead of seconds <= 0 also catches nan, for which every comparison
            // is false; inf fails the upper limit.
            if (value.empty() || end != value.c_str() + value.size() || !(seconds > 0) ||
                seconds > kMaxTimeoutSeconds)
                return "--timeout " + value + " is not a number of seconds above 0, up to 86400";
            return std::string();
        },
        "SECONDS (above 0, up to 86400)");
}

// CLI11 keeps references to the fields of options and fills them during parsing, so the struct
// must outlive the parse. The callers ensure this with shared pointers held by their callbacks.
void AddPortOptions(CLI::App* cmd, PortOptions& options) {
    CLI::Option* simulate = cmd->add_option("--simulate", options.simulate,
                                            "run against a simulator built from this configuration");
    CLI::Option* port =
        cmd->add_option("--port", options.port, "port to open instead of the configured \"Comm Port\"");
    // One or the other: a port given beside --simulate would otherwise be ignored silently.
    simulate->excludes(port);
    port->excludes(simulate);
    cmd->add_option("--timeout", options.timeout,
                    "give up after SECONDS (default: when the line's retries run out, 20 connect attempts "
                    "of one read time-out each)")
        ->check(TimeoutRange());
}

// Constructing this static object hands over the set-up function; the lambda gets the root when
// the commands are registered, at place 70 in ascending order.
CommandRegistrar registrar(70, [](CLI::App& root) {
    CLI::App* busCmd = root.add_subcommand(
        "bus", "service commands on the TALBUS (one command, reply printed; which unit IDs answer)");
    // Exactly one of identify, send and scan must be given.
    busCmd->require_subcommand(1);

    auto addCommon = [](CLI::App* cmd, BusOptions& options) {
        cmd->add_option(
               "UNIT", options.unit,
               "logical unit (SAMPLER, DILUTOR, VALVE, PUMPA..PUMPD, TALBUS, ...) or a unit ID 0 to 63")
            ->required();
        AddPortOptions(cmd, options);
    };

    // The callback's copy of the pointer keeps the options alive after this function returns,
    // until parsing has filled them and Run reads them. Send and scan do the same.
    auto identify = std::make_shared<BusOptions>();
    identify->identify = true;
    CLI::App* identifyCmd =
        busCmd->add_subcommand("identify", "send the identity command '%' and print the reply");
    addCommon(identifyCmd, *identify);
    identifyCmd->callback([identify] { Run(*identify); });

    auto send = std::make_shared<BusOptions>();
    CLI::App* sendCmd = busCmd->add_subcommand("send", "send one immediate or buffered command");
    addCommon(sendCmd, *send);
    // With exactly one character guaranteed, Run can take a non-empty immediate to mean that the
    // option was given, and use its first character.
    CLI::Option* immediate = sendCmd->add_option("--immediate", send->immediate, "one command character")
                                 ->check([](const std::string& v) {
                                     return v.size() == 1 ? std::string() : "exactly one character";
                                 });
    CLI::Option* buffered = sendCmd->add_option("--buffered", send->buffered, "a command line");
    immediate->excludes(buffered);
    buffered->excludes(immediate);
    sendCmd->callback([send, sendCmd] {
        // An empty --buffered "" would send an empty line to the unit.
        if (sendCmd->count("--immediate") == 0 && send->buffered.empty())
            RefuseUsage("give --immediate C or --buffered TEXT");
        Run(*send);
    });

    auto scan = std::make_shared<ScanOptions>();
    CLI::App* scanCmd =
        busCmd->add_subcommand("scan", "ask each unit ID in turn: which answer, and their identity");
    scanCmd->add_option("--ids", scan->ids, "the IDs to ask: 0-63 (default), or a list such as 1-12,63");
    AddPortOptions(scanCmd, *scan);
    scanCmd->callback([scan] { Scan(*scan); });
});

}  // namespace
}  // namespace ostrel::app
