#pragma once
// Simulated pumps, written from the wire protocol of the pumps.
//
// Single-head pumps ("P71", "P72", "P73"), commands buffered unless marked:
//   "s<n>"  flow as a fraction of full scale: n / 10000 * max_flow ml/min
//   "L"/"U" keypad lock / unlock;  "R<ms>" refill time;  "z<n>" compensation value
//   "QB"    pressure monitoring on
//   immediate "s": the flow value n ("%05d");  "Q": pressure in bar ("%03d", at most 999)
//   immediate "?": run ("R"/"S"), keypad ("L"/"U"), alarm ("-", "L" low, "H" high, "E" error)
//   immediate "%": identity;  "$": reset (flow 0, unlocked), answers "$"
//
// Two-head pumps with a mixer ("P84", "P85"):
//   "E<n>=<v>" set parameter n (nothing after "=" is 0);  "E<n>" select parameter n, then
//   immediate "E" answers "<n>=<value>" (68/69: flow of the right/left head * 10000)
//   "F<h>F<flow>,<pressure>,<p1>,<p2>,<p3>"  flow * 10000 for head h: "L", "R", or "B" (split
//            between the heads)
//   "MR"/"MS" mixer valve, "M-" mixer released;  "K="/"K" keypad lock/unlock (P84 only: the
//   P85 rejects them);  "W<d>=<text>" display line d (0..5), "W" clears the display
//   "J<c1><c2><c3><c4>" contact outputs 1..4: "D" closes, "C" opens, "P" pulses (closed for
//            0.1 s of simulated time), "X" leaves alone
//   immediate "?": 5 characters: run ("R"/"S"), alarm ("-", "L", "H"), "I" pump in error or
//            "-", left head "E" or "-", right head "E" or "-"
//   immediate "F": 3 characters: mode ("D" both heads as one pump when parameter 15 is 2,
//            otherwise "S"), then "OK" or, with the motor jammed, "EE"
//   immediate "Q": pressure with its unit letter: "b<bar>", "k<kpsi %.3f>", "p<MPa %.1f>"
//
// Pressure follows the flow through the column: offset + back_pressure (bar per ml/min) * flow,
// reached at once or, with a lag, as a first-order approach with that time constant (simulated
// seconds). The flow is the column's: the pumps on one bus feed one column (or the column they
// are given by name), so each reads the back pressure of their total flow, and a gradient at a
// constant total flow keeps its pressure whatever the shares. A fixed pressure can be forced
// instead. Alarms and faults can be set at run time
// through the setters below or from the options (docs/simulator.md); "empty replies" makes the
// listed immediate commands answer a lone NUL character, a reply whose text is empty. (A unit
// that does not answer at all, or sends only "#", makes the master time out instead: that is
// the bus's mute and padding faults.)
#include <array>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sim/unit_model.h"

namespace ostrel::sim {

class ModelRegistry;

enum class PumpAlarm { None, Low, High };

// The flows of the pumps that feed one column, each as its pump last set it.
class PumpColumn {
  public:
    void SetFlow(const void* pump, double mlMin);
    void Remove(const void* pump);
    double TotalFlow() const;

  private:
    mutable std::mutex m_mutex;
    std::map<const void*, double> m_flows;
};

// What both pump families share: the column, the alarm state and the empty replies.
class PumpModel : public UnitModel {
  public:
    explicit PumpModel(std::string name);
    ~PumpModel() override;

    std::string ModelName() const override { return m_name; }
    // Feeds the column of its name on the bus it joins (alone on one of its own before).
    void Joined(SharedState& shared) override;
    void Left(SharedState& shared) override;
    void Tick(double elapsedSimSeconds) override;
    // While a lagging pressure settles: a few steps per time constant.
    std::optional<double> SecondsToNextEvent() const override;

    // The column.
    void SetBackPressure(double barPerMlMin);
    void SetPressureOffset(double bar);
    void SetLag(double seconds);  // 0: the pressure follows at once
    // A fixed pressure instead of the column's; nullopt returns to the column.
    void ForcePressure(std::optional<double> bar);
    // The pressure the pump reports now (bar).
    double Pressure() const;
    // The total flow the pump delivers (ml/min).
    double FlowMlMin() const;
    // The flow through its column: its own and that of the other pumps feeding it (ml/min).
    double ColumnFlowMlMin() const;
    // The column it feeds on the next bus it joins ("main" by default: all pumps of a bus share it).
    void SetColumn(const std::string& name);
    std::string Column() const;

    void SetAlarm(PumpAlarm alarm);
    void SetPumpError(bool error);
    // Immediate commands answered with an empty reply ("sQ?"); empty for none.
    void SetEmptyReplies(const std::string& commands);

    std::string Identity() const;
    void SetIdentity(const std::string& identity);

