// Four-probe batches end to end: the simulated Tetra S48 arm, the four-syringe dilutor and a
// V28 or V29 valve module. A batch takes up to eight samples of the acquisition list; wells that
// line up at a spacing the probes can take are drawn in one pass with all four probes, others
// one probe at a time; the group is unloaded into the valve's loops and the injection signalled
// once for the whole batch. A well that cannot be found ends the batch with an error and no
// injection.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "autosampler/engine_fixture.h"
#include "autosampler/ostrel_control_auto_sampler.h"
#include "autosampler/ostrel_tetra_s48.h"
#include "autosampler/ostrel_valve.h"
#include "platform/file.h"
#include "platform/format.h"

namespace ostrel::test {
namespace {

namespace tn = task_names;
using Lines_ = std::vector<std::string>;

// Where the positions put things, with the arm's homing offsets (X 1000, Y 50) added.
constexpr int kXOffset = 1000;
constexpr int kYOffset = 50;
constexpr int kInjectorX = 6000;
constexpr int kInjectorY = 600;
constexpr int kWellDepth = 300;  // the rack's vial depth
// needle height + travel height + depth - 2500
constexpr int kDrawZ = 1250 + 619 + kWellDepth - 2500;

struct Sample {
    const char* reference;
    float volume;
    const char* method = "TETRA";
};

class TetraBatchTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        WriteTetraBed(kWellDepth);
        SetNumber(kPositionsKey, "Right Inj X", kInjectorX);
        UseValve(29);
    }

    // The arm, the quad dilutor and a valve module of that version (28 or 29, 0 for none).
    void UseValve(int version) {
        Configure(448, 64, version);
        // A new controller's value: the first run homes the new arm.
        AutoSamplerValues().dilutorInitialise = 1;
        m_tetra = std::make_shared<sim::TetraS48Model>();
        m_tetra->SetSpeed(0);
        m_sim->AddUnit(kEngineSamplerId, m_tetra);
        m_quad = std::make_shared<sim::QuadDilutorModel>(true);
        m_sim->AddUnit(kEngineDilutorId, m_quad);
        m_module.reset();
        if (version == 28 || version == 29) {
            m_module = std::make_shared<sim::ValveModule>(version == 28 ? "v28" : "v29");
            m_sim->AddUnit(kEngineValveId, m_module);
        } else {
            m_sim->RemoveUnit(kEngineValveId);
        }
    }

    // The acquisition list the host runs, samples numbered from 1, and the simultaneous samples.
    static void LoadList(const std::vector<Sample>& samples, int simultaneous) {
        SampleList list;
        int n = 1;
        for (const Sample& s : samples) {
            SampleEntry e;
            e.number = n;
            e.dataFile = Format("C:\\Data\\S%03d", n);
            e.method = s.method;
            e.plateReference = s.reference;
            e.injectionVolume = s.volume;
            list.m_samples.push_back(e);
            ++n;
        }
        list.m_settings.simultaneousSamples = simultaneous;
        AcquisitionState::Instance().Load(list);
    }

    // Starts the method as the host does for its current sample (from a file), and waits for the
    // run's end.
    int RunFromFile(const COstrelMethod& method, const std::vector<Sample>& samples, int simultaneous) {
        LoadList(samples, simultaneous);
        const std::filesystem::path file = m_home.Path() / "tetra.json";
        {
            CFile out;
            EXPECT_TRUE(out.Open(file.string(), CFile::modeCreate | CFile::modeWrite));
            const std::string text = method.ToJsonText();
            out.Write(text.data(), text.size());
        }
        if (!m_engine) MakeEngine();
        Clear();
        EXPECT_EQ(m_engine->LoadMethodFile(file.string(), samples[0].reference, samples[0].volume), 1);
        return WaitEnd();
    }

