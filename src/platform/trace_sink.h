#pragma once
// Lower layers (the platform's non-interactive message boxes, serial warnings) report through one
// sink that the bus layer points at its trace function. Without a sink, lines go to stderr only
// when OSTREL_VERBOSE is set.
#include <functional>
#include <string>

namespace ostrel::platform {

using TraceSink = std::function<void(const std::string& line)>;
void SetTraceSink(TraceSink sink);
void PlatformTrace(const std::string& line);

}  // namespace ostrel::platform
