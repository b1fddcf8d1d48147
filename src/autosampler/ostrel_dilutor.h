#pragma once
// COstrelDilutor: the syringe pump that draws sample up the needle and pushes it into the loop or
// a well. One driver per configured dilutor version; every dilutor talks to the DILUTOR unit.
//
// Units: syringe sizes in whole microlitres, volumes in microlitres, flows in ml/min.
// Results: non-zero for success. A refusal (unsupported size, volume beyond the syringe, flow
// above its maximum) returns 0 without sending and keeps its reason (LastRefusal), so that the
// run that ends on it can say why; an instrument fault raises CCommException with its code; a bus
// failure passes through as CCommunicationsException.
//
// Waits have no time limit: they end when the instrument reports the awaited state or an
// exception is raised.
#include <mutex>
#include <string>

#include "bus/ostrel.h"

namespace ostrel {

class COstrelDilutor : public COstrel {
  public:
    using COstrel::ResetUnit;
    using COstrel::SelectUnit;
    using COstrel::SendBuffered;
    using COstrel::SendImmediate;

    // Every concrete dilutor attaches as the instrument base does.
    int Attach(COstrelComms* bus, const std::string& name) override = 0;

    // The dilutor's own unit.
    int SelectUnit() { return COstrel::SelectUnit(DILUTOR); }
    int ResetUnit() { return COstrel::ResetUnit(DILUTOR); }
    // Through the virtual two-argument forms, so that a driver derived for a test sees them.
    virtual int SendBuffered(const std::string& command) { return SendBuffered(command, DILUTOR); }
    int SendImmediate(char command) { return SendImmediate(command, DILUTOR); }
    // SendImmediate followed by TakeReply (the bus goes on only once the reply is taken).
    std::string Ask(char command);

    virtual int InitialiseSyringe(int size, int index);
    virtual int Aspirate(int size, float volume, float flow) = 0;
    virtual int Dispense(int size, float volume, float flow) = 0;
    // Reservoir, draw, needle, push; stops at the first failure.
    virtual int Flush(int size, float volume, float aspirateFlow, float dispenseFlow) = 0;
    // Position 1 (any positive value on the L62 family and the Quad): syringe to the needle;
    // 0: to the reservoir.
    virtual int SetValve(int position, int index);
    virtual int SetValveForColumn(int column, int index);
    virtual int SetSingleValve(int number, int position);

    // Why the driver last refused a stroke, in its own words ("250 Syringe size not supported.");
    // empty when it refused none since ClearRefusal.
    std::string LastRefusal() const;
    void ClearRefusal();
    // Records the reason, traces it as an error and returns 0 (the refused stroke's result).
    int Refuse(const std::string& reason);

  protected:
    // The flush every single-syringe dilutor shares.
    int FlushThroughValve(int size, float volume, float aspirateFlow, float dispenseFlow);

  private:
    mutable std::mutex m_refusalMutex;
    std::string m_refusal;
};

// The texts traced when a stroke starts.
inline constexpr const char* kAspiratingTrace = "Info: Aspirating %.2f microlitres \n";
inline constexpr const char* kDispensingTrace = "Info: Dispensing %.2f microlitres \n";

}  // namespace ostrel