    // Where the arm is sent for a well: the command for probe p over the well.
    static std::string Over(char probe, const char* reference) {
        CSetOfWells set;
        set.LoadCurrentBed();
        CWellPoints well;
        EXPECT_EQ(set.ResolveWell(reference, well), 1) << reference;
        return Format("X%c%d/%d", probe, well.X() + kXOffset, well.Y() + kYOffset);
    }

    // The arm's commands from the first move over a well on (the start of the run left out).
    Lines_ BatchArmLines() const {
        const Lines_ all = ArmLines();
        auto it = std::find_if(all.begin(), all.end(), [](const std::string& l) {
            return l.rfind("X", 0) == 0 &&
                   l.find(Format("%d/", kInjectorX + kXOffset)) == std::string::npos &&
                   l.rfind("Xa1100/", 0) != 0;
        });
        return Lines_(it, all.end());
    }

    // Whether part appears in lines as one unbroken run.
    static bool HasRun(const Lines_& lines, const Lines_& part) {
        return std::search(lines.begin(), lines.end(), part.begin(), part.end()) != lines.end();
    }
    static size_t Count(const Lines_& lines, const std::string& line) {
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
    static size_t CountPrefix(const Lines_& lines, const std::string& prefix) {
        return static_cast<size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }

    std::shared_ptr<sim::TetraS48Model> m_tetra;
    std::shared_ptr<sim::QuadDilutorModel> m_quad;
    std::shared_ptr<sim::ValveModule> m_module;
};

// Four wells on one row, X falling by 100 from one to the next, equal volumes: one pass of all
// four probes, one stroke of all four syringes in and one out, and one injection for the four.
TEST_F(TetraBatchTest, FourWellsInLineAreDrawnAndUnloadedByAllFourProbesAtOnce) {
    UseValve(28);
    const std::vector<Sample> samples = {{"1:A4", 20}, {"1:A3", 20}, {"1:A2", 20}, {"1:A1", 20}};
    EXPECT_EQ(RunFromFile(Method({Task(tn::kInjectTotalLoop)}), samples, 4), kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(m_ms.InjectionCount(), 1);
    EXPECT_EQ(AutoSamplerValues().dilutorInitialise.load(), 0);

    // Spacing to the wells' 100, probe 'd' over the first (rightmost) well, all four down.
    EXPECT_TRUE(HasRun(ArmLines(), {"w100", Over('d', "1:A4"), Format("Z%d", kDrawZ), "Z619"}));
    const Lines_ arm = BatchArmLines();
    EXPECT_EQ(CountPrefix(arm, "Xd") + CountPrefix(arm, "Xc") + CountPrefix(arm, "Xb"), 2u);  // well, port
    EXPECT_EQ(Count(arm, Format("Xd%d/%d", kInjectorX + kXOffset, kInjectorY + kYOffset)), 1u);
    EXPECT_EQ(Count(arm, "w900"), 1u);  // the injector width
    EXPECT_EQ(Count(arm, "Z219"), 1u);  // into the ports: travel height - injector Z

    const Lines_ dilutor = DilutorLines();
    EXPECT_EQ(Count(dilutor, "A20.00,20.00,20.00,20.00"), 1u);
    EXPECT_EQ(Count(dilutor, "D20.00,20.00,20.00,20.00"), 1u);
    EXPECT_EQ(CountPrefix(dilutor, "A,") + CountPrefix(dilutor, "D,"), 0u);
    // Inject position first, loops to load for the dispense, all to inject for the injection.
    EXPECT_EQ(ValveLines(), (Lines_{"VIIIIxxxx", "VLLLLxxxx", "VIIIIxxxx"}));
    EXPECT_EQ(m_host.Notes(1), (std::vector<int>{509, 511, 510, 512, 517, 514, 515}));
}

// Four wells in line with volumes that differ are no group of four (a group's wells match in
// depth, volume and method): each probe draws its own well's volume and unloads it, so no syringe
// takes another well's volume, and every syringe ends empty.
TEST_F(TetraBatchTest, FourWellsInLineWithTheirOwnVolumesAreDrawnEachByItsOwnVolume) {
    UseValve(28);
    const std::vector<Sample> samples = {{"1:A4", 10}, {"1:A3", 20}, {"1:A2", 30}, {"1:A1", 40}};
    EXPECT_EQ(RunFromFile(Method({Task(tn::kInjectTotalLoop)}), samples, 4), kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(m_ms.InjectionCount(), 1);

    Lines_ strokes;
    for (const std::string& l : DilutorLines())
        if ((l[0] == 'A' || l[0] == 'D') && l.find(',') != std::string::npos &&
            l.find("0.00") != std::string::npos && l.find(",0.00") == std::string::npos &&
            l.rfind("A0.00", 0) != 0)
            strokes.push_back(l);
    EXPECT_EQ(strokes, (Lines_{"A,,,10.00", "A,,20.00,", "A,30.00,,", "A40.00,,,", "D,,,10.00", "D,,20.00,",
                               "D,30.00,,", "D40.00,,,"}));
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(m_quad->Volume(k), 0.0) << k;
}

// Wells that do not line up (X rising) and volumes that differ: each probe draws its own well,
// 'd' the first, 'c' the second and so on, with its own syringe, and unloads it on its own.
TEST_F(TetraBatchTest, WellsOffLineAreDrawnAndUnloadedOneProbeAtATime) {
    UseValve(28);
    const std::vector<Sample> samples = {{"1:A1", 10}, {"1:A2", 20}, {"1:B5", 30}, {"1:C9", 40}};
    EXPECT_EQ(RunFromFile(Method({Task(tn::kInjectTotalLoop)}), samples, 4), kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(m_ms.InjectionCount(), 1);

    const Lines_ arm = BatchArmLines();
    EXPECT_EQ(Count(arm, "w100"), 0u);
    const char probes[] = {'d', 'c', 'b', 'a'};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(Count(arm, Over(probes[k], samples[k].reference)), 1u);
        EXPECT_EQ(Count(arm, Format("Z%c%d", probes[k], kDrawZ)), 1u);
    }
    const Lines_ dilutor = DilutorLines();
    // Syringe 3 for probe 'd' down to syringe 0 for probe 'a'.
    const Lines_ draws = {"A,,,10.00", "A,,20.00,", "A,30.00,,", "A40.00,,,"};
    const Lines_ unloads = {"D,,,10.00", "D,,20.00,", "D,30.00,,", "D40.00,,,"};
    // The zero air gaps are drawn too (they move nothing); they are left out here.
    const Lines_ gaps = {"A,,,0.00", "A,,0.00,", "A,0.00,,", "A0.00,,,"};
    Lines_ strokes;
    for (const std::string& l : dilutor)
        if ((l[0] == 'A' || l[0] == 'D') && std::find(gaps.begin(), gaps.end(), l) == gaps.end())
            strokes.push_back(l);
    Lines_ expected = draws;
    expected.insert(expected.end(), unloads.begin(), unloads.end());
    EXPECT_EQ(strokes, expected);
    EXPECT_EQ(Count(dilutor, "A,,,0.00"), 1u);
    // Switched to load before each unload; already there after the first.
    EXPECT_EQ(ValveLines(), (Lines_{"VIIIIxxxx", "VLLLLxxxx", "VIIIIxxxx"}));
    EXPECT_EQ(m_host.Notes(1).back(), 515);
}

// Eight samples on the eight-loop module: two groups of four, the second at the left ports;
// each group's loops set to load one by one; a rinse between the groups; and the injection
// signalled once, after the second group.
TEST_F(TetraBatchTest, EightSamplesFillBothHalvesOfTheModuleAndInjectOnce) {
    CSingleTask rinse = Task(tn::kRinseInsideNeedle);
    rinse.m_rinseVolume = 100;
    const std::vector<Sample> samples = {{"1:A8", 20}, {"1:A7", 20}, {"1:A6", 20}, {"1:A5", 20},
                                         {"1:B1", 15}, {"1:B3", 25}, {"1:B5", 15}, {"1:B7", 15}};
    EXPECT_EQ(RunFromFile(Method({Task(tn::kInjectTotalLoop), rinse}), samples, 12), kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(m_ms.InjectionCount(), 1);

    const Lines_ arm = BatchArmLines();
    // First group: all four probes at once over A8..A5, unloaded at the right ports.
    EXPECT_EQ(Count(arm, Over('d', "1:A8")), 1u);
    EXPECT_EQ(Count(arm, Format("Xd%d/%d", kInjectorX + kXOffset, kInjectorY + kYOffset)), 1u);
    // Second group: one probe each, unloaded at the left ports (four injector widths over).
    const char probes[] = {'d', 'c', 'b', 'a'};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(Count(arm, Over(probes[k], samples[4 + k].reference)), 1u) << k;
    EXPECT_EQ(Count(arm, Format("Xd%d/%d", kInjectorX - 4 * 900 + kXOffset, kInjectorY + kYOffset)), 1u);
    // Probe 'a' over the rinse station: the rinse between the groups, the rinse task itself after
    // the batch, and the arm's way home at the end.
    EXPECT_EQ(Count(arm, "Xa1100/750"), 3u);

    const Lines_ valve = ValveLines();
    Lines_ expected = {"VIIIIIIII"};
    // First group: one pass; each of its four loops to load.
    for (int n = 1; n <= 4; ++n) expected.push_back(ValvePositionCommand(8, n, 'L'));
    // Second group: a pass per probe, each setting loops 4 to 8 to load.
    for (int pass = 0; pass < 4; ++pass)
        for (int n = 4; n <= 8; ++n) expected.push_back(ValvePositionCommand(8, n, 'L'));
    expected.push_back("VIIIIIIII");
    EXPECT_EQ(valve, expected);
    EXPECT_EQ(m_module->States(), "IIIIIIII");

    const Lines_ dilutor = DilutorLines();
    EXPECT_EQ(Count(dilutor, "A20.00,20.00,20.00,20.00"), 1u);
    EXPECT_EQ(Count(dilutor, "D20.00,20.00,20.00,20.00"), 1u);
    EXPECT_EQ(Count(dilutor, "D,,,15.00"), 1u);
    EXPECT_EQ(Count(dilutor, "D,,25.00,"), 1u);
    EXPECT_EQ(Count(dilutor, "D,15.00,,"), 1u);
    EXPECT_EQ(Count(dilutor, "D15.00,,,"), 1u);
    const std::vector<int> notes = m_host.Notes(1);
    EXPECT_EQ(std::count(notes.begin(), notes.end(), 515), 1);
    EXPECT_EQ(notes.back(), 514);  // the rinse task's last dispense follows the injection
}

// How many samples one batch takes: by the valve module, the simultaneous samples, the list's
// end and the inlet methods.
TEST_F(TetraBatchTest, BatchSizeFollowsTheValveTheListAndTheMethods) {
    struct Case {
        const char* what;
        int valve, simultaneous;
        std::vector<Sample> samples;
        int batch;
    };
    // Wells that never line up and volumes that differ, so that each sample is one draw and one
    // unload of one probe.
    const std::vector<Sample> six = {{"1:A1", 10}, {"1:B2", 11}, {"1:C3", 12},
                                     {"1:D4", 13}, {"1:E5", 14}, {"1:F6", 15}};
    const Case cases[] = {
        {"V28 takes four of six", 28, 6, six, 4},
        {"V29 takes all six", 29, 6, six, 6},
        // The second group holds one sample: the injection is still the whole batch's.
        {"V29 takes all five", 29, 5, {six.begin(), six.begin() + 5}, 5},
        {"the list ends after two", 29, 8, {six.begin(), six.begin() + 2}, 2},
        {"the method changes after the second",
         29,
         6,
         {{"1:A1", 10}, {"1:B2", 11}, {"1:C3", 12, "OTHER"}, {"1:D4", 13, "OTHER"}},
         2},
        {"one simultaneous sample", 29, 1, six, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DestroyEngine();
        UseValve(c.valve);
        EXPECT_EQ(RunFromFile(Method({Task(tn::kInjectTotalLoop)}), c.samples, c.simultaneous),
                  kRunCompleted);
        EXPECT_EQ(ErrorCode(), 0);
        EXPECT_EQ(m_ms.InjectionCount(), 1);
        const std::vector<int> notes = m_host.Notes(1);
        EXPECT_EQ(std::count(notes.begin(), notes.end(), 509), c.batch);
        EXPECT_EQ(std::count(notes.begin(), notes.end(), 514), c.batch);
        // Every loop of the batch injected; a single sample on the first loop only.
        if (c.valve == 29) {
            EXPECT_EQ(m_module->States(), c.batch > 1 ? "IIIIIIII" : "ILLLLLLL");
        }
        m_ms.ClearInjections();
    }
}

// Without a V28 or V29 module there is no valve for the probes to unload into: the injection task
// is refused with what is missing before a syringe or a probe moves, and nothing is announced.
TEST_F(TetraBatchTest, WithoutAValveModuleTheBatchIsRefusedBeforeAnythingIsDrawn) {
    const std::vector<Sample> three = {{"1:A1", 10}, {"1:B2", 11}, {"1:C3", 12}};
    for (const int valve : {27, -1}) {
        SCOPED_TRACE(valve);
        DestroyEngine();
        UseValve(valve);
        EXPECT_EQ(RunFromFile(Method({Task(tn::kInjectTotalLoop)}), three, 3), kRunFailed);
        EXPECT_EQ(ErrorCode(), CCommException::kUnspecified);
        EXPECT_EQ(m_ms.InjectionCount(), 0);
        EXPECT_EQ(CountPrefix(DilutorLines(), "A"), 0u);
        const std::vector<int> notes = m_host.Notes(1);
        EXPECT_EQ(std::count(notes.begin(), notes.end(), 509), 0);
        EXPECT_EQ(std::count(notes.begin(), notes.end(), 514), 0);
        EXPECT_TRUE(PortReleased());
    }
}

// A single start draws the method's own vial with probe 'd' and injects it on column 1.
TEST_F(TetraBatchTest, SingleStartDrawsTheMethodsVialWithProbeD) {
    UseValve(28);
    COstrelMethod method = Method({Task(tn::kInjectPartialLoop)}, 30.0f, "1:C6");
    method.m_sampler.partialLoopExtra1 = 5;
    method.m_sampler.airGap1 = 4;
    EXPECT_EQ(Run(method), kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(m_ms.InjectionCount(), 1);
    const Lines_ arm = BatchArmLines();
    ASSERT_GE(arm.size(), 3u);
    EXPECT_EQ(arm[0], Over('d', "1:C6"));
    EXPECT_EQ(arm[1], Format("Zd%d", kDrawZ));
    const Lines_ dilutor = DilutorLines();
    // Air gap, sample, extra in; extra, sample, air gap out: all on syringe 3.
    Lines_ strokes;
    for (const std::string& l : dilutor)
        if (l.rfind("A,,,", 0) == 0 || l.rfind("D,,,", 0) == 0) strokes.push_back(l);
    EXPECT_EQ(strokes, (Lines_{"A,,,4.00", "A,,,30.00", "A,,,5.00", "D,,,5.00", "D,,,30.00", "D,,,4.00"}));
    // Inject position, load, then the injection on column 1.
    EXPECT_EQ(ValveLines(), (Lines_{"VIIIIxxxx", "VLLLLxxxx", "VIxxx"}));
    EXPECT_EQ(m_host.Notes(1), (std::vector<int>{509, 511, 510, 512, 518, 516, 517, 514, 511, 515}));
}

// A well that cannot be found ends the batch with the "cannot move" error: nothing is drawn
// for it, nothing goes into the valve and no injection is signalled.
TEST_F(TetraBatchTest, AWellThatCannotBeFoundEndsTheBatchWithAnErrorAndNoInjection) {
    UseValve(28);
    // The method's own vial on a bed column that holds no rack.
    EXPECT_EQ(Run(Method({Task(tn::kInjectTotalLoop)}, 20.0f, "7:A1")), kRunFailed);
    EXPECT_EQ(ErrorCode(), CCommException::kUnreachable);
    EXPECT_EQ(m_ms.InjectionCount(), 0);
    EXPECT_TRUE(ValveLines().empty());
    EXPECT_EQ(CountPrefix(DilutorLines(), "A"), 0u);
    EXPECT_EQ(m_host.Notes(1), std::vector<int>{});
    EXPECT_TRUE(PortReleased());
    EXPECT_EQ(AutoSamplerErrorText(ErrorCode(), 0).rfind("Needle cannot move to the desired position.", 0),
              0u);

    // The first sample of the list: no batch can be made.
    DestroyEngine();
    EXPECT_EQ(RunFromFile(Method({Task(tn::kInjectTotalLoop)}), {{"7:A1", 20}, {"1:A2", 20}}, 4), kRunFailed);
    EXPECT_EQ(ErrorCode(), CCommException::kUnreachable);
    EXPECT_EQ(m_ms.InjectionCount(), 0);
    EXPECT_TRUE(ValveLines().empty());

    // A later sample: the batch stops before it.
    DestroyEngine();
    EXPECT_EQ(
        RunFromFile(Method({Task(tn::kInjectTotalLoop)}), {{"1:A1", 20}, {"1:B2", 20}, {"7:A1", 20}}, 4),
        kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(m_ms.InjectionCount(), 1);
    const std::vector<int> notes = m_host.Notes(1);
    EXPECT_EQ(std::count(notes.begin(), notes.end(), 509), 2);
}

// A stop in the middle of a batch ends it at the next driver call: the probes go up and home,
// nothing more is drawn or unloaded, and no injection is signalled.
TEST_F(TetraBatchTest, StopInTheMiddleOfABatchEndsItWithoutInjecting) {
    // Moves that take a while, so that most of the batch still lies ahead when the stop comes.
    m_tetra->SetSpeed(20);
    const std::vector<Sample> samples = {{"1:A1", 10}, {"1:B2", 10}, {"1:C3", 10}, {"1:D4", 10},
                                         {"1:E5", 10}, {"1:F6", 10}, {"1:G7", 10}, {"1:H8", 10}};
    LoadList(samples, 8);
    const std::filesystem::path file = m_home.Path() / "tetra.json";
    {
        CFile out;
        ASSERT_TRUE(out.Open(file.string(), CFile::modeCreate | CFile::modeWrite));
        const std::string text = Method({Task(tn::kInjectTotalLoop)}).ToJsonText();
        out.Write(text.data(), text.size());
    }
    MakeEngine();
    Clear();
    ASSERT_EQ(m_engine->LoadMethodFile(file.string(), samples[0].reference, 10.0f), 1);
    // Past the second draw of the first group.
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<int> notes = m_host.Notes(1);
        return std::count(notes.begin(), notes.end(), 509) >= 2;
    }));
    m_engine->SetStop(1);
    EXPECT_EQ(WaitEnd(), kRunStopped);
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(m_ms.InjectionCount(), 0);
    const std::vector<int> notes = m_host.Notes(1);
    EXPECT_LE(std::count(notes.begin(), notes.end(), 509), 3);
    EXPECT_EQ(std::count(notes.begin(), notes.end(), 514), 0);
    // No loop was set to load.
    for (const std::string& l : ValveLines()) EXPECT_EQ(l.find('L'), std::string::npos) << l;
    const Lines_ arm = ArmLines();
    // Home: up, probe 'a' to the rinse station, the front panel cleared.
    ASSERT_GE(arm.size(), 3u);
    EXPECT_EQ(Lines_(arm.end() - 3, arm.end()), (Lines_{"Z619", "Xa1100/750", "W"}));
    EXPECT_TRUE(PortReleased());
}

// The rinses and the dilutor service runs of a four-probe sampler work all four probes and
// syringes together.
TEST_F(TetraBatchTest, RinsePrimeAndInstallWorkAllFourProbes) {
    CSingleTask rinse = Task(tn::kRinseInsideNeedle);
    rinse.m_rinseVolume = 50;
    EXPECT_EQ(Run(Method({rinse})), kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    const Lines_ dilutor = DilutorLines();
    EXPECT_EQ(Count(dilutor, "A50.00,50.00,50.00,50.00"), 1u);
    EXPECT_EQ(Count(dilutor, "D50.00,50.00,50.00,50.00"), 1u);
    EXPECT_EQ(CountPrefix(dilutor, "A,") + CountPrefix(dilutor, "D,"), 0u);
    // Rinse width, probe 'a' over the station, all four down.
    EXPECT_TRUE(HasRun(ArmLines(), {"Xa1100/750", "Z319"}));

    MakeEngine();
    Clear();
    ASSERT_EQ(m_engine->StartPrime(Method({})), 1);
    ASSERT_TRUE(WaitFor([&] { return Count(DilutorLines(), "D500.00,500.00,500.00,500.00") >= 1; }));
    m_engine->SetStop(1);
    EXPECT_EQ(WaitEnd(), kRunStopped);
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_GE(Count(DilutorLines(), "A500.00,500.00,500.00,500.00"), 1u);

    // A syringe change draws all four plungers fully down (from empty syringes).
    m_quad = std::make_shared<sim::QuadDilutorModel>(true);
    m_sim->AddUnit(kEngineDilutorId, m_quad);
    MakeEngine();
    Clear();
    ASSERT_EQ(m_engine->StartInstall(Method({})), 1);
    EXPECT_EQ(WaitEnd(), kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(Count(DilutorLines(), "A500.00,500.00,500.00,500.00"), 1u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(m_quad->Volume(k), 500.0) << k;
}

// With the V29 the port rinse rinses both ports: the first port (right) with its own strokes,
// then the second (left), each reached from the travel height.
TEST_F(TetraBatchTest, APortRinseWithTheV29RinsesTheFirstPortThenTheSecond) {
    CSingleTask rinse = Task(tn::kRinseInjectionPort);
    rinse.m_rinseVolume = 50;
    EXPECT_EQ(Run(Method({rinse})), kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    const Lines_ arm = ArmLines();
    const auto at = [&](const std::string& part) {
        return std::find_if(arm.begin(), arm.end(),
                            [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    const auto first = at(Format("%d/%d", kInjectorX + kXOffset, kInjectorY + kYOffset));
    // The four-probe arm places its second port 3600 to the left of the first.
    const auto second = at(Format("Xd%d/%d", kInjectorX - 3600 + kXOffset, kInjectorY + kYOffset));
    ASSERT_NE(first, arm.end());
    ASSERT_NE(second, arm.end());
    EXPECT_LT(first, second);
    // Down into each port after its move; up to the travel height between them.
    EXPECT_EQ(*(first + 1), "Z219");
    EXPECT_NE(std::find(first + 1, second, "Z619"), second);
    EXPECT_EQ(*(second + 1), "Z219");
    // One stroke of all four syringes for each port.
    const Lines_ dilutor = DilutorLines();
    EXPECT_EQ(Count(dilutor, "A50.00,50.00,50.00,50.00"), 2u);
    EXPECT_EQ(Count(dilutor, "D50.00,50.00,50.00,50.00"), 2u);
    // The valve to inject for the rinse; nothing announced.
    EXPECT_EQ(ValveLines().front(), "VIIIIIIII");
    EXPECT_EQ(m_ms.InjectionCount(), 0);
}

}  // namespace
}  // namespace ostrel::test
