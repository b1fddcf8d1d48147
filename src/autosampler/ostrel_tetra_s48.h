#pragma once
// COstrelTetraS48: four probes on one arm, 'a' (leftmost) to 'd', addressed one at a time or all
// together ('e').
//
// Wire protocol (SAMPLER unit), beyond the S48's contacts and display: buffered "X<p><x>/<y>"
// moves probe p to x and the arm to y, "Y<y>", "Z<p><z>" one probe's height, "Z<z>" all
// probes, "w<n>" probe spacing, "H" home, "e" clear the error; immediate "X" the four X (23
// characters, comma-separated), "Y" the common Y (5), "Z" the four heights (19; "E" first on a
// fault), "w" the spacing, "m" motor status ("R" running, "E"/"U" faulty), "e" error number.
//
// Every move is checked: after it the driver waits for the motors, checks the error number and
// reads the position back; a read-back outside its tolerance raises CCommException 10015.
// XY targets add the offsets found by homing; single-axis X and Y targets subtract them. The
// offsets are kept for the process and seed Tetra drivers created later.
#include <string>

#include "autosampler/ostrel_s48.h"

namespace ostrel {

class COstrelTetraS48 : public COstrelS48 {
  public:
    static constexpr char kProbeA = 'a';
    static constexpr char kProbeD = 'd';
    static constexpr char kAllProbes = 'e';

    // Travel height 619, the offsets of the last homing in this process.
    COstrelTetraS48();
    ~COstrelTetraS48() override = default;

    // The base attach step, then the eleven "Positions" values (0 at the first absent one, the
    // driver is attached nevertheless) and "\Needle Height".
    int Attach(COstrelComms* bus, const std::string& name) override;

    int HomeArm() override;
    int MoveToInjectPort(int port) override;
    int LowerIntoInjectPort(int port) override;
    int MoveToVial(const std::string& plateReference) override;
    int GoHome() override;
    int MoveToRinse(int side, int position, int left, int right) override;
    int LowerIntoVial(const std::string& plateReference) override;
    int LowerIntoRinse() override;
    int RaiseToTravelHeight() override;
    int MoveAxis(int axis, int position) override;
    int MoveXY(int mode, const SamplerPoint& pair) override;
    int ReadX() override;
    int ReadZ() override;

    virtual int LowerAllIntoInjectPort();
    virtual int LowerProbeIntoRinse(char probe);
    virtual int MoveToDepth(int depth);
    virtual int LowerIntoVialProbe(const std::string& plateReference, char probe);
    virtual int MoveToVialProbe(const std::string& plateReference, char probe);
    virtual int MoveToWellDepthProbe(int first, int second);
    virtual int RaiseProbe(char probe);
    virtual int MoveAxisProbe(char probe, int axis, int position);
    virtual int MoveXYProbe(char probe, int mode, const SamplerPoint& pair);
    virtual int ReadProbeX(char probe);
    virtual int ReadProbeXY(char probe, SamplerPoint& pair);
    virtual int ReadProbeZ(char probe);
    virtual int ProbeHook(int first, int second);
    virtual int WaitProbesIdle();

    void SelectProbe(char probe) { m_currentProbe = probe; }
    char CurrentProbe() const { return m_currentProbe; }
    // 'd' -> 'c' -> 'b' -> 'a' (1); at 'a' or any other value 0.
    int NextProbe();
    int MaxProbeSpacing() const { return m_maxProbeSpacing; }
    int MinProbeSpacing() const { return m_minProbeSpacing; }
    int SetProbeSpacing(int spacing);
    // The spacing the instrument reports; 0 when it cannot be read.
    int ReadProbeSpacing();

    // 1 when the instrument reports no error; otherwise CCommException by error number
    // (24..29: 10016, 41: 10014, 45: 10011, others 10000). 0 when the number cannot be read.
    int CheckError();
    // CCommException 10016 (detail: probe number 1..4) when x lies left of the probe's minimum.
    void CheckProbeX(char probe, int x) const;
    int MoveAllProbesZ(int z);

    int InjectorWidth() const { return m_injectorWidth; }
    int RinseWidth() const { return m_rinseWidth; }
    int TetraNeedleHeight() const { return m_tetraNeedleHeight; }
    int XOffset() const { return m_parkX; }
    int YOffset() const { return m_parkY; }
    int XYTolerance() const { return m_xyTolerance; }
    int ZTolerance() const { return m_zTolerance; }
    int ProbeBlockWidth() const { return m_probeBlockWidth; }

    // The offsets of the last homing of any Tetra driver in this process (0 at start).
    static int ProcessXOffset();
    static int ProcessYOffset();
    static void SetProcessOffsets(int x, int y);

    // The field of a probe in a comma-separated reply ('a' first .. 'd' after the third comma,
    // 'e' the first); "-n" reads as -n.
    static int ProbeField(const std::string& reply, char probe);

  private:
    // A query with its retries: any non-empty reply (expected -1) or exactly that length.
    int Query(char command, int expectedLength, std::string& reply);
    // Query "Z" and the probe's field; false when the query failed. Raises on an "E" reply.
    bool ReadProbeZValue(char probe, int& z);

    int m_maxProbeSpacing = 180;
    int m_minProbeSpacing = 90;
    int m_injectorWidth = 900;
    int m_rinseWidth = 900;
    int m_tetraNeedleHeight = 1250;
    int m_xyTolerance = 5;
    int m_zTolerance = 1;
    int m_probeBlockWidth = 84;
    char m_currentProbe = kProbeD;
};

}  // namespace ostrel
