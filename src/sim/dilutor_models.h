#pragma once
// Simulated dilutors: the syringe plunger and valves of each dilutor family move over simulated
// time (the platform clock, time scale included), and the status replies have the formats the
// drivers read.
//
//  "l61"          one syringe, absolute plunger positions in steps (32000 = full)
//  "l62"          two syringes, left "L" and right "R" (also the twin dilutor)
//  "s48-dilutor"  the S48's built-in dilutor: one syringe, its valve and eight column valves
//  "quad-dilutor" four syringes with a valve each
//
// A plunger is never driven past empty or full: such a move is not made, the model counts it
// (Overruns) and reports the fault in its status as the family does. Motor faults can be
// injected (SetMotorFault); the status texts below say how each family shows them.
#include <array>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "sim/unit_model.h"

namespace ostrel::sim {

enum class MotorFault {
    None,
    LostSteps,       // the motor lost steps
    Locked,          // the motor is locked (defective)
    NotInitialised,  // the syringe has not been initialised
    ShortStatus,     // status replies are cut to their first character
};
// "none", "lost_steps", "locked", "not_initialised", "short_status"; false for another name.
bool ParseMotorFault(const std::string& name, MotorFault& fault);

// A syringe plunger in microlitres: moves to a target at a flow, never past 0 or the size.
struct SimSyringe {
    double size = 0;    // capacity, µl
    double volume = 0;  // held, µl
    double target = 0;
    double rate = 0;  // µl per simulated second
    bool initialised = false;
    double initLeft = 0;  // simulated seconds until initialising ends

    bool Moving() const { return volume != target; }
    bool Initialising() const { return initLeft > 0; }
    // Starts a stroke to volume + delta; false (nothing moves) when it would leave 0..size.
    bool Start(double delta, double ratePerSecond);
    void Tick(double elapsed);
    // Simulated seconds until initialising or the stroke ends; nullopt at rest.
    std::optional<double> SecondsToNextEvent() const;
};

// A valve that takes a while to turn. State 'N' needle, 'R' reservoir (or load/inject letters
// for the valve modules), while turning 'X'.
struct SimValve {
    char state = 'R';
    char next = 'R';
    double left = 0;
    static constexpr double kTurnSeconds = 0.2;

    bool Turning() const { return left > 0; }
    // 'X' while turning.
    char Shown() const { return Turning() ? 'X' : state; }
    void TurnTo(char side);
    void Tick(double elapsed);
    // Simulated seconds until the valve has turned; nullopt at rest.
    std::optional<double> SecondsToNextEvent() const;
};

class DilutorModel : public UnitModel {
  public:
    void SetMotorFault(MotorFault fault);
    MotorFault GetMotorFault() const;
    // Moves refused because they would have driven a plunger past empty or full.
    int Overruns() const;

  protected:
    mutable std::mutex m_mutex;
    MotorFault m_fault = MotorFault::None;
    int m_overruns = 0;
};

// "l61". Buffered commands: sequences of an optional number and a command word: "GM", "GA",
// "GF" (accelerations), "S" (steps per second), "Z" (zero offset), "X" (target position),
// "T", "M" (move parameters, accepted), "D" (execute the move), "A" / "R" (valve to the needle
// / reservoir). Immediate "E": "E", '1' busy or '0', 'A' valve turning or '@', '0' or 'E'
// after a refused move; "C": '1' until initialised (a completed move to 0) or '0', '0', '1'
// valve at the reservoir, '1' valve at the needle. ShortStatus: "E" and "C" answer one
// character; NotInitialised: "C" shows '1'.
class L61Model : public DilutorModel {
  public:
    static constexpr int kFullSteps = 32000;
    explicit L61Model(bool initialised = false);
    static std::shared_ptr<L61Model> FromOptions(const nlohmann::json& options);

    int Position() const;  // steps
    char Valve() const;    // 'N', 'R' or 'X'
    bool Initialised() const;
    int Speed() const;
    int Acceleration(const std::string& word) const;  // "GM", "GA", "GF"; -1 unset
    int ZeroOffset() const;

    std::string ModelName() const override { return std::string(catalogue::kL61.simName); }
    std::string Immediate(char command) override;
    std::optional<std::string> Buffered(const std::string& line) override;
    void Tick(double elapsed) override;
    std::optional<double> SecondsToNextEvent() const override;

