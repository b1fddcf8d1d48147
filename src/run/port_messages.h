#pragma once
// What a host says when the installation's port would not open: the same words from every command
// of the program and from the Python module.
#include <string>

namespace ostrel {

// ": <why>" (the OS error, and the device a COM name maps to), or empty when the port opens now
// or no port is named.
std::string PortProblemSuffix(const std::string& port);

// What to do when no port is configured.
std::string NoPortConfigured();

}  // namespace ostrel
