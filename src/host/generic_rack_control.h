#pragma once
// The host's rack control: knows the current bed layout and walks the plate list of the plate
// index ("Current Plates" of GetPlateIniFilePath()). The plate database of the layouts library
// derives from it and overrides OpenCurrentBed and LoadAllPlates.
#include <string>

#include "platform/object.h"

namespace ostrel {

class CGenericRackControl : public CObject {
  public:
    CGenericRackControl() = default;
    // kind: the family of racks the control serves (kept, not interpreted here).
    explicit CGenericRackControl(int kind) : m_kind(kind) {}
    CGenericRackControl(const CGenericRackControl&) = default;
    ~CGenericRackControl() override = default;

    // 1 when the current bed layout is known (the base only checks that one is named).
    virtual int OpenCurrentBed();
    // "Current Bed" of section "Current Bed Layouts" of the rack index; 1 when found.
    virtual int GetCurrentBed(std::string& name);
    virtual void SetCurrentBed(const std::string& name);
    // "Total" of the plate index.
    virtual int NumberOfPlates();
    // The current plate (from 1), 0 before FirstPlate or GetRack.
    virtual int CurrentPlate();
    // The rack positions of the current bed layout (from its "Columns" and "Rows In Columns").
    virtual int NumberOfRacks();
    // Makes plate n (from 1) of the plate index current; 0 when there is no such plate.
    virtual int GetRack(int n);
    virtual int NextPlate();
    virtual int PrevPlate();
    virtual int FirstPlate();
    // Rebuilds the plate index first when refresh is non-zero; answers the number of plates.
    virtual int GetAllPlates(int refresh);
    // 1 when the rack index lists at least one bed layout.
    virtual int OpenBedLayouts();
    // Rebuilds the plate index from the plate files; the base has nothing to rebuild from.
    virtual void LoadAllPlates();
    // NOLINTNEXTLINE(misc-unconventional-assign-operator): virtual, as the system declares it
    virtual CGenericRackControl& operator=(const CGenericRackControl& other);
    virtual bool operator==(const CGenericRackControl& other) const;

    // The name of the current plate, empty when none.
    std::string CurrentPlateName() const;
    int Kind() const { return m_kind; }

  protected:
    int m_kind = 0;
    int m_currentPlate = 0;
};

}  // namespace ostrel
