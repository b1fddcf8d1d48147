#pragma once
// The one root of the errors this project adds to the system: a failure that has a text for a
// person (which file, which field, what is wrong) and no code of the system's own. Every such
// error class derives from Error, so a caller that wants all of them catches one type:
//     platform  PathError, RegistryError
//     host      MethodFormatError, SampleListError
//     run       BatchError
//     sim       sim::ConfigError
//
// The system's own exceptions stay a family of their own, rooted in CException
// (platform/exceptions.h, host/exceptions.h, bus/bus_failure.h): they carry codes the
// controllers turn into status texts, and are thrown and caught where the instruments' control
// has them. Neither root derives from the other.
//
// Faults of the standard library's own kinds keep their standard types: std::system_error for
// an operating-system call that failed, std::invalid_argument for an argument refused before
// anything is done.
//
// Inside the device classes the name Error is also the host operation Error(text) of their
// interfaces; spell the class ostrel::Error there.
#include <stdexcept>

namespace ostrel {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace ostrel
