#pragma once
// The host's control window that a batch keeps on its thread while it runs (class "Pelorin Ostrel
// Control V2.0"), which the autosampler tells of every task and step (message 0x401) and of its run
// start and end (0x40B, codes 103, 104). It only counts and remembers what it receives; the batch
// reads it between its steps. (The mass-spectrometer side is the host's DummyMSFrame.)
#include <atomic>
#include <string>

#include "platform/window.h"

namespace ostrel {

inline constexpr const char* kHostControlClass = "Pelorin Ostrel Control V2.0";

// Messages the autosampler sends to the host's control window.
inline constexpr UINT kHostNotifyMessage = 0x401;  // (0, task code) or (1, step code)
inline constexpr UINT kHostStatusMessage = 0x40B;  // wParam: 0 update, 103 run started, 104 run ended
inline constexpr WPARAM kRunStartedCode = 103;
inline constexpr WPARAM kRunEndedCode = 104;

class BatchControlWindow : public CWnd {
  public:
    BatchControlWindow();
    ~BatchControlWindow() override;
    int RunStarts() const { return m_runStarts.load(); }
    int RunEnds() const { return m_runEnds.load(); }
    // The autosampler's "injected" notifications (1, 515): one per sample it injected.
    int InjectedNotes() const { return m_injectedNotes.load(); }
    // What the autosampler is doing, from its last notifications: "Inject Total Loop: drawing
    // sample"; empty before the first.
    std::string Task() const { return m_task; }
    // Forgets the task (a new sample).
    void ClearTask();
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    std::atomic<int> m_runStarts{0};
    std::atomic<int> m_runEnds{0};
    std::atomic<int> m_injectedNotes{0};
    std::string m_taskName, m_step, m_task;  // host thread only
};

// The name of the task a (0, code) notification starts; nullptr for a code that starts no task.
const char* HostTaskName(LPARAM code);
// The text of a notification code: a task name for (0, code), a step for (1, code); empty for a
// code the batch does not know.
std::string HostNotificationText(WPARAM kind, LPARAM code);

}  // namespace ostrel
