/*
 * Lets a normal dilutor sequence run with no dilutor present: the operations answer 1, the success
 * value, whatever size, volume or valve they are given. Only Attach does real work, passing the
 * bus and name to the base class.
 */
#pragma once
// No dilutor fitted: every dilutor operation succeeds and nothing is sent.
#include "autosampler/ostrel_dilutor.h"

namespace ostrel {

class COstrelNoDilutor : public COstrelDilutor {
  public:
    int Attach(COstrelComms* bus, const std::string& name) override { return COstrel::Attach(bus, name); }
    int InitialiseSyringe(int, int) override { return 1; }
    int Aspirate(int, float, float) override { return 1; }
    int Dispense(int, float, float) override { return 1; }
    int Flush(int, float, float, float) override { return 1; }
    int SetValve(int, int) override { return 1; }
    int SetValveForColumn(int, int) override { return 1; }
    int SetSingleValve(int, int) override { return 1; }
};

}  // namespace ostrel
