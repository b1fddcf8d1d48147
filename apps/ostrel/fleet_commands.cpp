// "ostrel fleet": every stack that publishes to the lab's broker, as a table on the terminal
// (redrawn as it changes) and, with --serve, as a web page that updates itself. It reads the
// broker and nothing else: no message from it drives anything (docs/fleet.md).
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "bus/serial_comm.h"
#include "command_context.h"
#include "commands.h"
#include "fleet/broker_url.h"
#include "fleet/fleet_config.h"
#include "fleet/fleet_page.h"
#include "fleet/fleet_table.h"
#include "fleet/fleet_watcher.h"
#include "platform/registry_keys.h"
#include "stop_signals.h"
#include "view/live_server.h"

namespace ostrel::app {
namespace {

// The defaults carry meaning: seconds 0 runs until a stop signal, an empty serve means no web
// page, and an empty broker falls back to the stored setting.
struct FleetCommand {
    std::string broker;
    double seconds = 0;
    bool once = false;
    int stale = 90;
    std::string serve;
    std::string token;
};

// Settles the first picture: once subscribed, the broker sends every retained status and online
// at once; the table is drawn when they have stopped coming for a moment (at most a few seconds).
void WaitForRetained(const fleet::FleetWatcher& watcher) {
    // Waits up to 10 s for the subscription, in steps of 100 ms. Without one it simply returns,
    // and the caller draws whatever the watcher holds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!watcher.Subscribed() && std::chrono::steady_clock::now() < until)
        watcher.WaitForChange(watcher.Version(), 100);
    if (!watcher.Subscribed()) return;
    const auto settleUntil = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Ends at the first 300 ms without a change, or after 3 s if messages keep coming, so a busy
    // broker cannot hold back the first table.
    while (std::chrono::steady_clock::now() < settleUntil)
        if (!watcher.WaitForChange(watcher.Version(), 300)) break;
}

// Checks the command line first, then reads the settings, then starts the watcher and the page, so
// a wrong option is refused before anything is connected or served.
void Run(const FleetCommand& command) {
    const CommandContext context("fleet");
    if (command.stale < 1) RefuseUsage("--stale must be at least 1 second");
    if (command.once && command.seconds > 0) RefuseUsage("--once and --seconds cannot go together");
    if (!command.token.empty() && command.serve.empty()) RefuseUsage("--token needs --serve");
    view::ServeAddress address;
    if (!command.serve.empty()) {
        std::string why;
        if (!view::ParseServeAddress(command.serve, address, why)) RefuseUsage("--serve: " + why);
        // A loopback address may go without a token. For other addresses a missing token has
        // length 0 and is refused by the same test as a short one.
        if (!view::IsLoopback(address.host) && command.token.size() < 12)
            RefuseUsage("--serve " + command.serve +
                        " opens the page to other machines: give a --token of at least 12 characters");
    }

    fleet::FleetSettings settings;
    std::string why;
    // Read even when --broker is given, because the credentials and the CA file come from the
    // settings alone.
    if (!fleet::ReadFleetSettings(settings, why)) context.Fail(why, kExitBadInput);
    // The command line takes precedence over the stored broker.
    const std::string urlText = command.broker.empty() ? settings.broker : command.broker;
    if (urlText.empty())
        RefuseUsage("give --broker mqtt://HOST[:PORT]/PREFIX (or set \"Broker\" under " +
                    std::string(keys::kFleet) + ")");
    fleet::WatcherOptions options;
    if (!fleet::ParseBrokerUrl(urlText, options.broker, why)) RefuseUsage("--broker: " + why);
    if (!settings.warning.empty()) std::cerr << "ostrel fleet: warning: " << settings.warning << "\n";
    options.credentials = settings.credentials;
    options.caFile = settings.caFile;

    // Both kinds of notice go to the trace, but only warnings reach the terminal. They use
    // standard error, so the table on standard output stays free of them when it is redirected.
    fleet::FleetWatcher watcher(options, [](fleet::FleetWatcher::Notice notice, const std::string& text) {
        if (notice == fleet::FleetWatcher::Notice::kWarning)
            std::cerr << "ostrel fleet: warning: " << text << "\n";
        CommsTrace("%s: %s", notice == fleet::FleetWatcher::Notice::kWarning ? "WARNING" : "Info",
                   text.c_str());
    });
    watcher.Start();

    // Built on the watcher, so it is declared after it and stopped before it; otherwise the page
    // could be asked for rows while its source is already gone.
    std::unique_ptr<fleet::FleetPage> page;
    if (!command.serve.empty()) {
        fleet::FleetPageOptions pageOptions;
        pageOptions.host = address.host;
        pageOptions.port = address.port;
        pageOptions.token = command.token;
        pageOptions.staleSeconds = command.stale;
        page = std::make_unique<fleet::FleetPage>(pageOptions, watcher);
        if (!page->Start(why)) context.Fail(why, kExitFailure);
        std::cout << "Fleet page: " << page->Url()
                  << (command.token.empty() ? "" : " (add ?token=... with your token)") << std::endl;
    }

    const std::string& prefix = options.broker.prefix;
    // Rows are worked out anew on each call with the current time, so ages and stale marks can
    // change the text even when no message has come.
    auto table = [&] {
        return fleet::RenderFleetTable(fleet::ViewRows(watcher.Stacks(), fleet::WallClockMs(), command.stale),
                                       prefix);
    };
    WaitForRetained(watcher);
    if (command.once) {
        std::cout << table() << std::flush;
        return;
    }
    // Redrawn on each change and every second (the ages move on); on a terminal in place.
    const bool tty = ::isatty(STDOUT_FILENO);
    // Fractions are kept to the millisecond: 1.5 gives 1500 ms. With 0 the end lies at the clock's
    // maximum, so only a stop signal ends the loop.
    const auto end = command.seconds > 0
                         ? std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(static_cast<int64_t>(command.seconds * 1000))
                         : std::chrono::steady_clock::time_point::max();
    std::string shown;
    while (std::chrono::steady_clock::now() < end && !StopSignalNoted()) {
        const std::string text = table();
        // Unchanged text is not written again, which keeps redirected output down to one table for
        // each difference.
        if (text != shown) {
            if (tty)
                std::cout << "\033[H\033[J"
                          << "Fleet at " << options.broker.Text() << "\n\n"
                          << text << std::flush;
            else
                std::cout << text << "\n" << std::flush;
            shown = text;
        }
        // The limit of one second also bounds how long a stop signal or the end time can go
        // unnoticed, as both are tested only at the top of the loop.
        watcher.WaitForChange(watcher.Version(), 1000);
    }
    if (page) page->Stop();
    watcher.Stop();
}

CommandRegistrar registrar(88, [](CLI::App& root) {
    // Shared with the callback, so the values outlive this function and are filled in by the time
    // Run reads them.
    auto command = std::make_shared<FleetCommand>();
    CLI::App* fleet = root.add_subcommand(
        "fleet",
        "every stack publishing to the lab's MQTT broker: state, sample, pressure, last event and its age, "
        "stale stacks marked (see docs/fleet.md)");
    fleet->add_option("--broker", command->broker,
                      "the broker and topic prefix: mqtt://HOST[:PORT]/PREFIX or mqtts://... (default: the "
                      "registry's Fleet\\Broker)");
    fleet->add_flag("--once", command->once,
                    "print the table once (after the broker's retained status) and end");
    fleet->add_option("--seconds", command->seconds, "end after this many seconds (0: until Ctrl-C)")
        ->check(SecondsRange());
    // Has no range check here; Run refuses values below 1, together with the option combinations
    // it rules out.
    fleet->add_option("--stale", command->stale,
                      "mark a stack stale when nothing came from its running run for this many seconds "
                      "(default 90)");
    fleet->add_option(
        "--serve", command->serve,
        "serve the fleet as a web page on [ADDRESS:]PORT (address 127.0.0.1 unless given; port 0 "
        "picks a free one)");
    fleet->add_option(
        "--token", command->token,
        "the token every request to the page must carry (?token=...); needed when --serve binds an "
        "address other than loopback");
    fleet->callback([command] { Run(*command); });
});

}  // namespace
}  // namespace ostrel::app
