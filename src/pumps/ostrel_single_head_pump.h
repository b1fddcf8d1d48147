#pragma once
// The single-head pumps P71, P72 and P73. The three behave alike except that the P71 locks its
// keypad ("L") before the flow command of Start; the shared behaviour lives in
// COstrelSingleHeadPump, of which the three model classes are thin siblings.
//
// Wire commands (all buffered unless marked):
//   "s<n>"  flow, n = trunc(flow / maxFlow * 10000 + 0.5)     immediate "s": flow read-back N,
//   "L"/"U" keypad lock/unlock                                   flow = N * maxFlow * 0.0001
//   "R<ms>" refill time                                        immediate "Q": pressure (last
//   "z<n>"  compressibility compensation value                   three characters, bar)
//   "QB"    pressure monitoring on                             immediate "?": status text
//
// A driver whose head type lies outside 0..8 has no piston. It then sends none of the commands
// that need the piston's values: SetFlow, Start and Stop send no "s", GetFlow reads nothing and
// reports 0.0 ml/min, CompensateCompressibility sends no "z". Each such refusal is traced once
// per driver as a WARNING. Everything else (lock, refill, status, pressure) works as usual.
//
// An empty reply to the immediate "s", "Q" or "?" raises CUserException.
#include <atomic>
#include <memory>

#include "pumps/ostrel_pump.h"
#include "pumps/piston.h"

namespace ostrel {

class COstrelSingleHeadPump : public COstrelPump {
  public:
    // head: a Piston value; 0..8 give a head, anything else none.
    explicit COstrelSingleHeadPump(int head);
    ~COstrelSingleHeadPump() override = default;

    int Attach(COstrelComms* bus, const std::string& name) override;
    void GetStatusText(std::string& text) override;
    void Start() override;
    void Stop() override;
    void Lock() override;
    void Unlock() override;
    float GetFlow() override;
    void SetFlow(float flow) override;
    using COstrelPump::Configure;
    // Stores the values, sets the compression factor, locks, sends "R<refill>", then copies the
    // values into the applied members. Sends no flow. Returns 1.
    int Configure(float flow, int refillTime, int compressibility) override;
    int GetPressure() override;
    void EnablePressureMonitor() override;
    void CompensateCompressibility(int pressure) override;

    // Command values, kept apart from the bus so that they can be checked directly.
    // trunc(flow / maxFlow * 10000 + 0.5); a value outside 0..INT_MAX is an error (who names the
    // pump in its text).
    static int FlowCommandValue(float flow, int maxFlow, const std::string& who = {});
    // N * maxFlow * 0.0001 in single precision, N read with the C library's decimal conversion.
    static float FlowFromReply(const std::string& reply, int maxFlow);
    // The "z" value for a pressure (bar); never negative; beyond INT_MAX an error.
    static int CompensationValue(float compressionFactor, int compressibility, int pressure,
                                 const CPiston& piston, const std::string& who = {});
    // The last three characters of a pressure reply (the whole reply when shorter), as decimal.
    static int PressureFromReply(const std::string& reply);

    const CPiston* GetPiston() const { return m_piston.get(); }
    int Refill() const { return m_refill; }
    int Compressibility() const { return m_compressibility; }
    float Flow() const { return m_flow; }
    float CompressionFactor() const { return m_compressionFactor; }

  protected:
    // Whether a command that needs the piston may go out; traces the refusal once.
    bool HavePiston(const char* what);
    void SendFlowValue(float flow);

    std::unique_ptr<CPiston> m_piston;
    // Written by Configure on the host's thread, read by the gradient and pressure-watch threads.
    std::atomic<int> m_refill{0};
    std::atomic<int> m_compressibility{0};  // 0 until Configure
    std::atomic<float> m_flow{1.0f};
    std::atomic<float> m_compressionFactor{0.1f};
    std::atomic<bool> m_noPistonTraced{false};
};

class COstrelP71 : public COstrelSingleHeadPump {
  public:
    explicit COstrelP71(int head) : COstrelSingleHeadPump(head) {}
    // Lock ("L"), then the stored flow.
    void Start() override;
};

class COstrelP72 : public COstrelSingleHeadPump {
  public:
    explicit COstrelP72(int head) : COstrelSingleHeadPump(head) {}
};

class COstrelP73 : public COstrelSingleHeadPump {
  public:
    explicit COstrelP73(int head) : COstrelSingleHeadPump(head) {}
};

}  // namespace ostrel
