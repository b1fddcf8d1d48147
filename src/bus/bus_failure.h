#pragma once
// Why a bus command failed, carried from the port through the command's ticket into the
// communications exception a driver throws, so that a caller can say more than "bus fault".
//
// The exception's own text stays the system's message ("Failed to communicate with the Ostrel
// TALBUS : RS232 Communications Fault."); the cause travels beside it (BusFailureOf) and
// FullText() puts it after that message.
//
// Errors: the bus throws the system's family only (CBusCommunicationsException, CFileException for
// the port); the port's own calls report by result and LastError(). Nothing here derives from Error.
#include <string>

#include "bus/bus_unit.h"
#include "host/exceptions.h"

namespace ostrel {

enum class BusFailureCause {
    None,
    PortError,   // the port reported an error (osError holds the errno)
    PortGone,    // the device went away (closed, unplugged)
    NoAnswer,    // the unit did not answer its connect byte
    NoReply,     // the unit was connected but gave no complete reply or echo
    WrongEcho,   // a character of a buffered command came back different
    FaultState,  // the bus is in its fault state after an earlier failure (detail: that one)
    Refused,     // a command the line cannot carry (a character or unit ID out of range)
    Stopped,     // the bus object was destroyed or replaced while the command waited
};

// Short name of a cause ("port error", "no answer", ...).
const char* BusFailureCauseName(BusFailureCause cause);

struct BusFailure {
    BusFailureCause cause = BusFailureCause::None;
    BusUnit unit = NOTHING;
    int unitId = -2;     // the TALBUS ID the unit was looked up as; -2 when none
    int osError = 0;     // errno of a port error
    int expected = -1;   // wrong echo: the character sent
    int got = -1;        // wrong echo: the character that came back
    std::string port;    // the port name
    std::string detail;  // the port's message, or for FaultState the failure that caused it

    static BusFailure Of(BusFailureCause cause, std::string detail = {}) {
        BusFailure f;
        f.cause = cause;
        f.detail = std::move(detail);
        return f;
    }
    explicit operator bool() const { return cause != BusFailureCause::None; }
    // One line for a person: "no answer from unit PUMPA (ID 3) to its connect byte 131",
    // "port error on /dev/ttyS0: Input/output error (errno 5)", ...
    std::string Text() const;
};

// The communications exception of a failed bus command, with its cause.
class CBusCommunicationsException : public CCommunicationsException {
  public:
    CBusCommunicationsException(int code, std::string text, BusFailure failure)
        : CCommunicationsException(code, std::move(text)), m_failure(std::move(failure)) {}
    const BusFailure& Failure() const { return m_failure; }
    // The system's message, then the cause: "<text> (<cause>)".
    std::string FullText() const;

  private:
    BusFailure m_failure;
};

// The cause carried by a caught exception; null when it carries none.
const BusFailure* BusFailureOf(const CException& e);

}  // namespace ostrel
