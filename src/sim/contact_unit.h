#pragma once
// The contact outputs box on the fixed TALBUS ID 63, which the pumps drive through their contact
// commands (buffered):
//   "C<n>"    close output n
//   "D<n>"    open output n
//   "P<n>10"  pulse output n: closed for the width (the last two digits, in 10 ms of simulated
//             time), then open again
// and immediate "%" (identity), "$" (reset: all outputs open, answers "$") and "?" (one letter
// per output, "C" closed or "D" open).
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/unit_model.h"

namespace ostrel::sim {

class ContactUnit : public UnitModel {
  public:
    static constexpr int kTalbusId = 63;

    explicit ContactUnit(int outputs = 8, std::string identity = "TALBUS CONTACTS");
    // Options "outputs" (1..99) and "identity"; throws ConfigError.
    static std::shared_ptr<ContactUnit> FromOptions(const nlohmann::json& options);

    int Outputs() const { return m_outputs; }
    // Output n (1-based) closed; false for an output that does not exist.
    bool Closed(int output) const;
    // Pulses received for output n.
    int Pulses(int output) const;
    // The width of the last pulse of output n, in 10 ms.
    int LastPulseWidth(int output) const;
    // "C"/"D" per output, as the "?" query answers.
    std::string States() const;

    std::string ModelName() const override { return "contacts"; }
    std::string Immediate(char command) override;
    std::optional<std::string> Buffered(const std::string& line) override;
    void Tick(double elapsedSimSeconds) override;
    std::optional<double> SecondsToNextEvent() const override;

  private:
    struct Output {
        bool closed = false;
        int pulses = 0;
        int lastWidth = 0;
        double pulseLeft = 0;  // simulated seconds until a pulse ends
    };

    std::string StatesLocked() const;

    const int m_outputs;
    const std::string m_identity;
    mutable std::mutex m_mutex;
    std::vector<Output> m_state;
};

}  // namespace ostrel::sim
