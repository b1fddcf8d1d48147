#include "host/generic_rack_control.h"

#include <cstdlib>

#include "host/rack_files.h"
#include "host/rack_geometry.h"
#include "platform/format.h"
#include "platform/profile.h"

namespace ostrel {

namespace {
const char* const kBedSection = "Current Bed Layouts";
const char* const kPlateSection = "Current Plates";
}  // namespace

int CGenericRackControl::OpenCurrentBed() {
    std::string name;
    return GetCurrentBed(name);
}

int CGenericRackControl::GetCurrentBed(std::string& name) {
    // The odd default marks a missing entry, which an empty default could not tell from an entry
    // that is present but empty. On a miss `name` keeps its old value.
    std::string got =
        platform::GetPrivateProfileString(kBedSection, "Current Bed", "\x01", GetRackIniFilePath());
    if (got == "\x01") return 0;
    name = got;
    return 1;
}

void CGenericRackControl::SetCurrentBed(const std::string& name) {
    platform::WritePrivateProfileString(kBedSection, "Current Bed", name, GetRackIniFilePath());
}

int CGenericRackControl::NumberOfPlates() {
    return platform::GetPrivateProfileInt(kPlateSection, "Total", 0, GetPlateIniFilePath());
}

int CGenericRackControl::CurrentPlate() {
    return m_currentPlate;
}

int CGenericRackControl::NumberOfRacks() {
    std::string bed;
    if (!GetCurrentBed(bed)) return 0;
    int columns = 0;
    std::string rows;
    ReadRackFile("Parameters", "Columns", columns, bed, "OSTREL");
    ReadRackFile("Parameters", "Rows In Columns", rows, bed, "OSTREL");
    int total = 0;
    // The list holds one row count per column, with fields numbered from 1: three columns with 4,
    // 4 and 2 rows give 10. A field that is not a number adds 0.
    for (int c = 1; c <= columns; ++c) total += std::atoi(ReturnListField(c, rows).c_str());
    return total;
}

int CGenericRackControl::GetRack(int n) {
    // A refused number leaves the current plate as it was.
    if (n < 1 || n > NumberOfPlates()) return 0;
    m_currentPlate = n;
    return 1;
}

int CGenericRackControl::NextPlate() {
    int total = NumberOfPlates();
    if (total < 1) return 0;
    // Wraps at the end: with 3 plates, 3 goes to 1. From 0, no plate chosen, it goes to 1 as well.
    m_currentPlate = m_currentPlate >= total ? 1 : m_currentPlate + 1;
    return 1;
}

int CGenericRackControl::PrevPlate() {
    int total = NumberOfPlates();
    if (total < 1) return 0;
    // Wraps at the start: with 3 plates, both 1 and 0 go to 3.
    m_currentPlate = m_currentPlate <= 1 ? total : m_currentPlate - 1;
    return 1;
}

int CGenericRackControl::FirstPlate() {
    return GetRack(1);
}

int CGenericRackControl::GetAllPlates(int refresh) {
    // A virtual call, so a derived class rebuilds the index before the count is read.
    if (refresh) LoadAllPlates();
    return NumberOfPlates();
}

int CGenericRackControl::OpenBedLayouts() {
    return platform::GetPrivateProfileInt(kBedSection, "Total", 0, GetRackIniFilePath()) >= 1 ? 1 : 0;
}

void CGenericRackControl::LoadAllPlates() {}

// NOLINTNEXTLINE(misc-unconventional-assign-operator): virtual, as the system declares it
CGenericRackControl& CGenericRackControl::operator=(const CGenericRackControl& other) {
    m_kind = other.m_kind;
    m_currentPlate = other.m_currentPlate;
    return *this;
}

bool CGenericRackControl::operator==(const CGenericRackControl& other) const {
    return m_kind == other.m_kind && m_currentPlate == other.m_currentPlate;
}

std::string CGenericRackControl::CurrentPlateName() const {
    if (m_currentPlate < 1) return {};
    return platform::GetPrivateProfileString(kPlateSection, Format("%d", m_currentPlate), "",
                                             GetPlateIniFilePath());
}

}  // namespace ostrel
