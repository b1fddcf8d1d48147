#pragma once
// The pumps with two heads and a mixer. COstrelP84Head drives one head (left or right: one pump
// position each) or both heads as one pump; COstrelP85Head is the same without keypad locking.
// The drivers of the heads of one body share one body context (owned jointly, it goes with the
// last of them), so that settings of the body go out once: parameters 11, 27, 56 and 57 once for the life of
// the drivers, the head mode and mixer settings again only after "MS" has cleared the configured flag.
//
// Wire commands (buffered unless marked), all to this pump's own unit:
//   "E<n>=<v>"  set parameter n (format "%.i=%.i": a value 0 prints as nothing, "E15=")
//   "E<n>"      then immediate "E": read parameter n, reply "<n>=<value>" (20 attempts)
//   "F<h>F<flow*10000>,<pressure or 10>,<p1*10>,<p2*10>,<p3*10>"  h = L, R or B
//   "MR" / "MS" mixer valve, "M-" mixer released
//   "K=" / "K"  keypad lock / unlock (P84 only), "W<line>=<text>" / "W" display
//   "J<4 x D|C|P|X>"  contact outputs 1 to 4 of the pump itself
//   immediate "?" (5 characters) status, "F" (3 characters) mode and motor, "Q" pressure with a
//   unit letter: "b" bar, "k" kpsi, "p" MPa.
#include <atomic>
#include <memory>
#include <string>

#include "pumps/ostrel_pump.h"
#include "pumps/piston.h"

namespace ostrel {

// Alarm texts of CheckStatus, raised as CCommunicationsException with code 1.
inline constexpr const char* kLowPressureAlarm = "Low pressure alarm";
inline constexpr const char* kHighPressureAlarm = "High pressure alarm";
inline constexpr const char* kPumpInError = "Pump in error";
inline constexpr const char* kLeftHeadError = "Error on left head";
inline constexpr const char* kRightHeadError = "Error on right head";
inline constexpr const char* kPumpHeadError = "Error on pump head";
inline constexpr const char* kInvalidModeSetting = "Invalid mode setting on pump";
inline constexpr const char* kMotorJammed = "Pump motor jammed!";
// The first display line while the pump is locked.
inline constexpr const char* kSlavedDisplay = "0=          Slaved to Corvanix";
inline constexpr const char* kInitializingPump = "Initializing Pump...";

// Parameter numbers.
namespace p84 {
inline constexpr int kPressureMonitor = 11;
inline constexpr int kRightHeadSize = 13;
inline constexpr int kLeftHeadSize = 14;
inline constexpr int kHeadMode = 15;
inline constexpr int kRightInletPressure = 16;
inline constexpr int kLeftInletPressure = 17;
inline constexpr int kRightRefill = 18;
inline constexpr int kLeftRefill = 19;
inline constexpr int kRightCompressibility = 20;
inline constexpr int kLeftCompressibility = 21;
inline constexpr int kLowPressureMixing = 23;
inline constexpr int kModeParameter = 27;
inline constexpr int kMaxPressure = 56;
inline constexpr int kMinPressure = 57;
inline constexpr int kMixerVolume = 65;
inline constexpr int kRightFlow = 68;
inline constexpr int kLeftFlow = 69;
inline constexpr int kGetParameterAttempts = 20;
}  // namespace p84

// What the head drivers of one pump body share. The drivers run on the host's, the gradient
// and the pressure-watch threads, so every field is atomic.
struct P84Body {
    std::atomic<int> m_locked{0};
    std::atomic<int> m_modeParameterSent{0};
    std::atomic<int> m_maxPressureSent{0};
    std::atomic<int> m_minPressureSent{0};
    std::atomic<int> m_pressureMonitorSent{0};
    std::atomic<int> m_lowPressureMixing{0};
    std::atomic<int> m_mixerValve{0};
    std::atomic<int> m_configured{0};
    std::atomic<int> m_mixerReleased{1};
    std::atomic<int> m_mixerInUse{1};
};

class COstrelP84Head : public COstrelPump {
  public:
    // A fixed underlying type: a head value outside the three is representable (and handled).
    enum PumpHead : int { LEFT_HEAD = 0, RIGHT_HEAD = 1, BOTH_HEADS = 2 };

