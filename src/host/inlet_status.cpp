/*
 * Copies, merges and compares snapshots of an inlet's status. Texts sit in fixed-size arrays that
 * are zero-filled behind the text; copying and comparing work on the whole arrays and rely on
 * that. Assignment and comparison each list the fields by hand, so a new field must be added to
 * both, and to the merge if it is a flag.
 */
#include "host/inlet_status.h"

#include <algorithm>
#include <cstring>

namespace ostrel {

namespace {
// Takes the array by reference so that sizeof gives its full size and not that of a pointer. Text
// is cut to kTextSize - 1 bytes: one of exactly kTextSize bytes loses its last, which keeps a
// terminating zero.
void StoreText(char (&array)[CInletSystemStatus::kTextSize], const std::string& text) {
    // Clears the whole array first, so a shorter text leaves no rest of a longer one behind to
    // upset operator==.
    std::memset(array, 0, sizeof array);
    std::memcpy(array, text.data(), std::min<size_t>(text.size(), sizeof array - 1));
}

int AnyOf(int a, int b) {
    // Brings flags down to 0 or 1: 4 merged with 0 gives 1.
    return (a != 0 || b != 0) ? 1 : 0;
}
}  // namespace

CInletSystemStatus::CInletSystemStatus() {
    std::memset(m_notReadyInfo, 0, sizeof m_notReadyInfo);
    std::memset(m_errorInfo, 0, sizeof m_errorInfo);
    std::memset(m_statusInfo, 0, sizeof m_statusInfo);
    std::memset(m_stopText, 0, sizeof m_stopText);
}

// Leaves the field list to operator=, which overwrites the text arrays in full, so they need no
// clearing here.
CInletSystemStatus::CInletSystemStatus(const CInletSystemStatus& other) : CObject(other) {
    *this = other;
}

CInletSystemStatus& CInletSystemStatus::operator=(const CInletSystemStatus& other) {
    // Copying an object onto itself would hand memcpy overlapping ranges, which is undefined.
    if (this == &other) return *this;
    m_running = other.m_running;
    m_postRunning = other.m_postRunning;
    m_notReady = other.m_notReady;
    m_error = other.m_error;
    std::memcpy(m_notReadyInfo, other.m_notReadyInfo, sizeof m_notReadyInfo);
    std::memcpy(m_errorInfo, other.m_errorInfo, sizeof m_errorInfo);
    std::memcpy(m_statusInfo, other.m_statusInfo, sizeof m_statusInfo);
    std::memcpy(m_stopText, other.m_stopText, sizeof m_stopText);
    m_time = other.m_time;
    m_washOn = other.m_washOn;
    m_injecting = other.m_injecting;
    m_sampleTemperature = other.m_sampleTemperature;
    m_flow = other.m_flow;
    m_percentA = other.m_percentA;
    m_percentB = other.m_percentB;
    m_percentC = other.m_percentC;
    m_percentD = other.m_percentD;
    m_highPressure = other.m_highPressure;
    m_lowPressure = other.m_lowPressure;
    m_pumpOn = other.m_pumpOn;
    m_lamp = other.m_lamp;
    m_dadScan = other.m_dadScan;
    m_dadAcquiring = other.m_dadAcquiring;
    m_temperatureLeft = other.m_temperatureLeft;
    m_temperatureRight = other.m_temperatureRight;
    return *this;
}

// Folds the flags and the error value of the other status into this one. Texts, time,
// temperatures, flow, percentages, pressures and m_dadScan stay those of the left side, so the
// order of the operands matters.
CInletSystemStatus& CInletSystemStatus::operator|=(const CInletSystemStatus& other) {
    m_running = AnyOf(m_running, other.m_running);
    m_postRunning = AnyOf(m_postRunning, other.m_postRunning);
    m_notReady = AnyOf(m_notReady, other.m_notReady);
    m_washOn = AnyOf(m_washOn, other.m_washOn);
    m_injecting = AnyOf(m_injecting, other.m_injecting);
    m_pumpOn = AnyOf(m_pumpOn, other.m_pumpOn);
    m_lamp = AnyOf(m_lamp, other.m_lamp);
    m_dadAcquiring = AnyOf(m_dadAcquiring, other.m_dadAcquiring);

    // The order of the tests ranks the values: 0 on either side wins, then 1, then -1. So 1 with
    // -1 gives 1, and -1 with 0 gives 0. If neither side holds one of these three, the left value
    // stays.
    if (m_error == 0 || other.m_error == 0)
        m_error = 0;
    else if (m_error == 1 || other.m_error == 1)
        m_error = 1;
    else if (m_error == -1 || other.m_error == -1)
        m_error = -1;
    return *this;
}

// Equal means every field matches, readings and time included, so two snapshots that differ only
// in m_time are unequal. The arrays are compared in full, including the bytes after the
// terminator.
bool CInletSystemStatus::operator==(const CInletSystemStatus& other) const {
    return m_running == other.m_running && m_postRunning == other.m_postRunning &&
           m_notReady == other.m_notReady && m_error == other.m_error &&
           std::memcmp(m_notReadyInfo, other.m_notReadyInfo, sizeof m_notReadyInfo) == 0 &&
           std::memcmp(m_errorInfo, other.m_errorInfo, sizeof m_errorInfo) == 0 &&
           std::memcmp(m_statusInfo, other.m_statusInfo, sizeof m_statusInfo) == 0 &&
           std::memcmp(m_stopText, other.m_stopText, sizeof m_stopText) == 0 && m_time == other.m_time &&
           m_washOn == other.m_washOn && m_injecting == other.m_injecting &&
           m_sampleTemperature == other.m_sampleTemperature && m_flow == other.m_flow &&
           m_percentA == other.m_percentA && m_percentB == other.m_percentB &&
           m_percentC == other.m_percentC && m_percentD == other.m_percentD &&
           m_highPressure == other.m_highPressure && m_lowPressure == other.m_lowPressure &&
           m_pumpOn == other.m_pumpOn && m_lamp == other.m_lamp && m_dadScan == other.m_dadScan &&
           m_dadAcquiring == other.m_dadAcquiring && m_temperatureLeft == other.m_temperatureLeft &&
           m_temperatureRight == other.m_temperatureRight;
}

void CInletSystemStatus::SetNotReadyInfo(const std::string& text) {
    StoreText(m_notReadyInfo, text);
}
void CInletSystemStatus::SetErrorInfo(const std::string& text) {
    StoreText(m_errorInfo, text);
}
void CInletSystemStatus::SetStatusInfo(const std::string& text) {
    StoreText(m_statusInfo, text);
}
void CInletSystemStatus::SetStopText(const std::string& text) {
    StoreText(m_stopText, text);
}

}  // namespace ostrel
