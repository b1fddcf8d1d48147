#pragma once
// The status record every controller fills for the host's status display. It crosses the module
// boundary by value, so its texts are fixed character arrays, not string objects.
#include <cstring>
#include <string>

#include "platform/object.h"

namespace ostrel {

class CInletSystemStatus : public CObject {
  public:
    static constexpr int kTextSize = 512;  // each text holds at most kTextSize - 1 characters

    CInletSystemStatus();
    CInletSystemStatus(const CInletSystemStatus& other);
    CInletSystemStatus& operator=(const CInletSystemStatus& other);
    ~CInletSystemStatus() override = default;

    // Merges another device's status into this one: the yes/no states are or-ed, the error follows
    // the precedence 0, 1, -1, own value; nothing else changes.
    CInletSystemStatus& operator|=(const CInletSystemStatus& other);
    bool operator==(const CInletSystemStatus& other) const;
    bool operator!=(const CInletSystemStatus& other) const { return !(*this == other); }

    int& GetRunning() { return m_running; }
    int& GetPostRunning() { return m_postRunning; }
    int& GetNotReady() { return m_notReady; }
    int& GetError() { return m_error; }
    float& GetTime() { return m_time; }
    int& GetWashOn() { return m_washOn; }
    int& GetInjecting() { return m_injecting; }
    float& SampleTemperature() { return m_sampleTemperature; }
    float& GetFlow() { return m_flow; }
    float& GetPercentA() { return m_percentA; }
    float& GetPercentB() { return m_percentB; }
    float& GetPercentC() { return m_percentC; }
    float& GetPercentD() { return m_percentD; }
    float& GetHighPressure() { return m_highPressure; }
    float& GetLowPressure() { return m_lowPressure; }
    int& GetPumpOn() { return m_pumpOn; }
    int& GetLamp() { return m_lamp; }
    int& GetDadScan() { return m_dadScan; }
    int& DADAcquiring() { return m_dadAcquiring; }
    float& GetTemperatureLeft() { return m_temperatureLeft; }
    float& GetTemperatureRight() { return m_temperatureRight; }

    std::string GetNotReadyInfo() const { return Text(m_notReadyInfo); }
    std::string GetErrorInfo() const { return Text(m_errorInfo); }
    std::string GetStatusInfo() const { return Text(m_statusInfo); }
    std::string GetStopText() const { return Text(m_stopText); }
    // Each clears the array, then keeps at most 511 characters so the array always ends with NUL.
    void SetNotReadyInfo(const std::string& text);
    void SetErrorInfo(const std::string& text);
    void SetStatusInfo(const std::string& text);
    void SetStopText(const std::string& text);

    static std::string Text(const char (&array)[kTextSize]) {
        return std::string(array, strnlen(array, kTextSize));
    }

    // Members in declaration order of the record.
    int m_running = 0;
    int m_postRunning = 0;
    int m_notReady = 0;
    int m_error = 0;
    char m_notReadyInfo[kTextSize];
    char m_errorInfo[kTextSize];
    char m_statusInfo[kTextSize];
    char m_stopText[kTextSize];
    float m_time = 0.0f;
    int m_washOn = 0;
    int m_injecting = 0;
    float m_sampleTemperature = 0.0f;
    float m_flow = 0.0f;
    float m_percentA = 100.0f;
    float m_percentB = 0.0f;
    float m_percentC = 0.0f;
    float m_percentD = 0.0f;
    float m_highPressure = 0.0f;
    float m_lowPressure = 0.0f;
    int m_pumpOn = 0;
    int m_lamp = 0;
    int m_dadScan = 0;
    int m_dadAcquiring = 0;
    float m_temperatureLeft = 0.0f;
    float m_temperatureRight = 0.0f;
};

}  // namespace ostrel
