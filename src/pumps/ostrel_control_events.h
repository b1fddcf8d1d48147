#pragma once
// COstrelControlEvents: the arithmetic of a pump run's two timetables. The gradient is followed
// segment by segment (linear between two points: total flow and the share of each solvent as
// slope * t + intercept, t in minutes); the event table sets the pending contact actions of the
// status record. The controller's gradient thread calls Advance and Interpolate once per step and
// sends the record when it changed.
//
// A CWnd by descent so that it reads as the system's other objects; it is never created as a
// window. Used by one thread at a time (the gradient thread while a run goes).
#include <string>
#include <vector>

#include "host/method_tables.h"
#include "host/ostrel_method.h"
#include "platform/window.h"
#include "pumps/ostrel_pump_status.h"

namespace ostrel {

class COstrelControlEvents : public CWnd {
  public:
    static constexpr int kSolvents = 4;

    COstrelControlEvents();

    // Loads the method from the file (name with its extension) and prepares the run from it:
    // the flows of the first point (or of the initial conditions without points) in status and
    // the events at time 0 applied. 0 when the file cannot be opened or loaded.
    int PrepareRun(const std::string& methodFile, COstrelPumpStatus& status, int& gradientCount,
                   int& eventCount);
    // The same from a method in memory.
    int PrepareRun(const COstrelMethod& method, COstrelPumpStatus& status, int& gradientCount,
                   int& eventCount);
    // Moves through both tables up to t (minutes): every gradient point whose time has come starts
    // the next segment, every event whose time has come is applied to status (except those
    // PrepareRun applied already). The indexes are
    // those of the last point and event reached (-1 before the first; the count once past the
    // last).
    void Advance(float t, int& gradientIndex, int& eventIndex, COstrelPumpStatus& status);
    // Starts the segment from the last point reached to point k + 1; with k + 1 the last point
    // again, the segment collapses to it (all slopes 0).
    void NextSegment(int k);
    // The flows of the current segment at t into status.
    void Interpolate(float t, COstrelPumpStatus& status);
    // The event's action as the pending action of its contact output; other event types are
    // ignored.
    void ApplyEvent(COstrelPumpStatus& status, const CExternalEvent& event);

    const COstrelMethod& Method() const { return m_method; }

    // The run's state, in the open for the controller and the tests.
    COstrelMethod m_method;
    float m_currentFlow = 0;
    float m_flowSlope = 0;
    float m_flowIntercept = 0;
    float m_segmentStartTime = 0;
    float m_pointTime = 0;
    float m_segmentStartFlow = 0;
    float m_pointFlow = 0;
    float m_startShare[kSolvents] = {0, 0, 0, 0};
    float m_pointShare[kSolvents] = {0, 0, 0, 0};
    float m_shareSlope[kSolvents] = {0, 0, 0, 0};
    float m_shareIntercept[kSolvents] = {0, 0, 0, 0};
    // The entries PrepareRun applied (one per output at time 0): Advance passes them without
    // applying them again.
    std::vector<bool> m_appliedAtStart;
};

}  // namespace ostrel
