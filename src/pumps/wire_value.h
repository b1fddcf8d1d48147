#pragma once
// The integers the pump commands carry are computed in floating point (a flow scaled to the head,
// a volume in hundredths, a pressure in tenths). Converting such a value is checked first: out of
// range, or not a number, is an error, never a wrapped value on the wire.
#include <string>

namespace ostrel {

// value truncated toward zero, as C's conversion does, once it lies within low..high (the
// truncated value). Otherwise a communications exception with code 1 (the pump's own error, as
// its alarms are) whose text names who, what, the value and the range; nothing has been sent.
int WireInt(double value, int low, int high, const char* what, const std::string& who = {});

// Whether value converts to an int without leaving low..high.
bool FitsWireInt(double value, int low, int high);

}  // namespace ostrel
