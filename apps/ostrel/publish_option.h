#pragma once
// --publish mqtt://HOST[:PORT]/PREFIX (or mqtts://) of `ostrel run`, `ostrel pump run` and
// `ostrel autosampler inject`: the run's events published to the lab's broker (src/fleet,
// docs/fleet.md). Without the option the registry's "\Broker" under "Inlets\InletKernel\Ostrel\Fleet"
// makes every such run publish; the stack's name and the login come from the registry too.
//
// Publishing never changes how a run goes: a broker that is down or refuses the login is a
// warning on standard error (and in the trace), and the run goes on.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

namespace ostrel::app {

// Adds --publish to a command that runs something; kind names it in the status ("batch", "pump",
// "inject"). A URL that cannot be used is a usage error when the command line is parsed.
void AddPublishOption(CLI::App* command, const std::string& kind);

// The publisher of the command that was parsed, following CommandEvents() from now until it goes
// (its end delivers what is queued, bounded, and says "offline"). Null when the command has no
// --publish and the registry names no broker, or when the settings cannot be used (a warning
// then, and the run goes on). who: "run", "pump run", ... for the messages.
class Publishing;
std::unique_ptr<Publishing> StartPublishing(const std::string& who);

// Whether this process publishes now (a command that prints its events only with --json emits
// them for the broker too).
bool PublishingOn();

class Publishing {
  public:
    struct Impl;
    explicit Publishing(std::unique_ptr<Impl> impl);
    ~Publishing();
    Publishing(const Publishing&) = delete;
    Publishing& operator=(const Publishing&) = delete;

  private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace ostrel::app
