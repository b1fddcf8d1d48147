/*
 * Words a port that will not open, as a suffix for a host's message or as advice when none is set.
 */
#include "run/port_messages.h"

#include "bus/serial_comm.h"
#include "platform/serial_port.h"

namespace ostrel {

std::string PortProblemSuffix(const std::string& port) {
    if (port.empty()) return std::string();
    std::string why = platform::PortOpenProblem(port);
    // The leading ": " lets a caller append this unconditionally.
    return why.empty() ? std::string() : ": " + why;
}

std::string NoPortConfigured() {
    return std::string("no port configured: set \"Comm Port\" under ") + kCommsKey +
           " (ostrel configure) or use --simulate CONFIG";
}

}  // namespace ostrel
