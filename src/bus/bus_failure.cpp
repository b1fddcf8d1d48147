/*
 * Turns the recorded cause of a failed bus command into text and finds it again in a caught
 * exception. Text() picks the fields that belong to the cause, such as the sent and received
 * characters of a wrong echo, and FullText() appends that line to the system's message.
 * BusFailureOf() leads from a plain CException back to those details.
 */
#include "bus/bus_failure.h"

#include <cstring>

#include "platform/format.h"

namespace ostrel {

const char* BusFailureCauseName(BusFailureCause cause) {
    switch (cause) {
        case BusFailureCause::None:
            return "no failure";
        case BusFailureCause::PortError:
            return "port error";
        case BusFailureCause::PortGone:
            return "port gone";
        case BusFailureCause::NoAnswer:
            return "no answer";
        case BusFailureCause::NoReply:
            return "no reply";
        case BusFailureCause::WrongEcho:
            return "wrong echo";
        case BusFailureCause::FaultState:
            return "fault state";
        case BusFailureCause::Refused:
            return "refused";
        case BusFailureCause::Stopped:
            return "bus stopped";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "unknown";
}

namespace {

std::string Who(const BusFailure& f) {
    return Format("unit %s (ID %d)", BusUnitName(f.unit), f.unitId);
}

std::string Shown(int c) {
    // Control characters and values from 127 up would garble the message, so they appear in hex
    // alone: 65 gives 'A' (0x41), 13 gives 0x0D.
    if (c >= 32 && c < 127) return Format("'%c' (0x%.2X)", c, c);
    return Format("0x%.2X", c);
}

}  // namespace

std::string BusFailure::Text() const {
    const std::string on = port.empty() ? std::string() : " on " + port;
    switch (cause) {
        case BusFailureCause::None:
            return "no failure";
        case BusFailureCause::PortError: {
            // The port's own message wins; the errno text stands in only when there is none.
            std::string why = !detail.empty() ? detail : std::string(std::strerror(osError));
            return "port error" + on + ": " + why + Format(" (errno %d)", osError);
        }
        case BusFailureCause::PortGone:
            return "port gone" + on + (detail.empty() ? std::string() : ": " + detail);
        case BusFailureCause::NoAnswer:
            return "no answer from " + Who(*this) + Format(" to its connect byte %d", unitId + 128);
        case BusFailureCause::NoReply:
            return "no complete reply or echo from " + Who(*this) + " in 21 tries";
        case BusFailureCause::WrongEcho:
            return "wrong echo from " + Who(*this) + ": sent " + Shown(expected) + ", got " + Shown(got);
        case BusFailureCause::FaultState:
            return "the bus is in its fault state" + (detail.empty() ? std::string() : " after " + detail) +
                   "; reset communications first";
        case BusFailureCause::Refused:
            return "refused for " + Who(*this) + (detail.empty() ? std::string() : ": " + detail);
        case BusFailureCause::Stopped:
            return "the bus was closed or replaced while the command waited";
    }
    return "unknown failure";
}

std::string CBusCommunicationsException::FullText() const {
    return GetText() + " (" + m_failure.Text() + ")";
}

const BusFailure* BusFailureOf(const CException& e) {
    const auto* bus = dynamic_cast<const CBusCommunicationsException*>(&e);
    // The pointer refers into the exception object, so it must not be used once that exception is
    // gone. A cause of None gives null as well.
    return bus && bus->Failure() ? &bus->Failure() : nullptr;
}

}  // namespace ostrel
