/*
 * Pins down the global atom table, which maps a text to a number and counts one reference per add.
 * Texts are matched without regard to case, while "#n" forms stand for the integer n and bypass
 * the table. The table is shared by the whole process, so each test deletes the text atoms it
 * adds; a leftover reference could keep a text alive for a later test. The last test runs the same
 * calls from several threads at once.
 */
#include "platform/atoms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::platform {
namespace {

TEST(Atoms, AddGivesATextAtomWhoseNameReadsBack) {
    const ATOM atom = GlobalAddAtom("C:\\Methods\\Prime Left");
    ASSERT_GE(atom, kFirstTextAtom);
    EXPECT_EQ(GlobalGetAtomName(atom), "C:\\Methods\\Prime Left");
    char buffer[256];
    // The count leaves out the terminating zero. Each doubled backslash in the literal is one
    // character, which makes 21.
    EXPECT_EQ(GlobalGetAtomName(atom, buffer, sizeof buffer), 21u);
    EXPECT_STREQ(buffer, "C:\\Methods\\Prime Left");
    EXPECT_EQ(GlobalDeleteAtom(atom), 0);
    EXPECT_EQ(GlobalGetAtomName(atom), "");
    EXPECT_EQ(GlobalGetAtomName(atom, buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
}

TEST(Atoms, TheSameTextInAnyCaseIsOneAtomCountedPerAdd) {
    const ATOM first = GlobalAddAtom("Install Syringe Method");
    const ATOM second = GlobalAddAtom("INSTALL syringe method");
    ASSERT_NE(first, 0);
    EXPECT_EQ(first, second);
    // Finding an atom adds no reference, so the count after two adds and this lookup is still 2.
    EXPECT_EQ(GlobalFindAtom("install syringe METHOD"), first);
    EXPECT_EQ(GlobalAtomReferences(first), 2);
    // The text keeps the case it was first added with.
    EXPECT_EQ(GlobalGetAtomName(first), "Install Syringe Method");
    // Takes the count from 2 to 1, so the text must still read back. The next delete takes it to 0
    // and frees the atom.
    EXPECT_EQ(GlobalDeleteAtom(first), 0);
    EXPECT_EQ(GlobalGetAtomName(first), "Install Syringe Method");
    EXPECT_EQ(GlobalDeleteAtom(first), 0);
    EXPECT_EQ(GlobalFindAtom("Install Syringe Method"), 0);
    // Deleting once more fails with the atom itself.
    EXPECT_EQ(GlobalDeleteAtom(first), first);
}

TEST(Atoms, DistinctTextsGetDistinctAtoms) {
    const ATOM a = GlobalAddAtom("alpha");
    const ATOM b = GlobalAddAtom("beta");
    EXPECT_NE(a, b);
    EXPECT_EQ(GlobalGetAtomName(a), "alpha");
    EXPECT_EQ(GlobalGetAtomName(b), "beta");
    GlobalDeleteAtom(a);
    GlobalDeleteAtom(b);
}

TEST(Atoms, TheBufferFormCutsToItsSize) {
    const ATOM atom = GlobalAddAtom("abcdefgh");
    char small[4] = {'x', 'x', 'x', 'x'};
    // Four bytes hold three characters and the terminator. The return value is the number copied,
    // not the full length of 8.
    EXPECT_EQ(GlobalGetAtomName(atom, small, sizeof small), 3u);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(GlobalGetAtomName(atom, nullptr, 10), 0u);
    EXPECT_EQ(GlobalGetAtomName(atom, small, 0), 0u);
    GlobalDeleteAtom(atom);
}

struct RefusedCase {
    std::string name;
    std::string text;
};

TEST(Atoms, TextsThatCannotBeAtomsAreRefused) {
    // The refused values sit just past the limits: 256 characters where 255 is accepted below, and
    // 49152, or 0xC000, where text atoms begin, so integer atoms end at 49151.
    const std::vector<RefusedCase> cases = {
        {"empty", ""},
        {"longer than 255", std::string(256, 'm')},
        {"integer zero", "#0"},
        {"integer above the text atoms", "#49152"},
    };
    for (const RefusedCase& c : cases) {
        EXPECT_EQ(GlobalAddAtom(c.text), 0) << c.name;
        EXPECT_EQ(GlobalFindAtom(c.text), 0) << c.name;
    }
    const ATOM longest = GlobalAddAtom(std::string(255, 'm'));
    EXPECT_NE(longest, 0);
    EXPECT_EQ(GlobalGetAtomName(longest).size(), 255u);
    GlobalDeleteAtom(longest);
}

TEST(Atoms, IntegerAtomsAreTheirOwnNumberAndNeverStored) {
    EXPECT_EQ(GlobalAddAtom("#1234"), 1234);
    EXPECT_EQ(GlobalFindAtom("#1234"), 1234);
    EXPECT_EQ(GlobalGetAtomName(1234), "#1234");
    // Deleting an integer atom reports success but changes nothing, as there is no entry to
    // remove.
    EXPECT_EQ(GlobalDeleteAtom(1234), 0);
    EXPECT_EQ(GlobalGetAtomName(1234), "#1234");
    // "#12a" is an ordinary text.
    const ATOM text = GlobalAddAtom("#12a");
    EXPECT_GE(text, kFirstTextAtom);
    GlobalDeleteAtom(text);
}

TEST(Atoms, ThreadsAddingAndDeletingTheSameTextsLeaveTheTableConsistent) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    std::vector<std::thread> threads;
    // The workers only count mismatches; the check itself runs on the main thread after all of
    // them have joined.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Seven texts shared by all threads keep them meeting on the same entries. Each
                // thread reads the name before it deletes its own reference, so the atom cannot
                // vanish in between, whatever the others do.
                const std::string text = "shared " + std::to_string(i % 7);
                const ATOM atom = GlobalAddAtom(text);
                if (atom == 0 || GlobalGetAtomName(atom) != text) ++mismatches;
                // No other thread uses this text, so its count goes from 0 to 1 and back each
                // round, and entries are created and freed while the others work.
                const ATOM own = GlobalAddAtom("own " + std::to_string(t));
                if (GlobalDeleteAtom(own) != 0) ++mismatches;
                if (GlobalDeleteAtom(atom) != 0) ++mismatches;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Each of the 4 x 500 adds of a shared text was paired with a delete, so every count must be
    // back at 0. A lost update would leave a text that can still be found.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(GlobalFindAtom("shared " + std::to_string(i)), 0);
}

}  // namespace
}  // namespace ostrel::platform
