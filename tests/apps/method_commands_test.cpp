// "ostrel method check": every example method passes with a summary of what it holds; a broken
// one is refused with the file, the field and what is wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "apps/cli_fixture.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

// Runs the command on one method file at a time and judges it by exit code, stdout and stderr. A
// valid method gives exit 0 with its summary on stdout; a refused one gives exit 2 with the reason
// on stderr. The files come from the shipped examples or are written into the fixture's home
// folder by the test that needs them, so the tests do not depend on one another. The later tests
// turn from the content of a method to how its path is completed and which kinds of file are
// opened at all.
class MethodCheckTest : public CliTest {};

TEST_F(MethodCheckTest, EveryExampleMethodIsValid) {
    // Counts the files really checked, because a folder without any .json file would otherwise let
    // the loop pass without a single check.
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SourceDir() / "examples" / "methods")) {
        if (entry.path().extension() != ".json") continue;
        ++checked;
        CliResult r = Run({"method", "check", entry.path().string()});
        EXPECT_EQ(r.exitCode, 0) << entry.path() << ": " << r.err;
        EXPECT_THAT(r.out, HasSubstr("valid ostrel-method version 1")) << entry.path();
        // The three labels are required of every example, even one that holds none of that kind:
        // an empty section is printed as "0 tasks", not left out.
        for (const char* part : {"gradient ", "events ", "tasks "})
            EXPECT_THAT(r.out, HasSubstr(part)) << entry.path();
        // Stderr has to stay empty too, so a mere warning about a shipped example fails here
        // despite exit 0.
        EXPECT_EQ(r.err, "") << entry.path();
    }
    EXPECT_GT(checked, 0) << "no example methods found";
}

TEST_F(MethodCheckTest, SummaryCountsWhatEachExampleHolds) {
    struct Case {
        const char* file;
        std::vector<std::string> expected;
    };
    // The spacing in the expected texts matters: the label is padded to 13 columns, so "gradient"
    // is followed by 5 spaces and "uv" by 11. A change of the column width breaks these strings.
    const Case cases[] = {
        {"methods/pump_gradient.json",
         {"gradient     4 points", "events       3 events", "tasks        0 tasks", "run length   15.00 min",
          "monitoring on", "output 1  pulse", "output 2  close", "output 2  open"}},
        {"methods/autosampler_all_tasks.json",
         {"gradient     0 points", "events       0 events", "tasks        13 tasks", "Inject Total Loop",
          "NMR Post Run"}},
        {"methods/uv_detector.json",
         {"uv           254 nm", "tasks        0 tasks", "gradient     0 points"}},
    };
    for (const Case& c : cases) {
        CliResult r = Run({"method", "check", ExampleFile(c.file)});
        // A failed ASSERT leaves the whole test, so the cases after it are not run; the EXPECT
        // below lets the remaining texts be compared.
        ASSERT_EQ(r.exitCode, 0) << c.file << ": " << r.err;
        for (const std::string& text : c.expected) EXPECT_THAT(r.out, HasSubstr(text)) << c.file;
    }
}

TEST_F(MethodCheckTest, JsonOutputIsItselfAValidMethod) {
    // Round trip: stdout of the first run becomes the input file of the second. Any extra line
    // printed with --json would make that file invalid JSON.
    CliResult full = Run({"method", "check", "--json", ExampleFile("methods/pump_gradient.json")});
    ASSERT_EQ(full.exitCode, 0) << full.err;
    std::string copy = WriteFile("filled.json", full.out);
    CliResult again = Run({"method", "check", copy});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    // Valid alone is not enough, as a method that lost its lists could still pass; the 4 points
    // and 3 events must survive the trip.
    EXPECT_THAT(again.out, HasSubstr("gradient     4 points"));
    EXPECT_THAT(again.out, HasSubstr("events       3 events"));
}

