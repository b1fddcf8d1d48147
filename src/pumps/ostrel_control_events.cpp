/*
 * Turns a method's two tables into solvent flows and contact actions in a status record.
 * PrepareRun copies the method and sets the starting values; after that, each step calls Advance
 * to bring the position up to t, then Interpolate to evaluate the lines Advance has set. The
 * caller keeps the two indexes while the line coefficients stay in the members, so both must
 * belong to the same run and t must not go backwards.
 */
#include "pumps/ostrel_control_events.h"

#include "host/security_access.h"

namespace ostrel {

COstrelControlEvents::COstrelControlEvents() = default;

int COstrelControlEvents::PrepareRun(const std::string& methodFile, COstrelPumpStatus& status,
                                     int& gradientCount, int& eventCount) {
    CFileS file;
    // A failed open or load returns before m_method or the outputs are touched.
    if (!file.Open(methodFile, CFile::modeRead | CFile::shareDenyWrite)) return 0;
    COstrelMethod method;
    CArchiveS archive(&file, CArchiveS::load);
    int loaded = method.Archive(archive);
    file.Close();
    if (loaded <= 0) return 0;
    return PrepareRun(method, status, gradientCount, eventCount);
}

int COstrelControlEvents::PrepareRun(const COstrelMethod& method, COstrelPumpStatus& status,
                                     int& gradientCount, int& eventCount) {
    m_method = method;
    const CGradientTable gradient = m_method.GetGradientTable();
    gradientCount = gradient.GetCount();
    if (gradientCount > 0) {
        CGradient first;
        gradient.GetTableEntry(0, first);
        for (int i = 0; i < kSolvents; ++i) {
            m_pointShare[i] = first.GetPercent(i);
            m_shareSlope[i] = 0;
            m_shareIntercept[i] = 0;
        }
        m_pointFlow = first.GetFlow();
        m_pointTime = 0;
        // Shares are percentages: 25 at a total flow of 2 gives 0.5.
        for (int i = 0; i < kSolvents; ++i) status.m_flow[i] = m_pointShare[i] * m_pointFlow * 0.01f;
    } else {
        m_currentFlow = m_method.GetInitialFlow();
        for (int i = 0; i < kSolvents; ++i)
            status.m_flow[i] = m_currentFlow * m_method.GetInitialPercent(i) * 0.01f;
    }

    const CEventTable events = m_method.GetEventTable();
    eventCount = events.GetCount();
    // A negative count becomes 0 here, since the cast would turn it into a huge size.
    m_appliedAtStart.assign(static_cast<size_t>(eventCount > 0 ? eventCount : 0), false);
    if (eventCount > 0) {
        // At most one entry per output is applied and marked; a further one at time 0 is left to
        // Advance.
        for (int type = CONTACT_OUTPUT_1; type <= CONTACT_OUTPUT_4; ++type) {
            int index = events.FindTableEntry(0.0f, static_cast<EventType>(type));
            if (index < 0) continue;
            CExternalEvent event;
            events.GetTableEntry(index, event);
            ApplyEvent(status, event);
            m_appliedAtStart[static_cast<size_t>(index)] = true;
        }
    } else {
        for (int i = 0; i < kSolvents; ++i) status.m_action[i] = COstrelPumpStatus::kNoAction;
    }
    return 1;
}

void COstrelControlEvents::Advance(float t, int& gradientIndex, int& eventIndex, COstrelPumpStatus& status) {
    const CGradientTable& gradient = m_method.m_gradient;
    const int n = gradient.GetCount();
    int i = gradientIndex + 1;
    bool passed = false;
    // A late step may pass several points. Each still goes through NextSegment, because a segment
    // starts from the values the one before it left. The walk ends at the first point not yet due,
    // so the table must be in time order.
    while (i < n) {
        CGradient point;
        gradient.GetTableEntry(i, point);
        // The first point holds from time 0, whatever time it gives: PrepareRun starts the run
        // on it, and the first segment runs from time 0 to the next point. Waiting for its own
        // time would leave the pumps without flow until then.
        const float time = i == 0 ? 0.0f : point.GetTime();
        if (t < time) break;
        // With 3 points, reaching points 0, 1 and 2 passes k = 0, 1 and 1: the last call targets
        // point 2 again, which holds its values from then on.
        NextSegment(i == n - 1 ? i - 1 : i);
        passed = true;
        ++i;
    }
    // With 3 points, reaching point 1 gives index 1, but reaching point 2 gives 3, so later calls
    // start at 4 and skip the loop.
    if (passed) gradientIndex = i == n ? n : i - 1;

    const CEventTable& events = m_method.m_events;
    const int m = events.GetCount();
    int j = eventIndex + 1;
    passed = false;
    while (j < m) {
        CExternalEvent event;
        events.GetTableEntry(j, event);
        // If one call passes two events for the same output, the later entry overwrites the
        // earlier one's pending action.
        if (t < event.Time()) break;
        // An event the run's preparation applied has gone out with the first send: a contact
        // pulse configured once goes out once.
        if (static_cast<size_t>(j) >= m_appliedAtStart.size() || !m_appliedAtStart[static_cast<size_t>(j)])
            ApplyEvent(status, event);
        passed = true;
        ++j;
    }
    if (passed) eventIndex = j == m ? m : j - 1;
}

void COstrelControlEvents::NextSegment(int k) {
    // The previous target becomes the start and k selects only the new target, so calls must
    // follow table order.
    m_segmentStartTime = m_pointTime;
    CGradient next;
    m_method.m_gradient.GetTableEntry(k + 1, next);
    const float t1 = next.GetTime();
    const float f1 = next.GetFlow();
    const float dt = t1 - m_segmentStartTime;

    m_segmentStartFlow = m_pointFlow;
    const float f0 = m_segmentStartFlow;
    if (f0 == f1) {
        m_flowSlope = 0;
        m_flowIntercept = f0;
    } else {
        m_pointFlow = f1;
        // Dividing by dt is impossible here. The intercept can wait, because Advance reaches the
        // next point in the same call and sets it there.
        if (dt == 0) {
            // A step: the next point, at the same time, starts the segment that follows.
            m_flowSlope = 0;
        } else {
            // From flow 1 at time 2 to flow 3 at time 4, the slope is 1 and the intercept -1, so
            // time 3 gives 2.
            m_flowSlope = (f1 - f0) / dt;
            m_flowIntercept = f0 - m_flowSlope * m_segmentStartTime;
        }
    }
    m_pointTime = t1;

    for (int i = 0; i < kSolvents; ++i) {
        m_startShare[i] = m_pointShare[i];
        const float p0 = m_startShare[i];
        const float p1 = next.GetPercent(i);
        if (p0 == p1) {
            m_shareSlope[i] = 0;
            m_shareIntercept[i] = p0;
        } else {
            m_pointShare[i] = p1;
            if (dt == 0) {
                m_shareSlope[i] = 0;
            } else {
                m_shareSlope[i] = (p1 - p0) / dt;
                m_shareIntercept[i] = p0 - m_shareSlope[i] * m_segmentStartTime;
            }
        }
    }
}

void COstrelControlEvents::Interpolate(float t, COstrelPumpStatus& status) {
    // Nothing limits t to the segment: past its end the lines run on, so Advance must have handled
    // the same t first. Total and share are evaluated separately and multiplied, so a solvent's
    // flow follows a curve where both change.
    m_currentFlow = m_flowSlope * t + m_flowIntercept;
    for (int i = 0; i < kSolvents; ++i)
        status.m_flow[i] = (m_shareSlope[i] * t + m_shareIntercept[i]) * 0.01f * m_currentFlow;
}

void COstrelControlEvents::ApplyEvent(COstrelPumpStatus& status, const CExternalEvent& event) {
    const int type = static_cast<int>(event.Event());
    // The event type is also the index into m_action, so this test must come before the write.
    if (type < CONTACT_OUTPUT_1 || type > CONTACT_OUTPUT_4) return;
    status.m_action[type] = static_cast<int>(event.Action());
}

}  // namespace ostrel
