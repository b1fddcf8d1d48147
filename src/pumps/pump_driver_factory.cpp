/*
 * Turns the configured pump and head names into four attached drivers. ReadPumpDriverConfig
 * collects the texts; CreatePumpDrivers looks each type up in the catalogue, constructs the
 * matching driver, gives it a bus unit and attaches it. Positions are built from 0 to 3, and that
 * order matters, because a position can take both its head value and its partner from an earlier
 * one.
 */
#include "pumps/pump_driver_factory.h"

#include "catalogue/catalogue.h"
#include "host/inlet_utilities.h"
#include "host/pump_connect.h"
#include "pumps/dummy_pump.h"
#include "pumps/ostrel_single_head_pump.h"
#include "pumps/piston.h"

namespace ostrel {
namespace {

// If the read leaves value untouched, the result is an empty text, with no separate signal to the
// caller.
std::string ReadPumpConfigText(const std::string& name) {
    std::string value;
    ReadRegistryPath(std::string(keys::kPumpConfiguration) + "\\" + name, value);
    return value;
}

}  // namespace

PumpDriverConfig ReadPumpDriverConfig() {
    PumpDriverConfig config;
    for (int i = 0; i < 4; ++i) config.heads[i] = ReadPumpConfigText(catalogue::PumpValue(i, "Piston"));
    for (int i = 0; i < 4; ++i) config.types[i] = ReadPumpConfigText(catalogue::PumpValue(i, "Type"));
    return config;
}

void CreatePumpDrivers(const PumpDriverConfig& config, COstrelComms* bus,
                       std::unique_ptr<COstrelPump> (&drivers)[4], const PumpHeadModeFn& headMode) {
    // A partnered head refers to its partner's body, which it co-owns: any order of release is safe.
    for (auto& driver : drivers) driver.reset();
    int head = -1;
    for (int i = 0; i < 4; ++i) {
        Piston parsed = PISTON_5M1;
        // The start value of parsed never reaches head, which changes only when the name is
        // recognised. With known names at positions 0 and 2 only, position 1 reuses the head of 0
        // and position 3 that of 2.
        if (StringToPiston(parsed, config.heads[i])) head = parsed;
        const BusUnit unit = static_cast<BusUnit>(PUMPA + i);
        const std::string& type = config.types[i];
        const catalogue::ModelRow* model = catalogue::PumpByConfigName(type);
        std::unique_ptr<COstrelPump> pump;
        // Rows are told apart by address, so this relies on the lookup returning pointers to the
        // catalogue's own rows. A null pointer matches none of them and ends in the dummy branch.
        if (model == &catalogue::kP71 || model == &catalogue::kP72 || model == &catalogue::kP73) {
            if (model == &catalogue::kP71)
                pump = std::make_unique<COstrelP71>(head);
            else if (model == &catalogue::kP72)
                pump = std::make_unique<COstrelP72>(head);
            else
                pump = std::make_unique<COstrelP73>(head);
            pump->m_unit = unit;
            pump->Attach(bus, type);
        } else if (model == &catalogue::kP84 || model == &catalogue::kP85) {
            // Stays the right head when headMode is empty or does not change it.
            int selection = COstrelP84Head::RIGHT_HEAD;
            COstrelP84Head* partner = headMode ? headMode(i, selection) : nullptr;
            auto pumpHead = static_cast<COstrelP84Head::PumpHead>(selection);
            if (model == &catalogue::kP84)
                pump = std::make_unique<COstrelP84Head>(head, pumpHead, partner);
            else
                pump = std::make_unique<COstrelP85Head>(head, pumpHead, partner);
            pump->m_unit = partner ? partner->m_unit : unit;
            pump->Attach(bus, type);
        } else {
            pump = std::make_unique<CDummyPump>();
            pump->m_unit = unit;
            pump->Attach(bus, std::string(catalogue::kDummyPump));
        }
        // Stored at the end of each pass, so that headMode can find this driver when a later
        // position asks for a partner.
        drivers[i] = std::move(pump);
    }
}

}  // namespace ostrel
