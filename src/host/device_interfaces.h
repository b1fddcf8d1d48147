#pragma once
// The abstract device interfaces through which the host's inlet kernel knows every device. The
// library's controllers derive from CPump, CAutoSampler and CUVDetector; the others complete the
// set. Each interface is a window class (it derives from CWnd and adds no message handling of its
// own: CWnd's WindowProc serves). The virtual operations are declared in their fixed slot order,
// which an existing host depends on: do not reorder them.
//
// Overloads: a controller that overrides one overload of LoadMethod, StartMethod or
// WriteExpRecord hides the others unless it says `using CPump::LoadMethod;` (etc.).
#include <string>

#include "host/inlet_status.h"
#include "platform/window.h"

namespace ostrel {

class CGenericExpRecord;

// 1 means on; every other value means off.
enum Switch { SWITCH_OFF = 0, SWITCH_ON = 1 };

// The kind of run an experiment record describes; the library only passes it on.
enum eRunType { eSampleRun = 0, eBlankRun = 1, eStandardRun = 2, eQCRun = 3 };

// The host's raw-data manager; never used by the library.
class CInletRawDataManager {};

class CPump : public CWnd {
  public:
    CPump() = default;
    ~CPump() override = default;

    // Stores into CPump's own user-interface window member.
    void SetUserInterfaceWindow(HWND hwnd) { m_hUserInterfaceWnd = hwnd; }

    /* 1 */ virtual int InitialiseComms();
    /* 2 */ virtual int Initialise();
    /* 3 */ virtual int GenericOp(unsigned int op, long value);
    /* 4 */ virtual int ReadStatus(CInletSystemStatus& status) = 0;
    /* 5 */ virtual int SwitchPump(Switch state) = 0;
    /* 6 */ virtual int LoadMethod(const std::string& name, std::string extra);
    /* 7 */ virtual int LoadMethod(const std::string& name);
    /* 8 */ virtual int StartMethod() = 0;
    /* 9 */ virtual int StartMethod(const std::string& name) = 0;
    /* 10 */ virtual int StopMethod() = 0;
    /* 11 */ virtual int SendRemoteStart();
    /* 12 */ virtual int CloseDownComms();
    /* 13 */ virtual int GetMethodLength(const std::string& name, float& minutes) = 0;
    /* 14 */ virtual int WriteExpRecord(CGenericExpRecord* record, const std::string& name, std::string text,
                                        eRunType runType);
    /* 15 */ virtual int WriteExpRecord(CGenericExpRecord* record, const std::string& name);
    /* 16 */ virtual void InitialiseRawDataManager(CInletRawDataManager* manager);
    /* 17 */ virtual bool FormatSolventMonitorUpdate(CInletSystemStatus& status, std::string& out,
                                                     std::string pumpName);
    /* 18 */ virtual int PumpOn() = 0;
    /* 19 */ virtual int MethodRunning() = 0;
    /* 20 */ virtual int PostRunning() = 0;
    /* 21 */ virtual int NotReady(std::string& text) = 0;
    /* 22 */ virtual int Error(std::string& text) = 0;
    /* 23 */ virtual int& PumpStopOnExit();

    HWND m_hUserInterfaceWnd = nullptr;
    int m_pumpStopOnExit = 0;
};

class CDetector : public CWnd {
  public:
    CDetector() = default;
    ~CDetector() override = default;

    void SetUserInterfaceWindow(HWND hwnd) { m_hUserInterfaceWnd = hwnd; }
    void SetDetectorNumber(int number) { m_detectorNumber = number; }

