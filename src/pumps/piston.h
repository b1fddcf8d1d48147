#pragma once
// Pump heads: one class per head type, each returning fixed constants (a head object carries no
// state). The head fixes the full scale of the flow commands and the constants of the
// compressibility compensation; the P84/P85 heads also have a head size sent to the pump.
#include <string>

#include "platform/object.h"

namespace ostrel {

// Head types; the names are the configuration strings ("5M1", ..., "T2"). The order is not the
// order of sizes: 4 is the 25 ml/min head of the third material, 5 that of the first.
enum Piston : int {
    PISTON_5M1 = 0,
    PISTON_10M1 = 1,
    PISTON_10M2 = 2,
    PISTON_10M3 = 3,
    PISTON_25M3 = 4,
    PISTON_25M1 = 5,
    PISTON_50M1 = 6,
    PISTON_100M1 = 7,
    PISTON_200M3 = 8,
    PISTON_T1 = 9,
    PISTON_T2 = 10,
};
inline constexpr int kPistonCount = 11;

// The configuration name of a head type, nullptr outside 0..10.
const char* PistonName(int piston);

class CPiston : public CObject {
  public:
    CPiston() = default;
    CPiston(float maxFlow, float minFlow, int strokeVolume, int deadVolume, double pressureCoefficient,
            double compensationOffset)
        : m_maxFlow(maxFlow),
          m_minFlow(minFlow),
          m_strokeVolume(strokeVolume),
          m_deadVolume(deadVolume),
          m_pressureCoefficient(pressureCoefficient),
          m_compensationOffset(compensationOffset) {}
    ~CPiston() override = default;

    // ml/min, truncated toward zero: the full scale of the flow commands.
    virtual int GetMaxFlow() const { return static_cast<int>(m_maxFlow); }
    virtual float GetMinFlow() const { return m_minFlow; }
    virtual int GetStrokeVolume() const { return m_strokeVolume; }
    virtual int GetDeadVolume() const { return m_deadVolume; }
    virtual double GetPressureCoefficient() const { return m_pressureCoefficient; }
    virtual double GetCompensationOffset() const { return m_compensationOffset; }

    // A new head object for a head type, nullptr outside 0..10. The caller owns it.
    static CPiston* Create(int piston);

