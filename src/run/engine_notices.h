#pragma once
// The autosampler engine's notifications to the host's control window (message 0x401): with
// wParam 0 the task it starts or the stage it is at, with wParam 1 the step of the needle. One
// list, read by every host window of the library: the batch's window (brief texts for its task
// column) and the autosampler run's (the status line's texts, which name a rinse's steps apart).
#include <optional>

#include "platform/window.h"

namespace ostrel {

// Every code the engine sends, by its number.
enum class EngineNotice : int {
    // tasks (wParam 0)
    InjectTotalLoop = 500,
    RinseInsideNeedle = 501,
    InjectPartialLoop = 502,
    RinseOutsideNeedle = 503,
    RinseInjectionPort = 504,
    SetElectricalContact = 505,
    WaitForTime = 506,
    WaitForContact = 507,
    NmrInjection = 525,
    NmrPostRun = 526,
    GoToVial = 1041,
    MoveNeedleToHeight = 1042,
    WaitForMessage = 1043,
    // stages (wParam 0)
    Ready = 522,
    ChangingSyringe = 523,
    HeldByLoginFile = 550,
    // needle steps (wParam 1)
    MovingToVial = 509,
    Drawing = 510,
    AirGap = 511,
    Drawn = 512,
    FlushingNeedle = 513,
    Dispensing = 514,
    Injected = 515,
    DispensingExtraVolume = 516,
    ValveToLoad = 517,
    AtInjectionPort = 518,
    RinsingNeedle = 519,
    DispensingDmso = 527,
};

enum class EngineNoticeKind { Task, Stage, Step };

// Whose texts: the batch's brief ones ("drawing", "at the port") or the autosampler run's status
// line ("drawing the sample", and a rinse's own for its steps).
enum class NoticeWording { Batch, Run };

// The notice a (wParam, lParam) pair stands for; none for a code the list does not hold (or one
// sent with the wrong wParam).
std::optional<EngineNotice> DecodeEngineNotice(WPARAM kind, LPARAM code);

EngineNoticeKind KindOf(EngineNotice notice);

// A rinse task, whose steps the run's status line names as a rinse's.
bool IsRinseTask(EngineNotice notice);

// The notice's text in that wording; rinsing picks a rinse's text for a step (Run wording only).
const char* EngineNoticeText(EngineNotice notice, NoticeWording wording, bool rinsing = false);

}  // namespace ostrel
