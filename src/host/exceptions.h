#pragma once
// The exceptions of the library's layers. They carry codes, never texts (except the host's
// communication exception): whoever catches them chooses the message.
//
// Errors: the host layer throws these (the system's family, rooted in CException) from its
// instrument side, and Error (platform/error.h) for the files the project reads: a method's JSON
// text (MethodFormatError) and a sample list (SampleListError).
#include <string>

#include "platform/exceptions.h"

namespace ostrel {

// Thrown by the sampler engine to abandon a running task list when a stop was asked for.
class CAbortException : public CException {
  public:
    CAbortException() = default;
    CAbortException(const CAbortException&) = default;
    CAbortException& operator=(const CAbortException&) = default;
    std::string What() const override { return "abort"; }
};

// Instrument fault inside the autosampler; the code picks the status text the controller shows.
class CCommException : public CException {
  public:
    static constexpr int kUnspecified = 10000;    // the default: an unspecified failure
    static constexpr int kBusFailure = 10001;     // bus communication failure
    static constexpr int kConnectFailed = 10002;  // unit cannot be connected (detail: unit ID)
    static constexpr int kTimeout = 10003;
    static constexpr int kWriteImmediate = 10004;  // writing an immediate command failed
    static constexpr int kWriteBuffered = 10005;   // writing a buffered command failed
    static constexpr int kReadBack = 10006;        // a read-back failed
    static constexpr int kAspirate = 10007;
    static constexpr int kRotateValve = 10008;
    static constexpr int kDispense = 10009;
    static constexpr int kNoRinseStation = 10010;
    static constexpr int kDilutorLostSteps = 10011;
    static constexpr int kDilutorDefective = 10012;  // defective or locked
    static constexpr int kDilutorNotInitialised = 10013;
    static constexpr int kNoText = 10014;            // a failure without a text of its own
    static constexpr int kArmPositionError = 10015;  // arm position error too great
    static constexpr int kUnreachable = 10016;       // position the needle cannot reach
    static constexpr int kFirstCode = kUnspecified;
    static constexpr int kLastCode = kUnreachable;

    CCommException() = default;
    explicit CCommException(int code) : m_code(code) {}
    CCommException(int code, int detail) : m_code(code), m_detail(detail) {}
    CCommException(const CCommException&) = default;
    CCommException& operator=(const CCommException&) = default;

    int GetCode() const { return m_code; }
    int GetDetail() const { return m_detail; }
    std::string What() const override;

    int m_code = kUnspecified;
    int m_detail = 0;
};

// Which pressure limit was crossed.
enum Pressure { UNDER_PRESSURE = 0, OVER_PRESSURE = 1 };

// Raised by the pump controller's pressure check.
class CPressureException : public CException {
  public:
    explicit CPressureException(Pressure kind) : m_pressure(kind) {}
    CPressureException(const CPressureException&) = default;
    CPressureException& operator=(const CPressureException&) = default;

    Pressure GetPressure() const { return m_pressure; }
    std::string What() const override;

    Pressure m_pressure;
};

// The host's communication exception: a bus failure at the driver boundary (the drivers pass
// code zero and a readable text).
class CCommunicationsException : public CException {
  public:
    CCommunicationsException() = default;
    CCommunicationsException(int code, std::string text) : m_code(code), m_text(std::move(text)) {}
    CCommunicationsException(const CCommunicationsException&) = default;
    CCommunicationsException& operator=(const CCommunicationsException&) = default;

    int GetCode() const { return m_code; }
    const std::string& GetText() const { return m_text; }
    std::string What() const override { return m_text; }

    int m_code = 0;
    std::string m_text;
};

// Never returns: throws CCommunicationsException(code, text).
[[noreturn]] void ThrowCCommunicationsException(int code, const std::string& text);

}  // namespace ostrel
