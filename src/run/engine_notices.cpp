/*
 * Turns the engine's numeric notifications into typed notices and gives each its display text, all
 * from one constant table. A raw message pair is decoded first; the resulting notice is then the
 * key for the kind, rinse and text lookups, which share one linear search. Nothing here remembers
 * which task is running, so the caller has to tell the text lookup whether a rinse is in progress.
 */
#include "run/engine_notices.h"

#include <array>

namespace ostrel {
namespace {

struct NoticeRow {
    EngineNotice notice;
    EngineNoticeKind kind;
    const char* batch;     // the batch's task column
    const char* run;       // the autosampler run's status line
    const char* runRinse;  // the same during a rinse task (steps only; nullptr: as run)
    bool rinseTask = false;
};

using K = EngineNoticeKind;
using N = EngineNotice;

// The size must equal the number of rows: a larger one would compile and leave zero-filled rows
// with null texts, and code 0 would then decode as a task. Codes must be unique, since each search
// stops at the first match.
constexpr std::array<NoticeRow, 28> kNotices{{
    {N::InjectTotalLoop, K::Task, "Inject Total Loop", "Inject Total Loop", nullptr},
    {N::RinseInsideNeedle, K::Task, "Rinse Inside Needle", "Rinse Inside Needle", nullptr, true},
    {N::InjectPartialLoop, K::Task, "Inject Partial Loop", "Inject Partial Loop", nullptr},
    {N::RinseOutsideNeedle, K::Task, "Rinse Outside Needle", "Rinse Outside Needle", nullptr, true},
    {N::RinseInjectionPort, K::Task, "Rinse Injection Port", "Rinse Injection Port", nullptr, true},
    {N::SetElectricalContact, K::Task, "Set Electrical Contact", "Set Electrical Contact", nullptr},
    {N::WaitForTime, K::Task, "Wait for Time", "Wait for Time", nullptr},
    {N::WaitForContact, K::Task, "Wait for Contact", "Wait for Contact", nullptr},
    {N::NmrInjection, K::Task, "NMR Injection", "NMR Injection", nullptr},
    {N::NmrPostRun, K::Task, "NMR Post Run", "NMR Post Run", nullptr},
    {N::GoToVial, K::Task, "Go to Vial", "Go to Vial", nullptr},
    {N::MoveNeedleToHeight, K::Task, "Move Needle to Height", "Move Needle to Height", nullptr},
    {N::WaitForMessage, K::Task, "Wait for Message", "Wait for Message", nullptr},
    {N::Ready, K::Stage, "ready to inject", "ready", nullptr},
    {N::ChangingSyringe, K::Stage, "changing the syringe", "changing the syringe", nullptr},
    {N::HeldByLoginFile, K::Stage, "held by the login file", "held by the login file", nullptr},
    {N::MovingToVial, K::Step, "moving to the vial", "moving to the vial", nullptr},
    {N::Drawing, K::Step, "drawing", "drawing the sample", "drawing rinse liquid"},
    {N::AirGap, K::Step, "air gap", "drawing an air gap", nullptr},
    {N::Drawn, K::Step, "drawn", "sample drawn", "at the rinse position"},
    {N::FlushingNeedle, K::Step, "flushing the needle", "flushing the needle", nullptr},
    {N::Dispensing, K::Step, "dispensing", "dispensing into the loop", "dispensing the rinse"},
    {N::Injected, K::Step, "injected", "injected", nullptr},
    {N::DispensingExtraVolume, K::Step, "dispensing the extra volume", "dispensing the extra volume",
     nullptr},
    {N::ValveToLoad, K::Step, "valve to load", "valve to load", nullptr},
    {N::AtInjectionPort, K::Step, "at the port", "at the injection port", "rinse started"},
    {N::RinsingNeedle, K::Step, "rinsing the needle", "rinsing the needle", nullptr},
    {N::DispensingDmso, K::Step, "dispensing DMSO", "dispensing DMSO", nullptr},
}};

const NoticeRow& RowOf(EngineNotice notice) {
    for (const NoticeRow& row : kNotices)
        if (row.notice == notice) return row;
    // An enumerator added without a row would end up here and silently pass as InjectTotalLoop.
    return kNotices.front();  // not reached: every enumerator has its row
}

}  // namespace

std::optional<EngineNotice> DecodeEngineNotice(WPARAM kind, LPARAM code) {
    for (const NoticeRow& row : kNotices) {
        // The row's number is widened rather than the code narrowed, so a large LPARAM cannot be
        // cut down to a listed value.
        if (static_cast<LPARAM>(row.notice) != code) continue;
        const bool step = row.kind == EngineNoticeKind::Step;
        // Any nonzero wParam counts as a step: (1, 510) gives Drawing, while (0, 510) gives none.
        if ((kind == 0 && !step) || (kind != 0 && step)) return row.notice;
        return std::nullopt;
    }
    return std::nullopt;
}

EngineNoticeKind KindOf(EngineNotice notice) {
    return RowOf(notice).kind;
}

// False for every step, RinsingNeedle included, so the answer has to be taken from the task's
// notice and kept for the steps that follow.
bool IsRinseTask(EngineNotice notice) {
    return RowOf(notice).rinseTask;
}

const char* EngineNoticeText(EngineNotice notice, NoticeWording wording, bool rinsing) {
    const NoticeRow& row = RowOf(notice);
    if (wording == NoticeWording::Batch) return row.batch;
    // For Drawn, a rinse gives "at the rinse position" and otherwise "sample drawn"; AirGap has no
    // rinse text and reads the same in both.
    return rinsing && row.runRinse ? row.runRinse : row.run;
}

}  // namespace ostrel