    /* 1 */ virtual int InitialiseComms() = 0;
    /* 2 */ virtual int Initialise() = 0;
    /* 3 */ virtual int GenericOp(unsigned int op, long value);
    /* 4 */ virtual int ReadStatus(CInletSystemStatus& status) = 0;
    /* 5 */ virtual int SwitchLamp(Switch state) = 0;
    /* 6 */ virtual int LoadMethod(const std::string& name, std::string extra);
    /* 7 */ virtual int LoadMethod(const std::string& name) = 0;
    /* 8 */ virtual int StartMethod() = 0;
    /* 9 */ virtual int StartMethod(const std::string& name) = 0;
    /* 10 */ virtual int StopMethod() = 0;
    /* 11 */ virtual int FinishMethod();
    /* 12 */ virtual int Balance();
    /* 13 */ virtual int CloseDownComms() = 0;
    /* 14 */ virtual void InitialiseRawDataManager(CInletRawDataManager* manager);
    /* 15 */ virtual int PreStartDataAcquisition();
    /* 16 */ virtual int InitialiseNewDataAcquisition(const std::string& first, const std::string& second);
    /* 17 */ virtual int ReadData();
    /* 18 */ virtual int EndDataAcquisition();
    /* 19 */ virtual int ResetDataAcquisition();
    /* 20 */ virtual int TerminateDataAcquisition();
    /* 21 */ virtual int ReadBufferReady();
    /* 22 */ virtual int WriteExpRecord(CGenericExpRecord* record, const std::string& name, std::string& text,
                                        eRunType runType);
    /* 23 */ virtual int WriteExpRecord(CGenericExpRecord* record, const std::string& name);
    /* 24 */ virtual int LampOn() = 0;
    /* 25 */ virtual int MethodRunning() = 0;
    /* 26 */ virtual int PostRunning() = 0;
    /* 27 */ virtual int NotReady(std::string& text) = 0;
    /* 28 */ virtual int Error(std::string& text) = 0;

    int m_firstConstruction = 0;  // given by the derived controller, not used here
    int m_detectorNumber = 0;
    HWND m_hUserInterfaceWnd = nullptr;
};

class CUVDetector : public CDetector {
  public:
    CUVDetector() = default;
    ~CUVDetector() override = default;

    // Hides CDetector's: stores into this class's own member only.
    void SetUserInterfaceWindow(HWND hwnd) { m_hUserInterfaceWnd = hwnd; }

    int InitialiseComms() override;
    int Initialise() override;
    int CloseDownComms() override;

    HWND m_hUserInterfaceWnd = nullptr;
};

class CPDADetector : public CDetector {
  public:
    CPDADetector() = default;
    ~CPDADetector() override = default;

    void SetUserInterfaceWindow(HWND hwnd) { m_hUserInterfaceWnd = hwnd; }

    int InitialiseComms() override;
    int Initialise() override;
    int CloseDownComms() override;
    int PreStartDataAcquisition() override;
    int InitialiseNewDataAcquisition(const std::string& first, const std::string& second) override = 0;
    int ReadData() override;
    int ResetDataAcquisition() override = 0;
    int TerminateDataAcquisition() override = 0;

    HWND m_hUserInterfaceWnd = nullptr;
};

class CAutoSampler : public CWnd {
  public:
    // The second and third arguments of the three-argument StartMethod.
    struct StartMethodParams {
        std::string text;
        float value = 0.0f;
    };

    CAutoSampler();  // sets the host sample list's vial range to 1..10000
    ~CAutoSampler() override = default;

    void SetUserInterfaceWindow(HWND hwnd) { m_hUserInterfaceWnd = hwnd; }

