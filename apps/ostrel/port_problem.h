#pragma once
// The reason a port would not open, for the end of a "cannot open the port" message.
#include <string>

#include "bus/serial_comm.h"
#include "platform/serial_port.h"

namespace ostrel::app {

// ": <why>" (the OS error, and the device a COM name maps to), or empty when the port opens now.
inline std::string PortProblemSuffix(const std::string& port) {
    if (port.empty()) return std::string();
    std::string why = platform::PortOpenProblem(port);
    return why.empty() ? std::string() : ": " + why;
}

// What to do when no port is configured, the same in every command.
inline std::string NoPortConfigured() {
    return std::string("no port configured: set \"Comm Port\" under ") + kCommsKey +
           " (ostrel configure) or use --simulate CONFIG";
}

}  // namespace ostrel::app
