#pragma once
// The four KV-series models. S56: two rinse stations, no valve of its own. S57: one (left)
// rinse station, valve. S58: two stations, valve. S59: two stations, two injection ports (port 0
// left, 1 right) and a valve that can switch without the second valve ("I<n>/").
#include <string>

#include "autosampler/ostrel_kv.h"

namespace ostrel {

class COstrelS56 : public COstrelKV {
  public:
    int Attach(COstrelComms* bus, const std::string& name) override;
    // One port, at the "\Right Inj" position: the port number is ignored.
    int MoveToInjectPort(int port) override;
    int LowerIntoInjectPort(int port) override;
    // No valve of its own: nothing is sent.
    int SwitchValve(int first, int second) override;
};

class COstrelS57 : public COstrelKV {
  public:
    int Attach(COstrelComms* bus, const std::string& name) override;
    // One port, at the "\Right Inj" position: the port number is ignored.
    int MoveToInjectPort(int port) override;
    int LowerIntoInjectPort(int port) override;
    int SwitchValve(int first, int second) override;
};

class COstrelS58 : public COstrelKV {
  public:
    int Attach(COstrelComms* bus, const std::string& name) override;
    // One port, at the "\Right Inj" position: the port number is ignored.
    int MoveToInjectPort(int port) override;
    int LowerIntoInjectPort(int port) override;
    int SwitchValve(int first, int second) override;
};

class COstrelS59 : public COstrelKV {
  public:
    int Attach(COstrelComms* bus, const std::string& name) override;
    int MoveToInjectPort(int port) override;
    int LowerIntoInjectPort(int port) override;
    int SwitchValve(int first, int second) override;

    int LeftInjectorX() const { return m_leftInjectorX; }
    int LeftInjectorY() const { return m_leftInjectorY; }
    int LeftInjectorZ() const { return m_leftInjectorZ; }
    int RightInjectorX() const { return m_rightInjectorX; }
    int RightInjectorY() const { return m_rightInjectorY; }
    int RightInjectorZ() const { return m_rightInjectorZ; }

  private:
    int m_leftInjectorX = 0;
    int m_leftInjectorY = 0;
    int m_leftInjectorZ = 0;
    int m_rightInjectorX = 0;
    int m_rightInjectorY = 0;
    int m_rightInjectorZ = 0;
};

}  // namespace ostrel
