#pragma once
// The simulated U46 UV/VIS detector, registered as "U46".
//
// Buffered commands:
//   "P<n>=<value>"  numbered setting n (decimal digits) takes the value (a decimal number);
//                   P0 is the wavelength in nm and takes whole numbers only. Every setting
//                   received is kept, P31 included.
//   "L1" / "L0"     lamp on / off
//   "Y1"            auxiliary command (counted)
// Immediate commands: "%" answers the identity; "$" resets the detector (lamp off, settings back
// to their power-on values). Other immediate commands get no answer.
//
// Options: "identity" (text), "wavelength" (int), "p1", "p3" (numbers) and "lamp" (bool): the
// power-on state.
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "catalogue/catalogue.h"
#include "sim/unit_model.h"

namespace ostrel::sim {

class U46Model : public UnitModel {
  public:
    struct State {
        int wavelength = 190;  // nm
        double p1 = 0.001;
        double p3 = 4.0;
        bool lamp = false;
        bool operator==(const State&) const = default;
    };

    U46Model() : U46Model(State{}) {}
    explicit U46Model(const State& powerOn, std::string identity = "U46 V1.0");
    static std::shared_ptr<U46Model> FromOptions(const nlohmann::json& options);

    int Wavelength() const;
    double SettingP1() const;
    double SettingP3() const;
    bool LampOn() const;
    State GetState() const;
    // The text last received for setting n, if any ("16" for "P31=16").
    std::optional<std::string> Parameter(int n) const;
    // How many times the lamp was switched (accepted "L" commands), aux commands, resets.
    int LampSwitches() const;
    int AuxCommands() const;
    int Resets() const;

    std::string ModelName() const override { return std::string(catalogue::kU46.simName); }
    std::string Immediate(char command) override;
    std::optional<std::string> Buffered(const std::string& line) override;

  private:
    std::optional<std::string> Setting(const std::string& line);

    const State m_powerOn;
    const std::string m_identity;
    mutable std::mutex m_mutex;
    State m_state;
    std::map<int, std::string> m_parameters;
    int m_lampSwitches = 0;
    int m_auxCommands = 0;
    int m_resets = 0;
};

}  // namespace ostrel::sim
