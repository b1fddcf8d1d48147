/*
 * Points OSTREL_HOME at a temporary folder and sets up the simulated port; a caller makes its
 * DemoHome before calling StartDemoLine, so that the settings land in that folder.
 */
#include "demo_home.h"

#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>

#include "bus/serial_comm.h"
#include "command_context.h"
#include "commands.h"
#include "host/config_pages.h"
#include "host/inlet_utilities.h"
#include "platform/registry_keys.h"
#include "sim/sim_bus.h"

namespace ostrel::app {

DemoHome::DemoHome() {
    namespace fs = std::filesystem;
    // Left empty when the variable was unset, so the destructor can tell "unset" from "set to
    // nothing".
    if (const char* old = std::getenv("OSTREL_HOME")) m_oldHome = old;
    std::string pattern = (fs::temp_directory_path() / "ostrel-demo-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the writable string.
    if (!::mkdtemp(pattern.data())) {
        CommandContext("demo").Fail("cannot make a temporary folder", kExitFailure);
    }
    m_path = pattern;
    ::setenv("OSTREL_HOME", m_path.c_str(), 1);
}

DemoHome::~DemoHome() {
    if (m_oldHome)
        ::setenv("OSTREL_HOME", m_oldHome->c_str(), 1);
    else
        ::unsetenv("OSTREL_HOME");
    // Failures go to ec, because an exception leaving a destructor would end the process.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void StartDemoLine(sim::SimBus& bus) {
    if (!bus.Start())
        CommandContext("demo").Fail("cannot open a pseudo-terminal: " + bus.LastError(), kExitFailure);
    CCommsPage::WriteDefaults();
    const std::string comms = kCommsKey;
    WriteRegistryPath(keys::kCommPort, bus.DevicePath());
    WriteRegistryPath(comms + "\\Comms Delay", 0);
    WriteRegistryPath(comms + "\\Timeout", 200);
}

}  // namespace ostrel::app
