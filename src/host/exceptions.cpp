/*
 * Words the communication and pressure exceptions for display, and wraps the throw of the host's
 * communication exception in a function that does not return.
 */
#include "host/exceptions.h"

#include "platform/format.h"

namespace ostrel {

std::string CCommException::What() const {
    return Format("communication exception %d (detail %d)", m_code, m_detail);
}

std::string CPressureException::What() const {
    return m_pressure == OVER_PRESSURE ? "over pressure" : "under pressure";
}

void ThrowCCommunicationsException(int code, const std::string& text) {
    throw CCommunicationsException(code, text);
}

}  // namespace ostrel
