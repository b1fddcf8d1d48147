/*
 * Sends a command's run events to an MQTT broker for as long as the returned Publishing object
 * lives. AddPublishOption must come before parsing: it records where each command's URL will be
 * stored. StartPublishing, called after parsing, finds the command that was parsed, merges its URL
 * with the registry settings and attaches a publisher to CommandEvents(). Settings it cannot use
 * end in a warning and a null result, not in a failed run.
 */
#include "publish_option.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <vector>

#include "bus/serial_comm.h"
#include "fleet/broker_url.h"
#include "fleet/fleet_config.h"
#include "fleet/fleet_publisher.h"
#include "json_output.h"
#include "platform/registry_keys.h"
#include "run/batch_report.h"

namespace ostrel::app {
namespace {

// The parser keeps a reference to url, so the object must not move; the list holds pointers so
// that its growth leaves the object in place.
struct PublishOption {
    CLI::App* command = nullptr;
    std::string kind;
    std::string url;
};

// The commands that take --publish (one of them runs per process).
std::vector<std::unique_ptr<PublishOption>>& Options() {
    static std::vector<std::unique_ptr<PublishOption>> options;
    return options;
}

std::atomic<bool> g_publishing{false};

CLI::Validator BrokerUrlCheck() {
    // CLI11 takes an empty string as acceptance and other text as the error to show. The parsed
    // URL is dropped here and parsed again in StartPublishing.
    return CLI::Validator(
        [](std::string& text) {
            fleet::BrokerUrl url;
            std::string why;
            return fleet::ParseBrokerUrl(text, url, why) ? std::string() : why;
        },
        "URL");
}

}  // namespace

struct Publishing::Impl {
    std::string who;
    std::unique_ptr<fleet::FleetPublisher> publisher;
    uint64_t note = 0;
};

Publishing::Publishing(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// The note calls the publisher through a raw pointer, so it is removed before m_impl frees the
// publisher.
Publishing::~Publishing() {
    m_impl->publisher->Stop();
    ReportNotes::Remove(m_impl->note);
    g_publishing = false;
}

void AddPublishOption(CLI::App* command, const std::string& kind) {
    auto option = std::make_unique<PublishOption>();
    option->command = command;
    option->kind = kind;
    command
        ->add_option("--publish", option->url,
                     "publish the run's events to an MQTT broker: mqtt://HOST[:PORT]/PREFIX or mqtts://... "
                     "(default: the registry's Fleet\\Broker; see docs/fleet.md)")
        ->check(BrokerUrlCheck());
    Options().push_back(std::move(option));
}

bool PublishingOn() {
    return g_publishing.load();
}

std::unique_ptr<Publishing> StartPublishing(const std::string& who) {
    const PublishOption* parsed = nullptr;
    for (const auto& option : Options())
        if (option->command->parsed()) parsed = option.get();
    if (!parsed) return nullptr;
    const std::string prefix = "ostrel " + who + ": warning: ";
    // Captures the prefix by value because the publisher keeps a copy of this function after
    // StartPublishing has returned.
    auto warn = [prefix](const std::string& text) {
        std::cerr << prefix << text << "\n";
        CommsTrace("WARNING: %s", text.c_str());
    };

    fleet::FleetSettings settings;
    std::string why;
    // The result is held back until a URL is known: with neither --publish nor a registry broker,
    // unreadable settings raise no warning.
    const bool settingsRead = fleet::ReadFleetSettings(settings, why);
    const std::string urlText = parsed->url.empty() ? settings.broker : parsed->url;
    if (urlText.empty()) return nullptr;
    if (!settingsRead) {
        warn("not publishing to " + urlText + ": " + why);
        return nullptr;
    }
    fleet::PublisherOptions options;
    if (!fleet::ParseBrokerUrl(urlText, options.broker, why)) {  // the registry's: --publish is checked
        warn("not publishing: \"Broker\" under " + std::string(keys::kFleet) + ": " + why);
        return nullptr;
    }
    if (!settings.warning.empty()) warn(settings.warning);
    options.stack = settings.stack;
    options.kind = parsed->kind;
    options.credentials = settings.credentials;
    options.caFile = settings.caFile;
    options.queueLimit = settings.queueLimit;

    auto impl = std::make_unique<Publishing::Impl>();
    impl->who = who;
    impl->publisher = std::make_unique<fleet::FleetPublisher>(
        options, [warn](fleet::FleetPublisher::Notice notice, const std::string& text) {
            if (notice == fleet::FleetPublisher::Notice::kWarning)
                warn(text);
            else
                CommsTrace("Info: %s", text.c_str());
        });
    // Points at the heap object, which stays put when impl is moved into the Publishing returned
    // below.
    fleet::FleetPublisher* publisher = impl->publisher.get();
    impl->note = ReportNotes::Add([publisher]() -> std::vector<std::string> {
        const uint64_t dropped = publisher->Dropped();
        // An empty list adds nothing to the report. A count of 1 reads "1 event was dropped", 3
        // reads "3 events were dropped".
        if (dropped == 0) return {};
        return {"publishing to " + publisher->Broker().Text() + ": " + std::to_string(dropped) +
                (dropped == 1 ? " event was" : " events were") + " dropped while the broker was away"};
    });
    publisher->Start();
    // Following begins before the "publishing" event is emitted below, so with JSON output the
    // publisher receives that event too.
    publisher->Follow(CommandEvents());
    g_publishing = true;
    const std::string url = publisher->Broker().Text();
    if (JsonOutputOn())
        CommandEvents().Emit("publishing", 0,
                             {{"url", url}, {"stack", options.stack}, {"run", publisher->RunId()}});
    else
        std::cout << "Publishing to " << url << " as " << options.stack << " (run " << publisher->RunId()
                  << ")" << std::endl;
    CommsTrace("Info: publishing to %s as %s (run %s)", url.c_str(), options.stack.c_str(),
               publisher->RunId().c_str());
    return std::make_unique<Publishing>(std::move(impl));
}

}  // namespace ostrel::app
