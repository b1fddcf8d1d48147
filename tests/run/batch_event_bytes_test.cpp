// An event whose texts hold bytes that are not UTF-8 (a file name from another system) is still
// written: each such byte as U+FFFD, the rest of the line as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run/batch_events.h"

namespace ostrel::test {
namespace {

TEST(BatchEventBytes, TextsThatAreNotUtf8AreWrittenWithReplacementCharacters) {
    BatchEvent e;
    e.event = "sample_start";
    e.time = "2026-12-24T06:46:51";
    e.t = 1.5;
    e.sample = 1;
    e.data = {{"data_file", "C:\\D\\\xff\xfe"}, {"method", "m\xc3"}, {"volume", 5.0}};
    e.data["n\xe9me"] = "ok \xc3\xa9";  // a key too; a good two-byte character stays

    std::string line;
    ASSERT_NO_THROW(line = e.ToJson());
    const nlohmann::json j = nlohmann::json::parse(line);
    EXPECT_EQ(j["data_file"], "C:\\D\\\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(j["method"], "m\xef\xbf\xbd");
    EXPECT_EQ(j["n\xef\xbf\xbdme"], "ok \xc3\xa9");
    EXPECT_EQ(j["volume"], 5.0);
    EXPECT_EQ(BatchEvent::FromJson(line).sample, 1);
}

}  // namespace
}  // namespace ostrel::test