  protected:
    // Applies the shared options; throws ConfigError.
    void ApplyCommonOptions(const nlohmann::json& options);
    // Under m_mutex.
    virtual double FlowLocked() const = 0;
    double TargetLocked() const;
    double PressureLocked() const;
    // Tells the column the flow the pump delivers now; after every change of it.
    void PublishFlowLocked();
    std::optional<double> NextPressureStepLocked() const;
    bool EmptyReplyLocked(char command) const;

    const std::string m_name;
    mutable std::mutex m_mutex;
    std::string m_identity;
    double m_backPressure = 20.0;
    double m_offset = 0.0;
    double m_lag = 0.0;
    std::optional<double> m_forced;
    double m_lagged = 0.0;  // the pressure on its way to the target when lagging
    PumpAlarm m_alarm = PumpAlarm::None;
    bool m_pumpError = false;
    std::string m_emptyReplies;
    std::string m_columnName = "main";
    std::shared_ptr<PumpColumn> m_column = std::make_shared<PumpColumn>();
};

class SingleHeadPumpModel : public PumpModel {
  public:
    // name "P71", "P72" or "P73"; maxFlow the head's full scale in ml/min.
    explicit SingleHeadPumpModel(std::string name, int maxFlow = 10);
    // Options as in docs/simulator.md; throws ConfigError.
    static std::shared_ptr<SingleHeadPumpModel> FromOptions(const std::string& name,
                                                            const nlohmann::json& options);

    std::string Immediate(char command) override;
    std::optional<std::string> Buffered(const std::string& line) override;

    int MaxFlow() const { return m_maxFlow; }
    int FlowValue() const;  // the last "s" value
    bool Locked() const;
    int Refill() const;  // ms, -1 before any "R"
    bool PressureMonitor() const;
    // Every "z" value received, in order.
    std::vector<int> CompensationValues() const;

  private:
    double FlowLocked() const override;

    const int m_maxFlow;
    int m_flowValue = 0;
    bool m_locked = false;
    int m_refill = -1;
    bool m_monitor = false;
    std::vector<int> m_compensation;
};

class TwoHeadPumpModel : public PumpModel {
  public:
    enum Head { LEFT = 0, RIGHT = 1 };
    enum class Contact { Open, Closed };

    // name "P84" (with keypad lock) or "P85" (without).
    explicit TwoHeadPumpModel(std::string name);
    static std::shared_ptr<TwoHeadPumpModel> FromOptions(const std::string& name,
                                                         const nlohmann::json& options);

    std::string Immediate(char command) override;
    std::optional<std::string> Buffered(const std::string& line) override;

    bool HasKeypad() const { return m_keypad; }
    // Parameter n (0 when never set), whether it was ever set, how often it was set.
    int Parameter(int number) const;
    bool HasParameter(int number) const;
    int ParameterWrites(int number) const;
    // Flow of one head, ml/min * 10000.
    int HeadFlow(Head head) const;
    // 'R', 'S' or '-' (released, or nothing yet).
    char MixerValve() const;
    bool Locked() const;
    std::string DisplayLine(int line) const;
    bool ContactClosed(int output) const;  // 1..4
    int ContactPulses(int output) const;
    // The pressure unit letter of "Q": 'b', 'k' or 'p'.
    void SetPressureUnit(char unit);
    // Head errors, mode mismatch (the mode letter of "F" is the opposite one), jammed motor.
    void SetHeadError(Head head, bool error);
    void SetModeMismatch(bool mismatch);
    void SetMotorJammed(bool jammed);
    // With limit alarms on, pressure above parameter 56 raises the high alarm and, while
    // pumping, pressure below parameter 57 the low alarm (each when the parameter is not 0).
    void SetLimitAlarms(bool on);

    void Tick(double elapsedSimSeconds) override;
    std::optional<double> SecondsToNextEvent() const override;

  private:
    double FlowLocked() const override;
    PumpAlarm AlarmLocked() const;

    const bool m_keypad;
    std::map<int, int> m_parameters;
    std::map<int, int> m_writes;
    int m_selected = -1;
    std::array<int, 2> m_headFlow{0, 0};
    char m_mixer = '-';
    bool m_locked = false;
    std::array<std::string, 6> m_display;
    struct Output {
        bool closed = false;
        int pulses = 0;
        double pulseLeft = 0;
    };
    std::array<Output, 4> m_outputs;
    char m_pressureUnit = 'b';
    std::array<bool, 2> m_headError{false, false};
    bool m_modeMismatch = false;
    bool m_motorJammed = false;
    bool m_limitAlarms = false;
};

// "P71", "P72", "P73", "P84", "P85".
void RegisterPumpModels(ModelRegistry& registry);

}  // namespace ostrel::sim
