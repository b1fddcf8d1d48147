#pragma once
// COstrelPump: the abstract pump driver of one pump position (A to D), and PumpSetup, the
// solvent settings the controller hands it from the method.
//
// Commands go to this pump's unit (m_unit, written by the controller right after construction),
// except the contact commands of the base class, which go to the contact unit (TALBUS, ID 63).
// Bus failures reach the caller as CCommunicationsException; the drivers catch nothing.
#include <atomic>
#include <string>

#include "bus/ostrel.h"

namespace ostrel {

// What the controller fills for each position from the method. Single-head drivers use the
// first three fields; the P84/P85 head driver uses all seven.
struct PumpSetup {
    float m_flow = 0;               // ml/min
    int m_refillTime = 0;           // ms
    int m_compressibility = 0;      // as entered in the method (such as 46)
    int m_mixerInUse = 0;           // boolean
    float m_mixerVolume = 0;        // ml
    int m_lowPressureMixing = 0;    // boolean
    float m_headInletPressure = 0;  // bar
};

class COstrelPump : public COstrel {
  public:
    COstrelPump() = default;
    ~COstrelPump() override = default;

    // Binds the bus and the name; every concrete driver implements it.
    int Attach(COstrelComms* bus, const std::string& name) override = 0;

    // The base's operations with this pump's unit filled in.
    using COstrel::QueryImmediate;
    using COstrel::ResetUnit;
    using COstrel::SelectUnit;
    using COstrel::SendBuffered;
    using COstrel::SendImmediate;
    virtual int SelectUnit();
    virtual int ResetUnit();
    // Return 1 (or throw).
    virtual int SendBuffered(const std::string& command);
    virtual int SendImmediate(char command);
    // expectedLength -1 accepts a reply of any length. 1 or 0.
    virtual int QueryImmediate(char command, int expectedLength, std::string& reply);

    // The pump's status reply as text. Does nothing here.
    virtual void GetStatusText(std::string& text);
    virtual void Start();
    virtual void Stop();
    virtual void Lock();
    virtual void Unlock();
    // ml/min; 0.0 here.
    virtual float GetFlow();
    virtual void SetFlow(float flow);
    // Calls the three-value Configure with the record's flow, refill time and compressibility.
    virtual void Configure(PumpSetup& setup);
    // Does nothing here; returns 1.
    virtual int Configure(float flow, int refillTime, int compressibility);
    // The command followed by the letter "B", buffered.
    virtual void SendBufferedB(const std::string& command);
    // bar; 0 here.
    virtual int GetPressure();
    virtual void EnablePressureMonitor();
    // Sends the compensation value for this pressure (bar). Does nothing here.
    virtual void CompensateCompressibility(int pressure);
    // Contact output (1 to 4) of the contact unit (TALBUS): action 0 "C<n>", 1 "D<n>", 2 pulse
    // "P<n>10"; any other action sends nothing. Returns 1.
    virtual int SetContact(int output, int action);
    virtual void SetMaxPressure(int limit);
    virtual void SetMinPressure(int limit);

    // Logical unit of this pump (PUMPA to PUMPD; a partnered P84/P85 head gets its partner's).
    BusUnit m_unit = PUMPA;

    // A reply without text: nothing, or a text that ends at once (a lone NUL character), as the
    // pumps answer when they have nothing to report.
    static bool IsEmptyReply(const std::string& reply) { return reply.empty() || reply[0] == '\0'; }

    // "<name> (<unit>)", for messages about this pump.
    std::string Describe() const;

    int AppliedRefill() const { return m_appliedRefill; }
    int AppliedCompressibility() const { return m_appliedCompressibility; }
    float AppliedFlow() const { return m_appliedFlow; }

  protected:
    // Read by the controller's threads while the host may configure.
    std::atomic<int> m_appliedRefill{0};
    std::atomic<int> m_appliedCompressibility{0};
    std::atomic<float> m_appliedFlow{0};
};

}  // namespace ostrel
