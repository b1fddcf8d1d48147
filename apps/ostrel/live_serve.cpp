/*
 * Adds the --serve and --token options to a command, checks them and starts the live page they ask
 * for. The functions share one ServeOptions and run in that order around the parse: the check
 * comes before anything starts, and the start relies on it having refused a bad address. The
 * running server follows the command's event stream and belongs to the caller.
 */
#include "live_serve.h"

#include <iostream>

#include "command_context.h"
#include "commands.h"
#include "json_output.h"

namespace ostrel::app {
namespace {

// A token that guards a page on the network should not be guessable.
constexpr size_t kMinTokenLength = 12;

}  // namespace

void AddServeOptions(CLI::App* command, ServeOptions& options) {
    command->add_option("--serve", options.serve,
                        "serve a live page of the run on [ADDRESS:]PORT (address 127.0.0.1 unless given; "
                        "port 0 picks a free one; see docs/live-page.md)");
    command->add_option("--token", options.token,
                        "the token every request to the live page must carry (?token=... or "
                        "\"Authorization: Bearer ...\"); needed when --serve binds an address other than "
                        "loopback");
}

void CheckServeOptions(const ServeOptions& options) {
    if (options.serve.empty()) {
        if (!options.token.empty()) RefuseUsage("--token needs --serve");
        return;
    }
    view::ServeAddress address;
    std::string why;
    if (!view::ParseServeAddress(options.serve, address, why)) RefuseUsage("--serve: " + why);
    // A loopback address may go without a token; any other address needs one.
    if (!view::IsLoopback(address.host) && options.token.empty())
        RefuseUsage("--serve " + options.serve +
                    " opens the page to other machines: give a --token that every request must carry");
    // Applies on loopback too: a token of 11 characters is refused, one of 12 is accepted.
    if (!options.token.empty() && options.token.size() < kMinTokenLength)
        RefuseUsage("--token must be at least " + std::to_string(kMinTokenLength) + " characters long");
}

std::unique_ptr<view::LiveServer> StartLiveServer(const ServeOptions& options, view::LiveRun run,
                                                  const std::string& who) {
    if (options.serve.empty()) return nullptr;
    view::LiveServerOptions serverOptions;
    std::string why;
    view::ParseServeAddress(options.serve, serverOptions.address, why);  // checked before
    serverOptions.token = options.token;
    auto server = std::make_unique<view::LiveServer>(serverOptions, std::move(run));
    if (!server->Start(why)) {
        CommandContext(who).Fail(why, kExitFailure);
    }
    // Follows the stream before the "serving" event is emitted below, so that event comes after
    // the page is attached.
    server->Follow(CommandEvents());
    const std::string hint = options.token.empty() ? "" : " (add ?token=... with your token)";
    // With --json the address must be an event, as plain text would break the JSON lines. It says
    // whether a token is set, not what it is.
    if (JsonOutputOn())
        CommandEvents().Emit("serving", 0, {{"url", server->Url()}, {"token", !options.token.empty()}});
    else
        std::cout << "Live page: " << server->Url() << hint << std::endl;
    return server;
}

}  // namespace ostrel::app