  protected:
    float m_maxFlow = 0;
    float m_minFlow = 0;
    int m_strokeVolume = 0;
    int m_deadVolume = 0;
    double m_pressureCoefficient = 0;
    double m_compensationOffset = 0;
};

// The getters of a head class with fixed constants (Head::kMaxFlow, ...).
template <class Head, class Base = CPiston>
class FixedPiston : public Base {
  public:
    int GetMaxFlow() const override { return Head::kMaxFlow; }
    float GetMinFlow() const override { return Head::kMinFlow; }
    int GetStrokeVolume() const override { return Head::kStrokeVolume; }
    int GetDeadVolume() const override { return Head::kDeadVolume; }
    double GetPressureCoefficient() const override { return Head::kPressureCoefficient; }
    double GetCompensationOffset() const override { return Head::kCompensationOffset; }
};

// Heads of the single-head pumps. The stroke volume is 78.8 times the maximum flow.
class CPiston5M1 : public FixedPiston<CPiston5M1> {
  public:
    static constexpr int kMaxFlow = 5;
    static constexpr float kMinFlow = 0.01f;
    static constexpr int kStrokeVolume = 394;
    static constexpr int kDeadVolume = 752;
    static constexpr double kPressureCoefficient = 0.000118;
    static constexpr double kCompensationOffset = 0.0051;
};
class CPiston10M1 : public FixedPiston<CPiston10M1> {
  public:
    static constexpr int kMaxFlow = 10;
    static constexpr float kMinFlow = 0.05f;
    static constexpr int kStrokeVolume = 788;
    static constexpr int kDeadVolume = 1180;
    static constexpr double kPressureCoefficient = 0.000147;
    static constexpr double kCompensationOffset = 0.0052;
};
class CPiston10M2 : public FixedPiston<CPiston10M2> {
  public:
    static constexpr int kMaxFlow = 10;
    static constexpr float kMinFlow = 0.05f;
    static constexpr int kStrokeVolume = 788;
    static constexpr int kDeadVolume = 1180;
    static constexpr double kPressureCoefficient = 0.000147;
    static constexpr double kCompensationOffset = 0.0052;
};
class CPiston10M3 : public FixedPiston<CPiston10M3> {
  public:
    static constexpr int kMaxFlow = 10;
    static constexpr float kMinFlow = 0.05f;
    static constexpr int kStrokeVolume = 788;
    static constexpr int kDeadVolume = 1180;
    static constexpr double kPressureCoefficient = 0.000147;
    static constexpr double kCompensationOffset = 0.0052;
};
class CPiston25M3 : public FixedPiston<CPiston25M3> {
  public:
    static constexpr int kMaxFlow = 25;
    static constexpr float kMinFlow = 0.125f;
    static constexpr int kStrokeVolume = 1970;
    static constexpr int kDeadVolume = 1210;
    static constexpr double kPressureCoefficient = 0.000162;
    static constexpr double kCompensationOffset = 0.0034;
};
class CPiston25M1 : public FixedPiston<CPiston25M1> {
  public:
    static constexpr int kMaxFlow = 25;
    static constexpr float kMinFlow = 0.125f;
    static constexpr int kStrokeVolume = 1970;
    static constexpr int kDeadVolume = 1210;
    static constexpr double kPressureCoefficient = 0.000162;
    static constexpr double kCompensationOffset = 0.0034;
};
class CPiston50M1 : public FixedPiston<CPiston50M1> {
  public:
    static constexpr int kMaxFlow = 50;
    static constexpr float kMinFlow = 0.25f;
    static constexpr int kStrokeVolume = 3940;
    static constexpr int kDeadVolume = 1680;
    static constexpr double kPressureCoefficient = 0.000173;
    static constexpr double kCompensationOffset = 0.0034;
};
class CPiston100M1 : public FixedPiston<CPiston100M1> {
  public:
    static constexpr int kMaxFlow = 100;
    static constexpr float kMinFlow = 0.5f;
    static constexpr int kStrokeVolume = 7880;
    static constexpr int kDeadVolume = 1770;
    static constexpr double kPressureCoefficient = 0.00037;
    static constexpr double kCompensationOffset = 0.0181;
};
class CPiston200M3 : public FixedPiston<CPiston200M3> {
  public:
    static constexpr int kMaxFlow = 200;
    static constexpr float kMinFlow = 1.0f;
    static constexpr int kStrokeVolume = 15760;
    static constexpr int kDeadVolume = 9600;
    static constexpr double kPressureCoefficient = 0.000141;
    static constexpr double kCompensationOffset = 0.01;
};

// Heads of the pumps with selectable heads (P84, P85).
class CPistonP84Type : public CPiston {
  public:
    // Sent to the pump as the head size parameters (13, 14).
    virtual int GetHeadSize() const = 0;
};

class CPistonT1 : public FixedPiston<CPistonT1, CPistonP84Type> {
  public:
    static constexpr int kMaxFlow = 15;
    static constexpr float kMinFlow = 0.15f;
    static constexpr int kStrokeVolume = 0;
    static constexpr int kDeadVolume = 0;
    static constexpr double kPressureCoefficient = 0.0;
    static constexpr double kCompensationOffset = 0.0;
    static constexpr int kHeadSize = 25;
    int GetHeadSize() const override { return kHeadSize; }
};
class CPistonT2 : public FixedPiston<CPistonT2, CPistonP84Type> {
  public:
    static constexpr int kMaxFlow = 30;
    static constexpr float kMinFlow = 0.3f;
    static constexpr int kStrokeVolume = 0;
    static constexpr int kDeadVolume = 0;
    static constexpr double kPressureCoefficient = 0.0;
    static constexpr double kCompensationOffset = 0.0;
    static constexpr int kHeadSize = 50;
    int GetHeadSize() const override { return kHeadSize; }
};

// Compares name with the eleven head names exactly (case-sensitively), in enum order. On a
// match stores the value in piston and returns 1; otherwise returns 0 and leaves piston as it was.
int StringToPiston(Piston& piston, const std::string& name);

}  // namespace ostrel
