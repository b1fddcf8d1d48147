/*
 * Bounds-checked reads from the gradient and event tables, plus a linear search for an event by
 * time and type.
 */
#include "host/method_tables.h"

namespace ostrel {

float CGradient::GetPercent(int solvent) const {
    return (solvent >= 0 && solvent < 4) ? m_percent[solvent] : 0.0f;
}

int CGradientTable::GetTableEntry(int index, CGradient& point) const {
    if (index < 0 || index >= GetCount()) return 0;
    point = m_entries[index];
    return 1;
}

int CEventTable::GetTableEntry(int index, CExternalEvent& event) const {
    if (index < 0 || index >= GetCount()) return 0;
    event = m_entries[index];
    return 1;
}

int CEventTable::FindTableEntry(float time, EventType type) const {
    for (int i = 0; i < GetCount(); ++i) {
        // Exact float equality: a time that differs by a single rounding step is not found.
        if (m_entries[i].m_time == time && m_entries[i].m_event == type) return i;
    }
    return -1;
}

}  // namespace ostrel