    // head: a Piston value (9 CPistonT1, 10 CPistonT2, anything else none). Without a partner a
    // new body context is created; with one, the partner's is shared. The controller gives the
    // partnered head the partner's bus unit.
    COstrelP84Head(int head, PumpHead pumpHead, COstrelP84Head* partner = nullptr);
    ~COstrelP84Head() override = default;  // the last driver of a body takes its context along

    int Attach(COstrelComms* bus, const std::string& name) override;
    void GetStatusText(std::string& text) override;  // does nothing
    void Start() override;
    void Stop() override;
    void Lock() override;
    void Unlock() override;
    // CheckStatus first (it may raise), then the flow of the head(s) from parameters 68/69.
    float GetFlow() override;
    void SetFlow(float flow) override;
    using COstrelPump::Configure;
    // Under the "Initializing Pump..." progress display.
    void Configure(PumpSetup& setup) override;
    void SendBufferedB(const std::string& command) override;  // does nothing
    // Stored as the last pressure; 0 for an empty reply or an unknown unit letter.
    int GetPressure() override;
    void EnablePressureMonitor() override;
    void CompensateCompressibility(int pressure) override;  // does nothing
    // "J" and four characters: the addressed output "D" (action 0), "C" (1) or "P" (2), every
    // other output "X"; to this pump's own unit. Any other action sends nothing. Returns 1.
    int SetContact(int output, int action) override;
    void SetMaxPressure(int limit) override;
    void SetMinPressure(int limit) override;

    // Reply parsing and command building, kept apart from the bus.
    // The pressure in bar from a "Q" reply ("b100", "k0.5", "p12.5").
    static int PressureFromReply(const std::string& reply);
    // The "F" command text for a head; the flow limited to maxFlow. A flow below 0 or a proportion
    // outside 0..100 % is an error (who names the pump in its text).
    static std::string FlowCommand(PumpHead head, float flow, int maxFlow, int lastPressure, float p1,
                                   float p2, float p3, const std::string& who = {});
    // The "J" command text, empty when the action sends nothing.
    static std::string ContactCommand(int output, int action);
    // "E" and "%.i=%.i".
    static std::string ParameterCommand(int number, int value);

    PumpHead Head() const { return m_head; }
    const CPiston* GetPiston() const { return m_piston.get(); }
    int LastPressure() const { return m_lastPressure.load(); }
    const P84Body& Body() const { return *m_body; }
    // How many head drivers use this driver's body context.
    long BodyUses() const { return m_body.use_count(); }
    bool SharesBodyWith(const COstrelP84Head& other) const { return m_body == other.m_body; }

  protected:
    void SetParameter(int number, int value);
    // The text after the first "=" of the reply; CUserException after 20 failed attempts.
    std::string GetParameter(int number);
    // Alarms, head errors, mode mismatch, jammed motor: CCommunicationsException(1, text).
    void CheckStatus();
    void SendFlow(float flow, float p1, float p2, float p3);
    void SetMixerValve(int state);
    // SetParameter once per body, guarded by flag (cleared again when sending fails).
    void SetParameterOnce(std::atomic<int>& flag, int number, int value);

    std::shared_ptr<P84Body> m_body;
    std::unique_ptr<CPistonP84Type> m_piston;
    PumpHead m_head;
    std::atomic<int> m_lastPressure{0};
};

class COstrelP85Head : public COstrelP84Head {
  public:
    COstrelP85Head(int head, PumpHead pumpHead, COstrelP84Head* partner = nullptr)
        : COstrelP84Head(head, pumpHead, partner) {}
    // The P85 has no keypad lock: nothing is sent.
    void Lock() override {}
    void Unlock() override {}
};

}  // namespace ostrel