  private:
    std::string Reply(char command);  // under the lock
    double m_position = 0, m_target = 0, m_moveTarget = 0;
    int m_speed = 2000;
    int m_gm = -1, m_ga = -1, m_gf = -1, m_zero = 0;
    bool m_initialised = false;
    bool m_refused = false;
    SimValve m_valve;
};

// "l62". Buffered: a letter, the syringe letter ("L", "R", "B" for both) and a number:
// "P" syringe size, "O" initialise, "X" back-off, "Y" speed code, "S" flow (ml/min), "A" / "D"
// volume to draw / push, "B" start the stroke, "V" + "N"/"R" valve. Immediate "S" (ready):
// "10" for the first ready queries after each command (busy_answers), "01" when not ready
// (a fault, a refused stroke), else "00"; "M": per syringe six characters, 'I' initialising,
// 'R' running or 'S', then the volume held in five digits (left at 0, right at 6); "V": the
// left and right valve. ShortStatus: "M" and "V" answer one character; Locked and NotInitialised: not
// ready, strokes refused.
class L62Model : public DilutorModel {
  public:
    explicit L62Model(int busyAnswers = 1, bool initialised = false);
    static std::shared_ptr<L62Model> FromOptions(const nlohmann::json& options);

    double Volume(int syringe) const;
    char Valve(int syringe) const;
    bool Initialised(int syringe) const;
    int Size(int syringe) const;
    int SpeedCode(int syringe) const;
    double Flow(int syringe) const;

    std::string ModelName() const override { return std::string(catalogue::kL62.simName); }
    std::string Immediate(char command) override;
    std::optional<std::string> Buffered(const std::string& line) override;
    void Tick(double elapsed) override;
    std::optional<double> SecondsToNextEvent() const override;

  private:
    std::string Reply(char command);  // under the lock
    struct Side {
        SimSyringe syringe;
        SimValve valve;
        int size = 0, speedCode = 0, backOff = 0;
        double flow = 0;
        double pending = 0;  // signed stroke volume
    };
    std::array<Side, 2> m_sides;
    int m_busyAnswers;
    int m_busyLeft = 0;
    bool m_notReady = false;
};

// "s48-dilutor". Buffered: "@4=<size>", "d" (initialise), "D<valve><volume>[,<flow>]" (valve
// 'N', 'R' or 'x' to leave it; a negative volume dispenses), "V" + eight characters 'N', 'R'
// or 'X' (leave) for the column valves. Immediate "M": "M00" and 'R' moving, 'E' fault or 'S';
// "D": the syringe valve and the volume held in five digits. Locked and NotInitialised (and a
// refused stroke): 'E'; ShortStatus: "M" and "D" answer one character.
class S48DilutorModel : public DilutorModel {
  public:
    explicit S48DilutorModel(bool initialised = false);
    static std::shared_ptr<S48DilutorModel> FromOptions(const nlohmann::json& options);

    double Volume() const;
    char Valve() const;
    std::string ColumnValves() const;  // eight characters
    int Size() const;
    bool Initialised() const;

    std::string ModelName() const override { return std::string(catalogue::kS48Dilutor.simName); }
    std::string Immediate(char command) override;
    std::optional<std::string> Buffered(const std::string& line) override;
    void Tick(double elapsed) override;
    std::optional<double> SecondsToNextEvent() const override;

  private:
    std::string Reply(char command);  // under the lock
    bool Busy() const;
    SimSyringe m_syringe;
    SimValve m_valve;
    std::array<SimValve, 8> m_columns;
    bool m_error = false;
};

// "quad-dilutor". Buffered: "P<size>" (all four), "O" (initialise all), "A" / "D" with four
// comma-separated volumes (empty: that syringe stays), "S" with four flows, "B" (start), "V" and
// four characters 'N', 'R' or 'x'. Immediate "M": per syringe 'I', 'R' or 'S', or the fault
// ('O' lost steps, 'M' locked or a refused stroke); "V": per valve 'N', 'R', 'X' turning, or
// 'I' (not initialised), 'O', 'M'. ShortStatus: "M" and "V" answer one character.
class QuadDilutorModel : public DilutorModel {
  public:
    explicit QuadDilutorModel(bool initialised = false);
    static std::shared_ptr<QuadDilutorModel> FromOptions(const nlohmann::json& options);

    double Volume(int syringe) const;
    char Valve(int syringe) const;
    int Size() const;
    bool Initialised() const;

    std::string ModelName() const override { return std::string(catalogue::kL64Quad.simName); }
    std::string Immediate(char command) override;
    std::optional<std::string> Buffered(const std::string& line) override;
    void Tick(double elapsed) override;
    std::optional<double> SecondsToNextEvent() const override;

  private:
    std::string Reply(char command);  // under the lock
    std::array<SimSyringe, 4> m_syringes;
    std::array<SimValve, 4> m_valves;
    std::array<double, 4> m_pending{};
    std::array<double, 4> m_flows{};
    int m_size = 0;
    bool m_stalled = false;
};

}  // namespace ostrel::sim
