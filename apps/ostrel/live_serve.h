#pragma once
// --serve [ADDRESS:]PORT and --token of `ostrel run` and `ostrel pump run`: the live page of the
// run (src/view/live_server.h), following the command's event stream.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "view/live_server.h"

namespace ostrel::app {

struct ServeOptions {
    std::string serve;  // empty: no page
    std::string token;
};

void AddServeOptions(CLI::App* command, ServeOptions& options);

// Checks the options before anything starts (a usage error for a bad address, a token missing
// for an address other than loopback, a token without --serve).
void CheckServeOptions(const ServeOptions& options);

// Starts the page's server on the command's stream and says where it is ("Live page: URL" on
// standard output, or a "serving" object with --json). Null without --serve. Throws
// CLI::RuntimeError (exit 1, "ostrel <who>: cannot listen on ...") when it cannot listen.
std::unique_ptr<view::LiveServer> StartLiveServer(const ServeOptions& options, view::LiveRun run,
                                                  const std::string& who);

}  // namespace ostrel::app
