#pragma once
// Up to eight wells of the host's acquisition list, read for one pass of the multi-probe
// sampler: how many consecutive samples share a method, and whether four of them line up at a
// probe spacing the sampler can take.
#include <array>
#include <functional>
#include <string>

#include "layouts/bed_record_set.h"

namespace ostrel {

class CWellPoints {
  public:
    CWellPoints() = default;
    CWellPoints(const CWellPoints&) = default;
    CWellPoints& operator=(const CWellPoints&) = default;
    virtual ~CWellPoints() = default;

    void GetPosition(int& x, int& y) const {
        x = m_x;
        y = m_y;
    }
    void SetPosition(int x, int y) {
        m_x = x;
        m_y = y;
    }
    int X() const { return m_x; }
    int Y() const { return m_y; }
    int Depth() const { return m_depth; }
    void SetDepth(int depth) { m_depth = depth; }
    float Volume() const { return m_volume; }
    void SetVolume(float volume) { m_volume = volume; }
    const std::string& Method() const { return m_method; }
    void SetMethod(const std::string& method) { m_method = method; }

    // Same depth, volume (exactly) and method.
    bool Matches(const CWellPoints& other) const {
        return m_depth == other.m_depth && m_volume == other.m_volume && m_method == other.m_method;
    }

  private:
    int m_x = -1;
    int m_y = -1;
    int m_depth = 0;
    float m_volume = 0.0f;
    std::string m_method;
};

class CSetOfWells {
  public:
    static constexpr int kSlots = 8;
    // Fills the acquisition line of sample n; non-zero on success (GetAcqString by default).
    using AcqLineSource = std::function<int(std::string& line, int n)>;

    CSetOfWells();
    CSetOfWells(const CSetOfWells&) = default;
    CSetOfWells& operator=(const CSetOfWells&) = default;
    virtual ~CSetOfWells() = default;

    int LoadCurrentBed();
    void ClearWells();
    int LoadWells(int first, int last);
    int AddWell(const CWellPoints& well);
    CWellPoints GetWell(int index) const { return m_wells.at(static_cast<size_t>(index)); }
    int Count() const { return m_last + 1; }
    int CountSameMethodRun() const;
    int SameVolume(int i, int j) const;
    int CheckGroupOfFour(int maxSpacing, int minSpacing, int start) const;
    // Resolves the reference against the set's bed; fills x, y and depth. 0 leaves well as it was.
    int ResolveWell(const std::string& reference, CWellPoints& well) const;

    void SetAcqLineSource(AcqLineSource source) { m_source = std::move(source); }
    CBedRecordSet& Bed() { return m_bed; }
    const CBedRecordSet& Bed() const { return m_bed; }

    // Splits an acquisition line into its inlet method (upper-cased), plate reference and
    // injection volume; false when the line lacks one of them.
    static bool ParseAcqLine(const std::string& line, std::string& method, std::string& reference,
                             float& volume);

  private:
    std::array<CWellPoints, kSlots> m_wells;
    CBedRecordSet m_bed;
    int m_last = -1;
    AcqLineSource m_source;
};

}  // namespace ostrel
