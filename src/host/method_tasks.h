#pragma once
// The autosampler method's task list. A task is one step of the run ("Inject Total Loop",
// "Rinse Inside Needle", ...); every task carries every task value, each kind reads its own.
#include <string>
#include <vector>

namespace ostrel {

// The thirteen task kinds, by their exact (case-sensitive) names.
namespace task_names {
inline constexpr const char* kInjectTotalLoop = "Inject Total Loop";
inline constexpr const char* kInjectPartialLoop = "Inject Partial Loop";
inline constexpr const char* kRinseInsideNeedle = "Rinse Inside Needle";
inline constexpr const char* kRinseOutsideNeedle = "Rinse Outside Needle";
inline constexpr const char* kRinseInjectionPort = "Rinse Injection Port";
inline constexpr const char* kSetElectricalContact = "Set Electrical Contact";
inline constexpr const char* kWaitForTime = "Wait for Time";
inline constexpr const char* kWaitForContact = "Wait for Contact";
inline constexpr const char* kNmrInjection = "NMR Injection";
inline constexpr const char* kNmrPostRun = "NMR Post Run";
inline constexpr const char* kGoToVial = "Go to Vial";
inline constexpr const char* kWaitForMessage = "Wait for Message";
inline constexpr const char* kMoveNeedleToHeight = "Move Needle to Height";
}  // namespace task_names

// All thirteen names, in the engine's dispatch order.
const std::vector<std::string>& KnownTaskTypes();
bool IsKnownTaskType(const std::string& type);  // exact comparison

class CSingleTask {
  public:
    CSingleTask() = default;
    explicit CSingleTask(std::string type) : m_type(std::move(type)) {}

    const std::string& GetTaskType() const { return m_type; }
    int GetRinseVolume() const { return m_rinseVolume; }                // µl
    float GetRinseDispenseFlow() const { return m_rinseDispenseFlow; }  // ml/min
    int GetRinseStation() const { return m_rinseStation; }              // 1 left, 2 right, other: by arm X
    int GetNeedleDepth() const { return m_needleDepth; }
    float GetAspirateFlow() const { return m_aspirateFlow; }  // ml/min, drawing sample
    int GetNmrVolume() const { return m_nmrVolume; }          // µl
    float GetDispenseFlow() const { return m_dispenseFlow; }  // ml/min, into the loop
    int GetFlushVolume() const { return m_flushVolume; }      // µl, 0 none
    int GetSecondSyringe() const { return m_secondSyringe; }
    int GetSecondPort() const { return m_secondPort; }
    int GetDmsoVolume() const { return m_dmsoVolume; }  // µl, 0 none
    float GetDmsoFlow() const { return m_dmsoFlow; }    // ml/min
    const std::string& GetProductDirectory() const { return m_productDirectory; }
    // "Wait for Time": minutes; "Wait for Message": the limit in seconds.
    float GetWaitTime() const { return m_waitTime; }
    int GetContactNumber() const { return m_contactNumber; }
    int GetContactState() const { return m_contactState; }    // "Wait for Contact": 1 open, 0 closed
    int GetContactAction() const { return m_contactAction; }  // 0 close, 1 open, 2 pulse

    bool operator==(const CSingleTask&) const = default;

    std::string m_type;
    int m_rinseVolume = 0;
    float m_rinseDispenseFlow = 1.0f;
    int m_rinseStation = 1;
    int m_needleDepth = 0;
    float m_aspirateFlow = 1.0f;
    int m_nmrVolume = 0;
    float m_dispenseFlow = 1.0f;
    int m_flushVolume = 0;
    int m_secondSyringe = 0;
    int m_secondPort = 0;
    int m_dmsoVolume = 0;
    float m_dmsoFlow = 1.0f;
    std::string m_productDirectory;
    float m_waitTime = 0.0f;
    int m_contactNumber = 1;
    int m_contactState = 0;
    int m_contactAction = 0;
};

// One line saying what the task does with the values its kind reads, e.g.
// "Inject Total Loop: aspirate 0.5 ml/min, dispense 1 ml/min, flush 0 ul".
std::string DescribeTask(const CSingleTask& task);

class CTaskList {
  public:
    int GetCount() const { return static_cast<int>(m_tasks.size()); }
    // The task at index, or nullptr. The pointer stays valid until the list is changed.
    CSingleTask* TaskEntry(int index);
    const CSingleTask* TaskEntry(int index) const;
    void Add(const CSingleTask& task) { m_tasks.push_back(task); }
    void RemoveAll() { m_tasks.clear(); }
    bool operator==(const CTaskList&) const = default;

  private:
    std::vector<CSingleTask> m_tasks;
};

}  // namespace ostrel
