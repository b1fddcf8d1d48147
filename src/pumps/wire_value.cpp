/*
 * Checks a computed value against a command's integer range before converting it, and throws with
 * a descriptive text when it does not fit.
 */
#include "pumps/wire_value.h"

#include <cmath>

#include "host/exceptions.h"
#include "platform/format.h"

namespace ostrel {

bool FitsWireInt(double value, int low, int high) {
    if (!std::isfinite(value)) return false;
    // The truncated value is compared: for 0 to 100, both 100.9 and -0.5 fit.
    const double truncated = std::trunc(value);
    return truncated >= static_cast<double>(low) && truncated <= static_cast<double>(high);
}

int WireInt(double value, int low, int high, const char* what, const std::string& who) {
    if (FitsWireInt(value, low, high)) return static_cast<int>(value);
    const std::string prefix = who.empty() ? std::string() : who + ": ";
    ThrowCCommunicationsException(
        1, prefix + Format("%s out of range: %g, the command takes %d to %d; nothing sent", what, value, low,
                           high));
}

}  // namespace ostrel
