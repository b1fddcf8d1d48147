// The bus scan and the service link on the simulated line: which IDs answer, their identities,
// the bytes that went out, and a time limit that stops the scan before the next ID.
#include "bus/bus_scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "bus/bus_fixture.h"

namespace ostrel::test {
namespace {

class BusScanTest : public BusTest {
  protected:
    void Open(ServiceLink& link) {
        const std::string port = Port();
        CFileException error;
        ASSERT_TRUE(link.OpenPort(nullptr, &port, CFile::modeReadWrite, &error)) << error.What();
    }
};

TEST_F(BusScanTest, AnswersInTheOrderAskedWithTheirIdentities) {
    AddScripted(3)->SetReply('%', "P84 V2.1");
    AddScripted(9);  // answers its connect byte, has no identity reply
    ServiceLink link;
    Open(link);
    std::vector<int> told;
    const BusScanResult result = ScanBus(link, {1, 3, 9}, [&](int id) { told.push_back(id); });
    EXPECT_EQ(told, (std::vector<int>{1, 3, 9}));
    EXPECT_EQ(result.asked, 3u);
    EXPECT_FALSE(result.stoppedAt);
    ASSERT_EQ(result.answers.size(), 2u);
    EXPECT_EQ(result.answers[0].id, 3);
    EXPECT_TRUE(result.answers[0].identified);
    EXPECT_EQ(result.answers[0].identity, "P84 V2.1");
    EXPECT_EQ(result.answers[1].id, 9);
    EXPECT_FALSE(result.answers[1].identified);
    // One connect byte for the silent ID, and every unit deselected at the end.
    const std::vector<uint8_t> bytes = FromMaster();
    ASSERT_FALSE(bytes.empty());
    int silentConnects = 0;
    for (uint8_t byte : bytes) silentConnects += byte == 129;
    EXPECT_EQ(silentConnects, 1);
    EXPECT_EQ(bytes.back(), 0xFF);
}

TEST_F(BusScanTest, APassedTimeLimitStopsBeforeTheNextId) {
    ServiceLink link;
    Open(link);
    link.GiveUpAt(ServiceLink::SteadyClock::now() - std::chrono::seconds(1));
    const BusScanResult result = ScanBus(link, {4, 5});
    EXPECT_EQ(result.asked, 0u);
    ASSERT_TRUE(result.stoppedAt);
    EXPECT_EQ(*result.stoppedAt, 4);
}

TEST_F(BusScanTest, ACommandToASilentIdSaysItsConnectByteAfterTheLinksAttempts) {
    ServiceLink link;
    Open(link);
    EXPECT_EQ(link.Command(12, false, "%"), 0);
    EXPECT_FALSE(link.Connected());
    EXPECT_EQ(LinkFailureReason(link, 12), "the unit did not answer its connect byte 140");
    int connects = 0;
    for (uint8_t byte : FromMaster()) connects += byte == 140;
    EXPECT_EQ(connects, CSerialComm::kConnectAttempts);
}

}  // namespace
}  // namespace ostrel::test
