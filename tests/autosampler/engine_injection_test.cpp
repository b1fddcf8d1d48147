// Injections end to end: what the arm, the dilutor and the valve receive for a total-loop and a
// partial-loop injection, the host notifications between the steps, the injection message, and
// the vial that cannot be reached.
#include <gtest/gtest.h>

#include "autosampler/engine_fixture.h"

namespace ostrel::test {
namespace {

namespace tn = task_names;

class EngineInjectionTest : public EngineTest {};

TEST_F(EngineInjectionTest, Smoke) {
    COstrelMethod m = Method({Task(tn::kInjectTotalLoop)});
    EXPECT_EQ(Run(m), kRunCompleted);
    for (auto& l : ArmLines()) printf("ARM %s\n", l.c_str());
    for (auto& l : DilutorLines()) printf("DIL %s\n", l.c_str());
    for (auto& l : ValveLines()) printf("VAL %s\n", l.c_str());
    for (auto& [w, l] : m_host.Notes()) printf("NOTE %d %d\n", w, l);
    for (int c : m_host.StatusCodes()) printf("STATUS %d\n", c);
    printf("err %d inj %d\n", ErrorCode(), m_ms.InjectionCount());
}

}  // namespace
}  // namespace ostrel::test