TEST_F(MethodCheckTest, BrokenMethodsAreRefusedWithFileAndField) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> expected;  // in the message besides the file name
    };
    // The two large flows fail at different stages. 1e400 is beyond the range of a double (about
    // 1.8e308), so the text is refused as JSON; 3e9 is an ordinary double and gets as far as the
    // limit of 200 on the field. List positions in field names count from 0.
    const Case cases[] = {
        {"truncated.json",
         R"({"format": "ostrel-method", "version": 1, "initial": {)",
         {"not valid JSON", "line"}},
        {"negative_flow.json",
         R"({"format": "ostrel-method", "version": 1, "initial": {"flow": -3}})",
         {"initial.flow", "below 0"}},
        {"percent.json",
         R"({"format": "ostrel-method", "version": 1, "gradient": [{"time": 0, "flow": 1, "percentA": 150}]})",
         {"gradient[0].percentA", "above 100"}},
        {"text_flow.json",
         R"({"format": "ostrel-method", "version": 1, "initial": {"flow": "fast"}})",
         {"initial.flow", "must be a number"}},
        {"unknown.json",
         R"({"format": "ostrel-method", "version": 1, "bogus": 1})",
         {"bogus", "unknown field"}},
        {"array.json", "[]", {"JSON object"}},
        {"beyond_double.json",
         R"({"format": "ostrel-method", "version": 1, "initial": {"flow": 1e400}})",
         {"not valid JSON", "1e400"}},
        {"too_fast.json",
         R"({"format": "ostrel-method", "version": 1, "initial": {"flow": 3e9}})",
         {"initial.flow", "above 200"}},
    };
    for (const Case& c : cases) {
        std::string path = WriteFile(c.name, c.text);
        CliResult r = Run({"method", "check", path});
        ASSERT_FALSE(r.timedOut) << c.name;
        EXPECT_EQ(r.exitCode, 2) << c.name;
        EXPECT_THAT(r.err, HasSubstr("ostrel method check: ")) << c.name;
        EXPECT_THAT(r.err, HasSubstr(c.name));
        for (const std::string& text : c.expected) EXPECT_THAT(r.err, HasSubstr(text)) << c.name;
        // Only stdout is searched, since the refusal on stderr may itself contain the word, as in
        // "not valid JSON".
        EXPECT_THAT(r.out, ::testing::Not(HasSubstr("valid"))) << c.name;
    }
}

TEST_F(MethodCheckTest, ANameWithoutTheExtensionIsFoundAsEveryCommandFindsIt) {
    const std::string file = ExampleFile("methods/pump_gradient.json");
    // Cuts the 5 characters of ".json" off the end, leaving a path that ends in "pump_gradient"
    // and names no file as it stands.
    const std::string name = file.substr(0, file.size() - std::string(".json").size());
    CliResult r = Run({"method", "check", name});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("gradient     4 points"));

    CliResult absent = Run({"method", "check", (Home() / "absent").string()});
    EXPECT_EQ(absent.exitCode, 2);
    // The message has to show the completed path, so that the user sees which file was looked for.
    EXPECT_THAT(absent.err, HasSubstr((Home() / "absent.json").string()));
}

TEST_F(MethodCheckTest, MissingOrUnreadableFileIsRefused) {
    // The folder's name already ends in .json, so no extension is added and the refusal comes from
    // what the path is.
    std::filesystem::create_directory(Home() / "folder.json");
    struct Case {
        std::string path;
        const char* expected;
    };
    const Case cases[] = {
        {(Home() / "absent.json").string(), "cannot be opened"},
        {(Home() / "folder.json").string(), "is not a regular file"},
    };
    for (const Case& c : cases) {
        CliResult r = Run({"method", "check", c.path});
        EXPECT_EQ(r.exitCode, 2) << c.path;
        EXPECT_THAT(r.err, HasSubstr(c.path));
        EXPECT_THAT(r.err, HasSubstr(c.expected));
    }
}

TEST_F(MethodCheckTest, OnlyARegularFileIsRead) {
    const auto fifo = Home() / "method.json";
    // Opening a FIFO for reading normally blocks until a writer opens it, and none does here. A
    // command that opened the path before checking its type would hang until the 20-second limit
    // and show up as timedOut.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folder = Home() / "folder.json";
    std::filesystem::create_directory(folder);
    for (const std::string& path : {fifo.string(), folder.string()}) {
        CliResult r = Run({"method", "check", path}, {}, std::chrono::seconds(20));
        ASSERT_FALSE(r.timedOut) << path;
        EXPECT_EQ(r.exitCode, 2) << path;
        EXPECT_THAT(r.err, HasSubstr(path + ": is not a regular file"));
    }
    // A name without the extension stands for the method file of that name, never the folder.
    CliResult bare = Run({"method", "check", Home().string()}, {}, std::chrono::seconds(20));
    ASSERT_FALSE(bare.timedOut);
    EXPECT_EQ(bare.exitCode, 2);
    // The home folder exists, so "cannot be opened" with the added extension, instead of "is not a
    // regular file", shows that the folder itself was not taken for the method.
    EXPECT_THAT(bare.err, HasSubstr(Home().string() + ".json: cannot be opened"));
}

}  // namespace
}  // namespace ostrel::test
