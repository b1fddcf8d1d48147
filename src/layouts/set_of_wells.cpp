/*
 * Reads a short run of acquisition lines into at most eight wells and answers questions about
 * them. For each line, LoadWells asks the line source for the text, splits it, resolves the plate
 * reference against the bed and appends the well. The bed must therefore be loaded or filled
 * before the wells. The checks on method, volume and spacing then look only at the slots up to
 * m_last, which is -1 while the set is empty.
 */
#include "layouts/set_of_wells.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "host/sample_list.h"
#include "layouts/ostrel_db.h"

namespace ostrel {

CSetOfWells::CSetOfWells() : m_source([](std::string& line, int n) { return GetAcqString(line, n); }) {}

// Opens the bed through a local database object and copies it into the set, so the bed outlives
// that object. The copy is made whatever the result code says.
int CSetOfWells::LoadCurrentBed() {
    COstrelDB db;
    int result = db.OpenCurrentBed();
    m_bed = db.m_bed;
    return result;
}

// Resetting the slots as well as m_last matters because GetWell accepts any index from 0 to 7,
// even beyond Count; such a slot reads as position -1, -1.
void CSetOfWells::ClearWells() {
    m_last = -1;
    m_wells.fill(CWellPoints());
}

int CSetOfWells::AddWell(const CWellPoints& well) {
    ++m_last;
    if (m_last >= kSlots) {
        // The set stays full: a refused well must not count as stored.
        m_last = kSlots - 1;
        return 0;
    }
    m_wells[static_cast<size_t>(m_last)] = well;
    return 1;
}

// Walks the line from quote to quote: 1 "A" "run" P1 5 gives method RUN, reference P1 and volume
// 5. The outputs are assigned only after the last check, so a refused line leaves them alone.
bool CSetOfWells::ParseAcqLine(const std::string& line, std::string& method, std::string& reference,
                               float& volume) {
    if (line.empty()) return false;
    size_t p = 1;                  // the first character is dropped
    size_t q = line.find('"', p);  // up to and including the next quote
    if (q == std::string::npos) return false;
    p = q + 1;
    q = line.find('"', p);  // the first field (not used)
    if (q == std::string::npos) return false;
    p = q + 2;  // its quote and one character
    if (p > line.size()) return false;
    q = line.find('"', p);
    if (q == std::string::npos) return false;
    p = q + 1;
    q = line.find('"', p);  // the inlet method
    if (q == std::string::npos) return false;
    std::string m = line.substr(p, q - p);
    p = q + 2;
    // substr throws when its start lies beyond the end. A start exactly at the end passes and
    // gives an empty reference, refused below.
    if (p > line.size()) return false;
    q = line.find(' ', p);  // the plate reference
    std::string ref = line.substr(p, q == std::string::npos ? std::string::npos : q - p);
    if (ref.empty()) return false;
    std::string vol;
    if (q != std::string::npos) {
        size_t v = q + 1;
        size_t e = line.find(' ', v);
        vol = line.substr(v, e == std::string::npos ? std::string::npos : e - v);
    }
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::toupper(c); });
    method = m;
    reference = ref;
    volume = static_cast<float>(std::atof(vol.c_str()));
    return true;
}

// Stops at the first line that cannot be used instead of skipping it, so slot k holds line first +
// k. Wells loaded before that point are kept and counted.
int CSetOfWells::LoadWells(int first, int last) {
    ClearWells();
    if (first == 0) return 0;
    // Caps the range at eight lines: 3 to 20 becomes 3 to 10.
    if (last - first > kSlots - 1) last = first + kSlots - 1;
    for (int n = first; n <= last; ++n) {
        std::string line;
        if (!m_source || !m_source(line, n) || line.empty()) break;
        std::string method, reference;
        float volume = 0;
        if (!ParseAcqLine(line, method, reference, volume)) break;
        CWellPoints well;
        if (!ResolveWell(reference, well)) break;
        well.SetVolume(volume);
        well.SetMethod(method);
        if (!AddWell(well)) break;
    }
    return Count();
}

// Length of the run of equal methods from slot 0: RUN, RUN, SCAN gives 2.
int CSetOfWells::CountSameMethodRun() const {
    if (m_last < 0) return 0;
    int run = 1;
    for (int k = 1; k <= m_last && m_wells[k].Method() == m_wells[k - 1].Method(); ++k) ++run;
    return run;
}

int CSetOfWells::SameVolume(int i, int j) const {
    if (m_last < 0 || i < 0 || i > m_last || j < 0 || j > m_last) return 0;
    if (i >= j) return 1;
    for (int k = i + 1; k <= j; ++k)
        if (m_wells[k].Volume() != m_wells[i].Volume()) return 0;
    return 1;
}

// Returns the common X step of four matching wells, or 0. X must fall from well to well: 400, 310,
// 220, 130 at equal Y gives 90 if the limits allow it. With a positive minSpacing, a rising X is
// refused and 0 can only mean failure.
int CSetOfWells::CheckGroupOfFour(int maxSpacing, int minSpacing, int start) const {
    if ((start != 0 && start != 4) || start + 3 > m_last) return 0;
    for (int k = start; k < start + 3; ++k)
        if (!m_wells[k].Matches(m_wells[k + 1])) return 0;
    const int spacing = m_wells[start].X() - m_wells[start + 1].X();
    for (int k = start + 1; k <= start + 3; ++k) {
        const int d = m_wells[k - 1].X() - m_wells[k].X();
        if (d != spacing || m_wells[k].Y() != m_wells[k - 1].Y() || d < minSpacing || d > maxSpacing)
            return 0;
    }
    return spacing;
}

int CSetOfWells::ResolveWell(const std::string& reference, CWellPoints& well) const {
    PlateResolution resolved;
    if (!ResolvePlateReference(reference, m_bed, resolved)) return 0;
    well.SetPosition(resolved.x, resolved.y);
    // The fraction is cut off towards zero, so 42.9 becomes 42. Volume and method are not touched
    // here.
    well.SetDepth(static_cast<int>(std::trunc(resolved.record.vialDepth)));
    return 1;
}

}  // namespace ostrel
