#pragma once
// The plate database: the host's rack control with a bed record set and a rack record set, and
// the one way plate references become sampler coordinates.
//
// Errors: the layouts throw nothing of their own and report by result: a registry that cannot be
// read or written (RegistryError, an Error of platform/error.h) makes the call answer 0.
#include <string>

#include "host/generic_rack_control.h"
#include "host/rack_geometry.h"
#include "layouts/bed_record_set.h"
#include "layouts/rack_record_set.h"

namespace ostrel {

class COstrelDB : public CGenericRackControl {
  public:
    COstrelDB() = default;
    explicit COstrelDB(int kind) : CGenericRackControl(kind) {}
    // A copy is a fresh database: it stands on nothing its source had opened.
    // NOLINTNEXTLINE(bugprone-copy-constructor-init): the base is fresh on purpose
    COstrelDB(const COstrelDB&) : CGenericRackControl() {}
    COstrelDB& operator=(const COstrelDB&) { return *this; }
    ~COstrelDB() override = default;

    static const char* GetRuntimeClassName() { return "COstrelDB"; }

    void Open() {}
    // 1 when the bed record set now stands on the current bed layout.
    int OpenCurrentBed() override;
    // 1 when the rack record set now stands on the rack whose name is name.
    int OpenRack(const std::string& name);
    // Rebuilds "Current Plates" of the plate index from the plate files present.
    void LoadAllPlates() override;

    CBedRecordSet m_bed;
    CRackRecordSet m_rack;
};

// "Current Bed" of section "Current Bed Layouts" of the rack index; 1 when found.
int GetCurrentBed(std::string& name);
// Names the current bed layout. False, and nothing written, for a name that cannot be a layout
// file name; false also when the rack index cannot be written.
bool SetCurrentBed(const std::string& name);

// Why a plate reference did not resolve.
enum class ResolveFailure {
    None,
    NoColon,      // the relative reference has no ':' (or the absolute one could not be converted)
    InvalidRack,  // no usable rack at (C, R): a malformed rack part, a number off the bed, an empty
                  // position, an orientation not honoured, spacings that are not whole numbers
    InvalidWell,  // the plate refused the well (or the rack has no usable plate definition)
};

struct PlateResolution {
    std::string relative;      // the reference after conversion
    RackReference parts;       // rack part, well part, C and R
    int rackX = 0, rackY = 0;  // the rack's offset on the bed
    std::string rackName;
    int plateFound = 0;  // GetPlateFromReference's answer
    PlateRecord record{};
    double rotation = 0.0;         // 90 when the bed turns the rack
    float plateX = 0, plateY = 0;  // the well on its plate
    int x = 0, y = 0;              // rack offset + truncated plate position
    ResolveFailure failure = ResolveFailure::None;
    std::string why;  // readable reason of a failure
};

// Resolves a plate reference against bed (a bed record set standing on the current layout).
// 1 on success with every field filled; 0 with failure and why set.
int ResolvePlateReference(const std::string& reference, const CBedRecordSet& bed, PlateResolution& out);
// The same against a fresh plate database opened on the current bed (its result ignored).
int ResolvePlateReference(const std::string& reference, PlateResolution& out);
// The X a sampler with a V29 valve and single samples moves to: rack offset + the truncated
// float at byte 68 of the plate record (the well's X on its plate).
int PlateRecordX(const PlateResolution& resolved);

// The rack at a reference: db's current bed opened, the rack record set moved to the rack's
// definition (OpenRack); the caller reads its "Vial Depth". 0 (failure set) without a colon,
// without a rack at (C, R), or when the depth the record set stands on is out of range;
// rackFound tells whether OpenRack found the definition.
struct RackAtReference {
    std::string relative;
    RackReference parts;
    std::string rackName;
    int rackFound = 0;
    ResolveFailure failure = ResolveFailure::None;
    std::string why;  // readable reason of a failure
};
int FindRackAtReference(const std::string& reference, COstrelDB& db, RackAtReference& out);

}  // namespace ostrel
