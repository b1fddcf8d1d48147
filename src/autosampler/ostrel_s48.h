#pragma once
// COstrelS48: the one-probe S48 arm.
//
// Wire protocol (SAMPLER unit): buffered "x<n>", "y<n>", "Z<n>" single-axis moves, "X<x>/<y>" XY
// move, "H" home, "J<pattern>" contact outputs, "j<n><width>" timed pulse, "W<text>" display;
// immediate "X" position (9 or 11 characters with "/"), "Z" height (4 characters, "E" first
// on a fault), "M" motor status (one character per motor: X, Y, Z, dilutor), "I" contact
// inputs.
//
// Depths are corrected for the needle length: value - (needle height - 1250).
#include <string>

#include "autosampler/ostrel_sampler.h"

namespace ostrel {

class COstrelS48 : public COstrelSampler {
  public:
    COstrelS48() = default;
    ~COstrelS48() override = default;

    // The eight "Positions" values and "\Needle Height", then the base attach step. 0 (not
    // attached) at the first absent position.
    int Attach(COstrelComms* bus, const std::string& name) override;

    int HomeArm() override;
    int MoveToInjectPort(int port) override;
    int LowerIntoInjectPort(int port) override;
    int MoveToRinse(int side, int position, int left, int right) override;
    int SetContacts(const std::string& pattern) override;
    int SetContact(int contact, int state) override;
    int PulseContact(int contact) override;
    int LowerIntoVial(const std::string& plateReference) override;
    int MoveToWellDepth(int value) override;
    int LowerIntoRinse() override;
    int RaiseToTravelHeight() override;
    int ZMoved(int position) override;
    int ReadContact(int input) override;
    int Display(const std::string& text) override;
    int WaitUntilIdle() override;
    virtual int ReadX();
    virtual int ReadZ();
    // 1 while any motor runs; raises CCommException 10000 on a motor error or an unexpected
    // status character.
    virtual int IsMoving();

    // The contact pattern of SetContact: "XXXX" with character n set to '1' or '0'; empty for
    // n outside 1..count.
    static std::string ContactPattern(int contact, int state, int count);
    // Whether a position reply has one of the two lengths of a position (9 or 11).
    static bool IsPositionReply(const std::string& reply);
    // The leading decimal number of a reply once its first (status) character is replaced by 0.
    static int ReplyNumber(const std::string& reply);

  protected:
    // Reads the eight "Positions" values in order; false at the first absent one.
    bool ReadPositions();
    // The needle-length correction.
    int Corrected(int value) const { return value - (m_needleHeight - 1250); }
};

}  // namespace ostrel
