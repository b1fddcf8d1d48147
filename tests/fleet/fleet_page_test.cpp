// The fleet page's door: who may read it. Bound to a loopback address it serves anyone on this
// machine under this machine's own names; bound to any other it will not start without a token;
// with a token every request must carry it (the query parameter or the bearer header), others get
// 401 and the token's hint.
#include "fleet/fleet_page.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "fleet/fleet_watcher.h"
#include "web/page_access.h"

namespace ostrel::test {
namespace {

using fleet::FleetPage;
using fleet::FleetPageOptions;
using fleet::FleetWatcher;

// A watcher that is never started: the page only reads its (empty) table.
FleetWatcher& Watcher() {
    static FleetWatcher watcher(fleet::WatcherOptions{}, nullptr);
    return watcher;
}

TEST(FleetPageDoor, OnlyALoopbackAddressServesWithoutAToken) {
    struct Case {
        const char* host;
        bool starts;
    };
    for (const Case& c : {Case{"127.0.0.1", true}, Case{"0.0.0.0", false}, Case{"::", false}}) {
        SCOPED_TRACE(c.host);
        FleetPageOptions options;
        options.host = c.host;
        FleetPage page(options, Watcher());
        std::string why;
        EXPECT_EQ(page.Start(why), c.starts) << why;
        if (!c.starts) {
            EXPECT_NE(why.find("it needs a token"), std::string::npos) << why;
        }
    }
}

TEST(FleetPageDoor, WithoutATokenOnlyThisMachinesNamesAreServed) {
    FleetPage page(FleetPageOptions{}, Watcher());
    std::string why;
    ASSERT_TRUE(page.Start(why)) << why;
    httplib::Client client("127.0.0.1", page.Port());
    struct Case {
        const char* host;
        int status;
    };
    const std::string port = std::to_string(page.Port());
    for (const Case& c : {Case{"", 200}, Case{"localhost", 200}, Case{"attacker.example", 403}}) {
        SCOPED_TRACE(c.host);
        httplib::Headers headers;
        if (*c.host) headers.emplace("Host", std::string(c.host) + ":" + port);
        const auto response = client.Get("/api/stacks", headers);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(response->body, web::kNotServedHere);
        }
    }
    page.Stop();
}

TEST(FleetPageDoor, WithATokenEveryRequestMustCarryIt) {
    FleetPageOptions options;
    options.token = "Rust-Falcon-93";
    FleetPage page(options, Watcher());
    std::string why;
    ASSERT_TRUE(page.Start(why)) << why;
    httplib::Client client("127.0.0.1", page.Port());
    struct Case {
        const char* name;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    const Case cases[] = {
        {"no token", "/api/stacks", {}, 401},
        {"a wrong token", "/api/stacks?token=Rust-Falcon-94", {}, 401},
        {"the token", "/api/stacks?token=Rust-Falcon-93", {}, 200},
        {"the bearer header", "/api/stacks", {{"Authorization", "Bearer Rust-Falcon-93"}}, 200},
        {"a wrong bearer header", "/", {{"Authorization", "Bearer Rust"}}, 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = client.Get(c.path, c.headers);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        if (c.status == 401) {
            EXPECT_EQ(response->body, web::kTokenNeeded);
        }
        if (c.status == 200) {
            EXPECT_EQ(response->body, R"({"stacks":[]})");
        }
        EXPECT_EQ(response->body.find("Rust-Falcon-93"), std::string::npos);
    }
    const auto post = client.Post("/api/stacks?token=Rust-Falcon-93", "", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
    page.Stop();
}

}  // namespace
}  // namespace ostrel::test
