#pragma once
// Simulated sampler arms, written from the samplers' wire protocol. The arm moves over simulated
// time (the platform clock, so the time scale speeds it up) at a configurable speed per axis,
// refuses targets outside its travel, and keeps its contact outputs, inputs and display.
//
// "S48" (one probe). Buffered: "x<n>" "y<n>" "Z<n>" single-axis moves, "X<x>/<y>" XY move, "H"
// home, "J<pattern>" outputs 1..4 ('1' on, '0' off, 'X' as they are), "j<n><width>" pulse
// output n for width * 100 ms, "W<text>" display. Immediate: "X" position, 11 characters
// "1XXXXX/YYYY" once homed, "????/????" before; "Z" height "<s>ZZZ" (s: 'P' idle, 'R' moving,
// 'E' fault; three digits, 999 above); "M" motor status X, Y, Z, dilutor ('P' idle, 'R' running,
// 'U' unpowered, 'E' error); "I" contact inputs; "$" reset; "%" identity.
//
// "TetraS48" (four probes 'a'..'d' on one arm, probe k at the X of probe 'a' + k * spacing).
// Buffered: "X<p><x>/<y>" probe p to x and the arm to y, "Y<y>", "Z<p><z>" one probe, "Z<z>"
// all probes, "w<n>" probe spacing, "H" home, "e" clear the error number, "J", "j", "W" as the
// S48. Immediate: "X" the four X (23 characters, "%05d" fields), "Y" (5), "Z" the four heights
// (19, "%04d" fields; 'E' first on a fault), "w" spacing, "m" motors X, Y, Z, spacing, "e" error
// number, "M", "I", "$", "%". A refused target sets error number 24.
//
// "S56", "S57", "S58", "S59" (KV series). Buffered: "@<n>=<v>" set parameter n, "@<n>" select
// it; "x<n>" / "y<n>" single-axis moves counted from the offsets in parameters 33 and 34,
// "Z<n>", "X<x>/<y>" absolute; "W" holds every later motion, valve and contact command until
// the motion in progress has ended (the instrument waits by itself); "J<pattern>" outputs
// 1..8; "I<n>" valve (0 load, 1 inject; S59: "I<n>/" the first valve only, "I<n>" both; S56 has
// none). Immediate: "@" the selected parameter, "x" "<s>XXXXX", "z" "<s>ZZZZ", "X"
// "<s>XXXXX/YYYYY", "M" motors X, Y, Z, valve, "I", "$", "%".
//
// Faults: a motor unpowered (it does not run, reports 'U') or in error (it stops, reports 'E'),
// the height reply in error ("position error"), an axis or Tetra probe that stops short of its
// target, a Tetra error number, and a replacement motor-status reply.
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
class ModelOptions;

// Separate from the dilutors' MotorFault so that a test can drive both kinds of unit.
enum class ArmFault { None, Unpowered, Error };

// A change of the contact outputs, at a simulated time.
struct OutputEvent {
    double simSeconds = 0;
    std::string states;  // one character per output, '1' on, '0' off
};

class SamplerArmModel : public UnitModel {
  public:
    static constexpr int kMotors = 4;

    std::string ModelName() const override { return m_name; }
    std::string Immediate(char command) override;
    std::optional<std::string> Buffered(const std::string& line) override;
    void Tick(double elapsedSimSeconds) override;
    std::optional<double> SecondsToNextEvent() const override;

    // Axis speed in position units per simulated second (0 or less: moves complete at once).
    void SetSpeed(double unitsPerSecond);
    // Current position (on the way: not yet the target) and target of an axis.
    int Position(int axis) const;
    int Target(int axis) const;
    bool Moving() const;
    bool Homed() const;
    std::string DisplayText() const;

    // Outputs, inputs.
    std::string OutputStates() const;
    std::vector<OutputEvent> OutputLog() const;
    int Pulses(int output) const;          // 1-based
    int LastPulseWidth(int output) const;  // as sent
    void SetInputs(const std::string& inputs);

    // Faults. motor: 0 X, 1 Y, 2 Z, 3 the model's fourth motor.
    void SetMotorFault(int motor, ArmFault fault);
    // Answer the motor-status query with exactly this text (nullopt: the real status).
    void SetStatusOverride(std::optional<std::string> reply);
    // The height reply reports a fault.
    void SetPositionError(bool on);
    // The axis stops this many units short of every later target (0: off).
    void SetStopShort(int axis, int units);
    // Targets refused so far ("Z2500: Z outside travel 0..2000").
    std::vector<std::string> Refusals() const;

  protected:
    struct Axis {
        double position = 0;
        double target = 0;
        int minimum = 0;
        int maximum = 0;
        int motor = 0;      // which motor drives it
        int stopShort = 0;  // fault
        char name = '?';
    };

    SamplerArmModel(std::string name, int axes, int outputs, int inputs);
    // Applies the options shared by every arm; throws ConfigError.
    void ApplyCommonOptions(const ModelOptions& options);
    // The common options and then the two motor faults ("unpowered", "motor_error"), the arm's
    // motors named by the letters `motors`; throws ConfigError.
    void ApplyArmOptions(const ModelOptions& options, const std::string& motors);

