#pragma once
// COstrelControlUVDetector: the controller the host creates for the UV/VIS detector. A hidden
// window holding one U46 driver on the shared bus: it opens the shared port for the detector
// (opened-by flag 4), sends the settings of a method's UV page, switches the lamp and reports the
// lamp state. Nothing is read back from the detector; the lamp state is the last one switched.
//
// Threads: the host's thread makes every call; the controller starts no thread of its own.
// Bus failures reach the caller as CCommunicationsException (Initialise, SwitchLamp, LoadMethod).
// Errors: the system's family only; nothing in this layer throws Error.
#include <string>

#include "bus/ostrel_comms.h"
#include "host/device_interfaces.h"
#include "host/inlet_status.h"
#include "uv/ostrel_u46.h"

namespace ostrel {

inline constexpr const char* kUVWindowClass = "Ostrel UV Detector Class";
inline constexpr const char* kUVDriverName = "OstrelU46";

class COstrelControlUVDetector : public CUVDetector {
  public:
    // Stored as the first construction number and the detector number.
    COstrelControlUVDetector(int firstConstruction, int detectorNumber);
    ~COstrelControlUVDetector() override;

    using CDetector::LoadMethod;
    using CDetector::WriteExpRecord;

    // ---- CUVDetector ----
    int InitialiseComms() override;
    // InitialiseUV, then the lamp on. 0 (and the lamp left alone) when the port did not open.
    int Initialise() override;
    // The lamp state into the status; nothing is read from the detector. 1.
    int ReadStatus(CInletSystemStatus& status) override;
    // Lamp on for SWITCH_ON, off for anything else. 1; 0 without a driver (Initialise first).
    int SwitchLamp(Switch state) override;
    // The method's UV page to the detector. 0 when the method cannot be opened or loaded, or
    // there is no driver; nothing is sent then.
    int LoadMethod(const std::string& name) override;
    // The detector runs no method of its own: 1.
    int StartMethod() override;
    int StartMethod(const std::string& name) override;
    int StopMethod() override;
    // CloseConnection.
    int CloseDownComms() override;
    int LampOn() override;
    int MethodRunning() override;
    int PostRunning() override;
    int NotReady(std::string& text) override;
    int Error(std::string& text) override;

    // ---- controller operations ----
    // A new U46 driver on the bus, then OpenConnection (its result).
    int InitialiseUV();
    // The opening rule of the shared bus with flag 4; "P31=16" whenever the flag is newly set.
    // 1, or 0 when the port did not open.
    int OpenConnection();
    // Clears flag 4; closes the port only when no other controller holds it. 1.
    int CloseConnection();

    COstrelComms* Machine() const { return m_bus; }
    COstrelU46* Detector() const { return m_detector; }
    int FirstConstruction() const { return m_firstConstruction; }
    int DetectorNumber() const { return m_detectorNumber; }

  private:
    void PreCreateWindow();
    // Follows a replaced shared bus (Reset Communications) before the host's next command.
    void RefreshBus();
    void DeleteDetector();

    COstrelComms* m_bus = nullptr;
    int m_lampState = 1;
    COstrelU46* m_detector = nullptr;
};

}  // namespace ostrel