    /* 1 */ virtual int InitialiseComms();
    /* 2 */ virtual int Initialise();
    /* 3 */ virtual int GenericOp(unsigned int op, long value);
    /* 4 */ virtual int ReadStatus(CInletSystemStatus& status) = 0;
    /* 5 */ virtual int LoadMethod(const std::string& name, std::string extra);
    /* 6 */ virtual int LoadMethod(const std::string& name) = 0;
    /* 7 */ virtual int StartMethod() = 0;
    /* 8 */ virtual int StartMethod(const std::string& name) = 0;
    /* 9 */ virtual int StartMethod(const std::string& name, const std::string& text, float value);
    /* 10 */ virtual int StartMethod(const std::string& name, const StartMethodParams& params);
    /* 11 */ virtual int StopMethod() = 0;
    /* 12 */ virtual int SwitchWash(Switch state);
    /* 13 */ virtual int ResetInjector();
    /* 14 */ virtual int CloseDownComms();
    /* 15 */ virtual int WriteExpRecord(CGenericExpRecord* record, const std::string& name, std::string& text,
                                        eRunType runType);
    /* 16 */ virtual int WriteExpRecord(CGenericExpRecord* record, const std::string& name);
    // Writes "\n", "Sample Run Injection Parameter\n\n" and the volume line; 0 without a record.
    /* 17 */ virtual int WriteInjectionVolume(CGenericExpRecord* record, float microlitres);
    /* 18 */ virtual int Inject();
    /* 19 */ virtual void InitialiseRawDataManager(CInletRawDataManager* manager);
    /* 20 */ virtual int Injecting() = 0;
    /* 21 */ virtual int WaitingToInject();
    /* 22 */ virtual int MethodRunning() = 0;
    /* 23 */ virtual int PostRunning() = 0;
    /* 24 */ virtual int NotReady(std::string& text) = 0;
    /* 25 */ virtual int Error(std::string& text) = 0;
    /* 26 */ virtual std::string& RunMessage();

    HWND m_hUserInterfaceWnd = nullptr;
    std::string m_runMessage;
};

// No implementation in this library; the names of the pure slots are the host's.
class COven : public CWnd {
  public:
    COven() = default;
    ~COven() override = default;

    /* 1 */ virtual int InitialiseComms();
    /* 2 */ virtual int Initialise();
    /* 3 */ virtual int GenericOp(unsigned int op, long value);
    /* 4 */ virtual int ReadStatus(CInletSystemStatus& status) = 0;
    /* 5 */ virtual int SwitchOven(Switch state) = 0;
    /* 6 */ virtual int LoadMethod(const std::string& name) = 0;
    /* 7 */ virtual int StartMethod() = 0;
    /* 8 */ virtual int StartMethod(const std::string& name) = 0;
    /* 9 */ virtual int StopMethod() = 0;
    /* 10 */ virtual int CloseDownComms();
    /* 11 */ virtual int WriteExpRecord(CGenericExpRecord* record, const std::string& name);
    /* 12 */ virtual int GetMethodLength(const std::string& name, float& minutes) = 0;
    /* 13 */ virtual int MethodRunning() = 0;
    /* 14 */ virtual int PostRunning() = 0;
    /* 15 */ virtual int NotReady(std::string& text) = 0;
    /* 16 */ virtual int Error(std::string& text) = 0;
};

class CGCSystem : public CWnd {
  public:
    CGCSystem() = default;
    ~CGCSystem() override = default;

    void SetUserInterfaceWindow(HWND hwnd) { m_hUserInterfaceWnd = hwnd; }

    /* 1 */ virtual int InitialiseComms();
    /* 2 */ virtual int Initialise();
    /* 3 */ virtual int GenericOp(unsigned int op, long value);
    /* 4 */ virtual int ReadStatus(CInletSystemStatus& status) = 0;
    /* 5 */ virtual int SwitchGC(Switch state) = 0;
    /* 6 */ virtual int LoadMethod(const std::string& name) = 0;
    /* 7 */ virtual int StartMethod() = 0;
    /* 8 */ virtual int StartMethod(const std::string& name) = 0;
    /* 9 */ virtual int StopMethod() = 0;
    /* 10 */ virtual int CloseDownComms();
    /* 11 */ virtual int GetMethodLength(const std::string& name, float& minutes) = 0;
    /* 12 */ virtual int WriteExpRecord(CGenericExpRecord* record, const std::string& name);
    /* 13 */ virtual int ReadyForInjection() = 0;
    /* 14 */ virtual int MethodRunning() = 0;
    /* 15 */ virtual int PostRunning() = 0;
    /* 16 */ virtual int NotReady(std::string& text) = 0;
    /* 17 */ virtual int Error(std::string& text) = 0;

    HWND m_hUserInterfaceWnd = nullptr;
};

}  // namespace ostrel
