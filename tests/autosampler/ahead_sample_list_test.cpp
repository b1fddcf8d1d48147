// The sample lists an inject-ahead run can carry out: a timed series counts its samples from 1,
// so the acquisition state refuses a list for it that starts elsewhere.
#include <gtest/gtest.h>

#include "autosampler/autosampler_config.h"
#include "host/inlet_utilities.h"
#include "host/sample_list.h"
#include "platform/registry_keys.h"
#include "support/test_support.h"

namespace ostrel::test {
namespace {

constexpr const char* kModePath = keys::kInjectionMode;

SampleList List(int first, bool ahead, bool multi) {
    SampleList list;
    list.m_settings.injectAhead = ahead;
    list.m_settings.multiInjectSampler = multi;
    for (int n = first; n < first + 3; ++n)
        list.m_samples.push_back({n, "C:\\Data\\S" + std::to_string(n), "m", "1:A1", 5.0});
    return list;
}

class AheadSampleListTest : public ::testing::Test {
  protected:
    void TearDown() override { AcquisitionState::Instance().Clear(); }
    TempHome m_home;
};

TEST_F(AheadSampleListTest, TimedSeriesListMustStartAtSampleOne) {
    const struct {
        int mode;  // -1: not configured
        int first;
        bool ahead, multi, refused;
    } cases[] = {
        {2, 3, true, true, true},   {2, 1, true, true, false},  {5, 2, true, true, true},
        {1, 3, true, true, false},  {0, 3, true, true, false},  {-1, 3, true, true, false},
        {2, 3, false, true, false}, {2, 3, true, false, false},
    };
    for (const auto& c : cases) {
        if (c.mode >= 0) {
            ASSERT_EQ(WriteRegistryPath(kModePath, c.mode), 1);
        } else {
            ASSERT_EQ(WriteRegistryPath(kModePath, "none"), 1);  // a text is no mode
        }
        AcquisitionState::Instance().Clear();
        bool refused = false;
        try {
            AcquisitionState::Instance().Load(List(c.first, c.ahead, c.multi), "run.csv");
        } catch (const SampleListError& e) {
            refused = true;
            EXPECT_NE(std::string(e.what()).find("starts at sample 1; this one starts at"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(refused, c.refused) << "mode " << c.mode << " first " << c.first;
        // A refused list leaves the state as it was.
        if (refused) {
            EXPECT_EQ(AcquisitionState::Instance().FirstSample(), 0);
        }
    }
}

}  // namespace
}  // namespace ostrel::test
