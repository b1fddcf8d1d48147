#pragma once
// COstrelSampler: the base of every sampler driver. It fixes the virtual interface the sampler
// engine calls and implements the moves all samplers share: single-axis and XY moves, going to
// a vial by plate reference, the needle depth in a vial, the dip to a height and going home.
//
// Positions are whole numbers in the sampler's own units, exactly as they go into its commands.
// Operations return non-zero for success. Bus failures pass through as CCommunicationsException;
// instrument faults raise CCommException (see each driver).
//
// Every command goes to the SAMPLER unit. The registry paths below are full value paths
// (key + "\" + value name).
#include <string>

#include "bus/ostrel.h"
#include "platform/registry_keys.h"

namespace ostrel {

// An (x, y) pair of arm coordinates.
struct SamplerPoint {
    int x = 0;
    int y = 0;
};

inline constexpr const char* kSamplerConfigurationKey = keys::kAutoSamplerConfiguration;
inline constexpr const char* kSamplerPositionsKey = keys::kAutoSamplerPositions;

// Axis numbers of MoveAxis.
enum SamplerAxis { AXIS_X = 0, AXIS_Y = 1, AXIS_Z = 2 };
// The only XY mode the samplers accept.
inline constexpr int kXYMode = 3;

class COstrelSampler : public COstrel {
  public:
    COstrelSampler() = default;
    ~COstrelSampler() override = default;

    // Reads the configured positions, then binds bus and name. Each driver decides which values
    // it needs; an absent one fails the attach.
    int Attach(COstrelComms* bus, const std::string& name) override = 0;

    // The base operations, always to the sampler's unit.
    using COstrel::ResetUnit;
    using COstrel::SelectUnit;
    using COstrel::SendBuffered;
    using COstrel::SendImmediate;
    virtual int ResetUnit();
    virtual int SendBuffered(const std::string& text);
    virtual int SendImmediate(char command);
    virtual int SelectUnit();

    virtual int HomeArm();
    virtual int MoveToInjectPort(int port);
    virtual int LowerIntoInjectPort(int port);
    virtual int MoveToVial(const std::string& plateReference);
    virtual int MoveNeedleToHeight(int height);
    virtual int GoHome();
    // side (KV: 0 left, 1 right, 2 by arm X), position (0 inside, 1 middle, 2 outside), and
    // whether the method uses the left and the right station.
    virtual int MoveToRinse(int side, int position, int left, int right);
    virtual int SetContacts(const std::string& pattern);
    virtual int SetContact(int contact, int state);
    virtual int PulseContact(int contact);
    // first: 1 inject, 0 load; second: the task's second-valve flag.
    virtual int SwitchValve(int first, int second);
    virtual int LowerIntoVial(const std::string& plateReference);
    virtual int MoveToWellDepth(int value);
    virtual int LowerIntoRinse();
    virtual int RaiseToTravelHeight();
    virtual int MoveAxis(int axis, int position);
    virtual int MoveXY(int mode, const SamplerPoint& pair);
    virtual int ZMoved(int position);
    virtual int ReadContact(int input);
    virtual int Display(const std::string& text);
    virtual int WaitUntilIdle();

    // The dip of MoveNeedleToHeight: T - (T - h) / 4 when T > h, else (h - T) / 4.
    static int DipHeight(int travelHeight, int height);
    // Reads a "Positions" value; false when absent (read failure or -1).
    static bool ReadPosition(const char* name, int& value);
    // Reads a "Configuration" value; false when absent (read failure or -1).
    static bool ReadConfiguration(const char* name, int& value);
    // "Pulse Width" (100 when absent).
    static int PulseWidth();

    int ParkX() const { return m_parkX; }
    int ParkY() const { return m_parkY; }
    int TravelHeight() const { return m_travelHeight; }
    int NeedleHeight() const { return m_needleHeight; }
    int RinseInsideX() const { return m_rinseInsideX; }
    int RinseMiddleX() const { return m_rinseMiddleX; }
    int RinseOutsideX() const { return m_rinseOutsideX; }
    int RinseY() const { return m_rinseY; }
    int RinseZ() const { return m_rinseZ; }
    int InjectorX() const { return m_injectorX; }
    int InjectorY() const { return m_injectorY; }
    int InjectorZ() const { return m_injectorZ; }

  protected:
    // Every sampler's attach step: "Travel Height" (kept as it was when absent), then the
    // instrument base's attach.
    int AttachBase(COstrelComms* bus, const std::string& name);
    // The rack's "Vial Depth" at a plate reference (the rack-at-reference search with its
    // traces); false when the reference has no colon or names no rack. converted tells whether
    // the absolute reference could be converted at all.
    static bool VialDepthAt(const std::string& plateReference, double& depth, bool* converted = nullptr);
    // The X of the inside (0), middle (1) or outside (2) well of a station; 0 for other values.
    static int StationX(int position, int inside, int middle, int outside);

    // In this order: S48 park position / Tetra XY offsets.
    int m_parkX = 0;
    int m_parkY = 0;
    int m_rinseInsideX = 0;
    int m_rinseMiddleX = 0;
    int m_rinseOutsideX = 0;
    int m_rinseY = 0;
    int m_rinseZ = 0;
    int m_injectorX = 0;
    int m_injectorY = 0;
    int m_injectorZ = 0;
    int m_travelHeight = 0;
    // "\Needle Height"; 1250 (no correction) until read.
    int m_needleHeight = 1250;
};

}  // namespace ostrel
