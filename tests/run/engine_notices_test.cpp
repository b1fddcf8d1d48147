// The engine's notifications, one list for every host window: each code decodes to its notice,
// and the batch's window and the autosampler run's status line read their own texts from it.
#include "run/engine_notices.h"

#include <gtest/gtest.h>

#include <string>

#include "run/batch_host_windows.h"

namespace ostrel {
namespace {

struct Case {
    WPARAM kind;
    LPARAM code;
    const char* batch;
    const char* run;
    const char* rinse;  // the run's text during a rinse task
};

const Case kCases[] = {
    {0, 500, "Inject Total Loop", "Inject Total Loop", "Inject Total Loop"},
    {0, 1043, "Wait for Message", "Wait for Message", "Wait for Message"},
    {0, 522, "ready to inject", "ready", "ready"},
    {0, 550, "held by the login file", "held by the login file", "held by the login file"},
    {1, 510, "drawing", "drawing the sample", "drawing rinse liquid"},
    {1, 511, "air gap", "drawing an air gap", "drawing an air gap"},
    {1, 512, "drawn", "sample drawn", "at the rinse position"},
    {1, 514, "dispensing", "dispensing into the loop", "dispensing the rinse"},
    {1, 518, "at the port", "at the injection port", "rinse started"},
    {1, 527, "dispensing DMSO", "dispensing DMSO", "dispensing DMSO"},
};

TEST(EngineNotices, EachCallerReadsItsOwnTextsFromTheOneList) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.code);
        const std::optional<EngineNotice> notice = DecodeEngineNotice(c.kind, c.code);
        ASSERT_TRUE(notice.has_value());
        EXPECT_EQ(static_cast<LPARAM>(*notice), c.code);
        EXPECT_STREQ(EngineNoticeText(*notice, NoticeWording::Batch), c.batch);
        EXPECT_STREQ(EngineNoticeText(*notice, NoticeWording::Run), c.run);
        EXPECT_STREQ(EngineNoticeText(*notice, NoticeWording::Run, true), c.rinse);
        EXPECT_EQ(HostNotificationText(c.kind, c.code), c.batch);
    }
}

TEST(EngineNotices, ACodeSentWithTheWrongKindOrUnknownDecodesToNothing) {
    EXPECT_FALSE(DecodeEngineNotice(1, 500));  // a task code as a step
    EXPECT_FALSE(DecodeEngineNotice(0, 509));  // a step code as a task
    EXPECT_FALSE(DecodeEngineNotice(0, 999));
    EXPECT_EQ(HostNotificationText(1, 500), "");
    EXPECT_EQ(HostTaskName(522), nullptr);  // a stage starts no task
    EXPECT_STREQ(HostTaskName(503), "Rinse Outside Needle");
}

TEST(EngineNotices, TheRinseTasksAreTheThreeRinses) {
    for (LPARAM code : {500, 501, 502, 503, 504, 505, 506, 507, 525, 526, 1041, 1042, 1043}) {
        const std::optional<EngineNotice> notice = DecodeEngineNotice(0, code);
        ASSERT_TRUE(notice) << code;
        EXPECT_EQ(KindOf(*notice), EngineNoticeKind::Task);
        EXPECT_EQ(IsRinseTask(*notice), code == 501 || code == 503 || code == 504) << code;
    }
}

}  // namespace
}  // namespace ostrel