    // Under m_mutex.
    virtual std::optional<std::string> ImmediateLocked(char command) = 0;
    virtual std::optional<std::string> BufferedLocked(const std::string& line) = 0;
    virtual void OnMotionEndLocked() {}
    bool AxisMovingLocked(int axis) const;
    bool MotorMovingLocked(int motor) const;
    bool AnyMovingLocked() const;
    char MotorStatusLocked(int motor) const;
    std::string MotorStatusReplyLocked() const;
    // Sets an axis target (stop-short applied, unpowered motors stay put); false with reason
    // when it lies outside the travel.
    bool CheckTargetLocked(int axis, double target, std::string& reason) const;
    void MoveAxisLocked(int axis, double target);
    // Refusal: recorded, the axis's motor reports an error until its next accepted move.
    std::string RefuseLocked(const std::string& line, const std::string& reason, int axis);
    void ClearErrorsLocked();
    std::optional<std::string> ContactsLocked(const std::string& pattern);
    std::optional<std::string> PulseLocked(const std::string& digits);
    void LogOutputsLocked();
    int AxisValue(int axis) const;

    const std::string m_name;
    mutable std::mutex m_mutex;
    std::string m_identity;
    std::vector<Axis> m_axes;
    double m_speed = 5000;
    bool m_homed = false;
    bool m_homing = false;
    std::array<int, 3> m_home{0, 0, 0};
    std::string m_display;
    struct Output {
        bool on = false;
        int pulses = 0;
        int lastWidth = 0;
        double pulseLeft = 0;
    };
    std::vector<Output> m_outputs;
    std::vector<OutputEvent> m_outputLog;
    std::string m_inputs;
    std::array<ArmFault, kMotors> m_faults{};
    std::array<bool, kMotors> m_refusalError{};
    std::optional<std::string> m_statusOverride;
    bool m_positionError = false;
    std::vector<std::string> m_refusals;
};

class S48Model : public SamplerArmModel {
  public:
    S48Model();
    static std::shared_ptr<S48Model> FromOptions(const nlohmann::json& options);

  protected:
    std::optional<std::string> ImmediateLocked(char command) override;
    std::optional<std::string> BufferedLocked(const std::string& line) override;
    void OnMotionEndLocked() override;
};

class TetraS48Model : public SamplerArmModel {
  public:
    // Axes: 0 X of probe 'a', 1 Y, 2..5 Z of probes 'a'..'d', 6 the probe spacing.
    static constexpr int kSpacingAxis = 6;
    static int ProbeZAxis(char probe) { return 2 + (probe - 'a'); }

    TetraS48Model();
    static std::shared_ptr<TetraS48Model> FromOptions(const nlohmann::json& options);

    int ProbeX(char probe) const;
    int ProbeZ(char probe) const;
    int Spacing() const;
    int ErrorNumber() const;
    // The error number the next "e" query reports (cleared by the command "e" and by "$").
    void SetErrorNumber(int number);
    // Probe 'a'..'d' stops this many units short of its height targets.
    void SetProbeStopShort(char probe, int units);

  protected:
    std::optional<std::string> ImmediateLocked(char command) override;
    std::optional<std::string> BufferedLocked(const std::string& line) override;
    void OnMotionEndLocked() override;

  private:
    std::string FieldsLocked(int width, bool xs) const;
    bool CheckArmLocked(double xa, double spacing, std::string& reason) const;
    std::optional<std::string> RefuseTetraLocked(const std::string& line, const std::string& reason,
                                                 int axis);

    int m_errorNumber = 0;
};

class KVSamplerModel : public SamplerArmModel {
  public:
    // name "S56", "S57", "S58" or "S59".
    explicit KVSamplerModel(const std::string& name);
    static std::shared_ptr<KVSamplerModel> FromOptions(const std::string& name,
                                                       const nlohmann::json& options);

    int Parameter(int number) const;
    bool HasValve() const { return m_valves > 0; }
    // Valve 0 (and on the S59 valve 1): 0 load, 1 inject, -1 never switched.
    int ValvePosition(int valve) const;
    // Every valve command carried out, in order ("I1/").
    std::vector<std::string> ValveLog() const;
    // Whether commands are being held for the motion to end.
    bool Holding() const;

  protected:
    std::optional<std::string> ImmediateLocked(char command) override;
    std::optional<std::string> BufferedLocked(const std::string& line) override;
    void OnMotionEndLocked() override;

  private:
    // Carries out a checked command (a held one later).
    void ExecuteLocked(const std::string& line);
    void RunHeldLocked();

    const int m_valves;
    std::map<int, int> m_parameters;
    int m_selected = -1;
    std::vector<std::string> m_held;
    std::array<int, 2> m_valve{-1, -1};
    std::vector<std::string> m_valveLog;
};

// "S48", "TetraS48", "S56", "S57", "S58", "S59".
void RegisterSamplerModels(ModelRegistry& registry);

}  // namespace ostrel::sim
