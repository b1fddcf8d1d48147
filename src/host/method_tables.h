#pragma once
// The pump method's two timetables: gradient points and external (contact) events. Entries are
// read in index order; the pump run expects both tables in time order, which loading checks.
#include <vector>

namespace ostrel {

// One gradient point: at this time the total flow and the shares of solvents A to D.
class CGradient {
  public:
    CGradient() = default;
    CGradient(float time, float flow, float a, float b, float c, float d)
        : m_time(time), m_flow(flow), m_percent{a, b, c, d} {}

    float GetTime() const { return m_time; }  // minutes
    float GetFlow() const { return m_flow; }  // total, ml/min
    float GetPercent(int solvent) const;      // 0 = A .. 3 = D; 0 outside
    float GetPercentA() const { return m_percent[0]; }
    float GetPercentB() const { return m_percent[1]; }
    float GetPercentC() const { return m_percent[2]; }
    float GetPercentD() const { return m_percent[3]; }

    bool operator==(const CGradient&) const = default;

    float m_time = 0.0f;
    float m_flow = 0.0f;
    float m_percent[4] = {100.0f, 0.0f, 0.0f, 0.0f};
};

class CGradientTable {
  public:
    int GetCount() const { return static_cast<int>(m_entries.size()); }
    // Fills point with a copy of entry index; 0 (point unchanged) when there is no such entry.
    int GetTableEntry(int index, CGradient& point) const;
    void Add(const CGradient& point) { m_entries.push_back(point); }
    void RemoveAll() { m_entries.clear(); }
    bool operator==(const CGradientTable&) const = default;

  private:
    std::vector<CGradient> m_entries;
};

// Contact output 1 to 4 of the pump side.
enum EventType { CONTACT_OUTPUT_1 = 0, CONTACT_OUTPUT_2 = 1, CONTACT_OUTPUT_3 = 2, CONTACT_OUTPUT_4 = 3 };
// What the contact does (the pump driver's SetContact action): 0 close, 1 open, 2 pulse.
enum ActionType { ACTION_CLOSE = 0, ACTION_OPEN = 1, ACTION_PULSE = 2 };

class CExternalEvent {
  public:
    CExternalEvent() = default;
    CExternalEvent(float time, EventType event, ActionType action)
        : m_time(time), m_event(event), m_action(action) {}

    EventType Event() const { return m_event; }
    ActionType Action() const { return m_action; }
    float Time() const { return m_time; }  // minutes

    bool operator==(const CExternalEvent&) const = default;

    float m_time = 0.0f;
    EventType m_event = CONTACT_OUTPUT_1;
    ActionType m_action = ACTION_CLOSE;
};

class CEventTable {
  public:
    int GetCount() const { return static_cast<int>(m_entries.size()); }
    int GetTableEntry(int index, CExternalEvent& event) const;
    // Index of the first entry with exactly this time and type, or -1.
    int FindTableEntry(float time, EventType type) const;
    void Add(const CExternalEvent& event) { m_entries.push_back(event); }
    void RemoveAll() { m_entries.clear(); }
    bool operator==(const CEventTable&) const = default;

  private:
    std::vector<CExternalEvent> m_entries;
};

}  // namespace ostrel
