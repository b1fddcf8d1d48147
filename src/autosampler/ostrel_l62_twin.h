#pragma once
// COstrelL62Twin: the L62 used as the twin dilutor (a second L61 dilutor configured): its valve
// operations address syringe 0 when asked for index 1, and its strokes set the valves first.
#include "autosampler/ostrel_dilutor.h"

namespace ostrel {

class COstrelL62Twin : public COstrelDilutor {
  public:
    using COstrelDilutor::SendBuffered;

    int Attach(COstrelComms* bus, const std::string& name) override { return COstrel::Attach(bus, name); }
    // Waits for ready; 0 without sending when the instrument is not ready.
    int SendBuffered(const std::string& command) override;
    int InitialiseSyringe(int size, int index) override;
    int Aspirate(int size, float volume, float flow) override;
    int Dispense(int size, float volume, float flow) override;
    int Flush(int size, float volume, float aspirateFlow, float dispenseFlow) override;
    int SetValve(int position, int index) override;

    int SelectedSyringe() const { return m_selectedSyringe; }

  private:
    int m_selectedSyringe = 0;
};

}  // namespace ostrel
