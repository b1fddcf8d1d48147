// "ostrel registry": values read, changed and deleted from the command line, Windows exports
// merged in (or refused whole, naming file and line) and written back out in the form a Windows
// registry editor imports.
#include <gtest/gtest.h>

#include "apps/cli_fixture.h"
#include "platform/registry.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Text as a Windows registry editor writes it: UTF-16LE with a byte order mark, CR LF.
std::string Utf16Export(const std::string& ascii) {
    // These two bytes are U+FEFF in little-endian order. A caller that looks for encoded text
    // inside a file cuts them off with substr(2), since the mark stands only at the very start.
    std::string out = "\xff\xfe";
    for (char c : ascii) {
        // Only the carriage return is added here; the line feed then goes out below like any other
        // character, so '\n' becomes the bytes 0d 00 0a 00. The length 2 is needed because the
        // literal holds a NUL, at which a plain C string would end.
        if (c == '\n') out += std::string("\r\0", 2);
        out += c;
        // The high byte of each code unit is zero, which is right for ASCII only: 'A' becomes 41
        // 00, but a two-byte UTF-8 letter would come out as two wrong characters.
        out += '\0';
    }
    return out;
}

// Tests look at the store in three ways: its raw bytes where a command must change nothing, the
// ReadRegistry helpers for single values, and Listing() to compare the content of two stores.
class RegistryCommandTest : public CliTest {
  protected:
    std::filesystem::path Store() const { return Home() / "registry.reg"; }
    // Built in the test's own process from the bytes the file has at this moment, so a listing to
    // compare against must be taken after the last change to the store.
    std::string Listing() const {
        return platform::ListRegistryText(ReadFileBytes(Store()), Store().string());
    }
};

TEST_F(RegistryCommandTest, SetGetShowAndDeleteValuesAndKeys) {
    // The steps below share one home and build on each other, so their order matters.
    const std::string comm = "Inlets\\Lab\\Communication";
    CliResult r = Run({"registry", "set", comm + "\\Comm Port", "/dev/ttyUSB0"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The value does not exist yet, so --dword has to give its type; the reply shows it in both
    // notations, 250 being 15 * 16 + 10 = 0xfa.
    r = Run({"registry", "set", comm + "\\Timeout", "250", "--dword"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("REG_DWORD 250 (0x000000fa)"));
    // An existing number stays a number without --dword; hex is accepted.
    r = Run({"registry", "set", comm + "\\timeout", "0x1f4"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Set as "timeout" and read as "Timeout": names match whatever their case, and the existing
    // value is replaced. 0x1f4 is 256 + 240 + 4 = 500.
    EXPECT_EQ(ReadRegistryNumber(comm + "\\Timeout", -1), 500);
    EXPECT_EQ(ReadRegistryText(comm + "\\Comm Port", ""), "/dev/ttyUSB0");
    // A key's default value is named by a trailing backslash.
    r = Run({"registry", "set", comm + "\\", "bus one", "--text"});
    EXPECT_EQ(r.exitCode, 0) << r.err;

    r = Run({"registry", "get", comm + "\\TIMEOUT"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The whole output is compared: get prints the bare value in decimal, with no name or type
    // around it.
    EXPECT_EQ(r.out, "500\n");
    r = Run({"registry", "get", comm + "\\"});
    EXPECT_EQ(r.out, "bus one\n");

    r = Run({"registry", "show", "Inlets\\Lab"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // One substring spans all four lines, so their order and the absence of others between them
    // are checked too. "Timeout" keeps the spelling it was created with although it was later set
    // as "timeout", and the default value is listed as @.
    EXPECT_THAT(r.out, HasSubstr("[HKEY_LOCAL_MACHINE\\Inlets\\Lab\\Communication]\n"
                                 "  \"Comm Port\" REG_SZ \"/dev/ttyUSB0\"\n"
                                 "  \"Timeout\" REG_DWORD 500 (0x000001f4)\n"
                                 "  @ REG_SZ \"bus one\"\n"));

    r = Run({"registry", "delete", comm + "\\Timeout"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The -1 is the fallback handed in for a value that is not there.
    EXPECT_EQ(ReadRegistryNumber(comm + "\\Timeout", -1), -1);
    // The same command deletes a key when the path names one. Lab holds only the key
    // Communication, which goes with it.
    r = Run({"registry", "delete", "Inlets\\Lab"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Deleted key HKEY_LOCAL_MACHINE\\Inlets\\Lab"));
    r = Run({"registry", "show", "Inlets\\Lab"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("no key HKEY_LOCAL_MACHINE\\Inlets\\Lab"));
}

TEST_F(RegistryCommandTest, RefusedArgumentsChangeNothing) {
    WriteRegistryPath("A\\n", 7);
    const std::string before = ReadFileBytes(Store());
    // Code 64 goes with arguments that do not fit, 1 with a path that names nothing in the store.
    // "seven" is refused without --dword because A\n already is a number. A DWORD ends at 2^32 - 1
    // = 4294967295, so 4294967296 is the first number too large.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string error;
    } cases[] = {
        {{"registry", "set", "A\\n", "seven"}, 64, "\"seven\" is not a number from 0 to 4294967295"},
        {{"registry", "set", "A\\m", "4294967296", "--dword"}, 64, "not a number"},
        {{"registry", "set", "A\\m", "-1", "--dword"}, 64, "not a number"},
        {{"registry", "set", "A\\m", "1", "--dword", "--text"}, 64, "excludes"},
        {{"registry", "get", "A\\missing"}, 1, "no value \"missing\" in HKEY_LOCAL_MACHINE\\A"},
        {{"registry", "delete", "B\\missing"}, 1, "no value or key B\\missing"},
        {{"registry", "export", "--key", "B"}, 1, "no key HKEY_LOCAL_MACHINE\\B"},
    };
    // The cases can share one store and one copy of its bytes because none of them may alter it.
    for (const Case& c : cases) {
        CliResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.code) << c.args[2] << " " << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.error)) << c.args[2];
        EXPECT_EQ(ReadFileBytes(Store()), before) << c.args[2];
    }
}

TEST_F(RegistryCommandTest, ImportsWindowsExportsOfEitherVersionAndEncoding) {
    // The body has bare line feeds. Utf16Export turns them into CR LF, while the REGEDIT4 case
    // keeps them after a header that ends in CR LF, so the import has to take both line ends
    // within one file.
    const std::string body =
        "\n[HKEY_LOCAL_MACHINE\\Inlets\\Lab\\Communication]\n"
        "\"Comm Port\"=\"COM3\"\n"
        "\"Timeout\"=dword:000000fa\n"
        "\"Blob\"=hex:de,ad,be,ef\n";
    struct Case {
        std::string name, bytes;
    } cases[] = {
        {"utf16.reg", Utf16Export("Windows Registry Editor Version 5.00\n" + body)},
        {"regedit4.reg", "REGEDIT4\r\n" + std::string(body)},
    };
    for (const Case& c : cases) {
        // Without this the second case could pass on the values the first one imported.
        std::filesystem::remove(Store());
        const std::string file = WriteFile(c.name, c.bytes);
        CliResult r = Run({"registry", "import", file});
        EXPECT_EQ(r.exitCode, 0) << c.name << " " << r.err;
        EXPECT_EQ(ReadRegistryText("Inlets\\Lab\\Communication\\Comm Port", ""), "COM3") << c.name;
        EXPECT_EQ(ReadRegistryNumber("Inlets\\Lab\\Communication\\Timeout", -1), 250) << c.name;
        // A binary value has no place in the store's types but is kept as the file had it.
        EXPECT_THAT(ReadFileBytes(Store()), HasSubstr("\"Blob\"=hex:de,ad,be,ef")) << c.name;
        r = Run({"registry", "show"});
        EXPECT_THAT(r.out, HasSubstr("\"Blob\" (other type, kept as written)")) << c.name;
    }
}

TEST_F(RegistryCommandTest, AFaultyImportNamesFileAndLineAndWritesNothing) {
    WriteRegistryPath("Kept\\x", 1);
    const std::string before = ReadFileBytes(Store());
    struct Case {
        std::string text;
        std::string line;
    } cases[] = {
        {"Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n\"ok\"=dword:1\n"
         "\"bad\"=dword:zz\n",
         ":5:"},
        {"Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n\"ok\"=dword:1\n\n"
         "[HKEY_CURRENT_USER\\Software]\n",
         ":6:"},
    };
    for (const Case& c : cases) {
        // Encoded as UTF-16 with CR LF, so the line number has to come from the decoded text, with
        // each CR LF counted once.
        const std::string file = WriteFile("faulty.reg", Utf16Export(c.text));
        CliResult r = Run({"registry", "import", file});
        EXPECT_EQ(r.exitCode, 1) << c.text;
        EXPECT_THAT(r.err, HasSubstr(file + c.line)) << r.err;
        EXPECT_EQ(ReadFileBytes(Store()), before) << c.text;
    }
}

TEST_F(RegistryCommandTest, AnImportTooDeepToKeepIsRefusedAndTheStoreStaysUsable) {
    WriteRegistryPath("Kept\\x", 1);
    const std::string before = ReadFileBytes(Store());
    std::string deep;
    for (int i = 0; i < 30000; ++i) deep += "\\L";
    const std::string file =
        WriteFile("deep.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE" + deep +
                                  "]\n\"x\"=dword:00000001\n");
    CliResult r = Run({"registry", "import", file});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr(file + ":3:"));
    EXPECT_THAT(r.err, HasSubstr("30000 levels deep, more than the 512"));
    EXPECT_EQ(ReadFileBytes(Store()), before);
    // A refused import must leave a store that can still be listed, read and written. The set
    // changes the file, so this loop has to come after the comparison with the old bytes.
    for (const auto& args : {std::vector<std::string>{"registry", "show"},
                             std::vector<std::string>{"registry", "get", "Kept\\x"},
                             std::vector<std::string>{"registry", "set", "Kept\\y", "2"}}) {
        r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << args[1] << ": " << r.err;
    }
}

TEST_F(RegistryCommandTest, ExportsWhatAWindowsEditorImportsAndImportsBackTheSame) {
    WriteRegistryPath("Inlets\\Lab\\Comm Port", "/dev/ttyS0");
    WriteRegistryPath("Inlets\\Lab\\Baud", 9600);
    // The umlaut and the quotes have to survive both the change of encoding and the escaping, on
    // the way out and back in.
    WriteRegistryPath("Inlets\\Lab\\Name", "Säule \"A\"");
    WriteRegistryPath("Other\\x", 3);
    const std::string exported = (Home() / "lab.reg").string();
    CliResult r = Run({"registry", "export", exported});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string bytes = ReadFileBytes(exported);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xff\xfe");
    // The helper's own mark is cut off before the search; position 2 then means that the header
    // follows the file's mark directly.
    EXPECT_EQ(bytes.find(Utf16Export("Windows Registry Editor Version 5.00\n").substr(2)), 2u);
    // every line feed is preceded by a carriage return
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        if (bytes[i] == '\n' && bytes[i + 1] == '\0') {
            // The loop starts after the mark and steps by two, so i is at the start of a code unit
            // and the two bytes before it are the preceding unit.
            EXPECT_EQ(bytes.substr(i - 2, 2), std::string("\r\0", 2));
        }

    // Into a fresh installation, the export brings back the same content.
    const std::string listing = Listing();
    const auto otherHome = Home() / "other";
    std::filesystem::create_directory(otherHome);
    // Run works on the fixture's home, so the second installation needs options of its own.
    CliOptions options;
    options.home = otherHome;
    r = RunOstrel({"registry", "import", exported}, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto otherStore = otherHome / "registry.reg";
    EXPECT_EQ(platform::ListRegistryText(ReadFileBytes(otherStore), otherStore.string()), listing);

    // One key and below, printed when no file is given.
    r = Run({"registry", "export", "--key", "Other"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A printed export is plain text with bare line feeds, unlike the UTF-16 written to a file;
    // otherwise the texts expected here would not match.
    EXPECT_THAT(r.out, HasSubstr("Windows Registry Editor Version 5.00\n"));
    EXPECT_THAT(r.out, HasSubstr("[HKEY_LOCAL_MACHINE\\Other]\n\"x\"=dword:00000003\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("Inlets")));
}

// The broker's password is never printed: show, get and set list it masked and say where it is
// kept; an export, a backup, keeps it and is readable by its owner only.
TEST_F(RegistryCommandTest, ASecretIsListedMaskedAndAnExportKeepsItPrivately) {
    const std::string fleet = "Inlets\\InletKernel\\Ostrel\\Fleet";
    const std::string secret = "s3cr3t-broker-login";
    WriteRegistryPath(fleet + "\\User", "lab");
    WriteRegistryPath(fleet + "\\Password", secret);
    // Left open after "masked" because the message goes on. The mask has 8 characters and the
    // secret 19, so the mask does not give away the length.
    const std::string masked = "REG_SZ \"********\" (a secret, shown masked";

    struct Case {
        std::vector<std::string> args;
        std::string out;  // on stdout
    };
    // The lower-case "password" must be masked as well. The set stores the same secret again, so
    // the export below still has it to find.
    const Case cases[] = {
        {{"registry", "show"}, "\"Password\" " + masked},
        {{"registry", "show", fleet}, "\"Password\" " + masked},
        {{"registry", "get", fleet + "\\password"}, "********\n"},
        {{"registry", "set", fleet + "\\Password", secret}, "\"Password\" = " + masked},
    };
    for (const Case& c : cases) {
        CliResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, 0) << c.args[1] << ": " << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.out)) << c.args[1];
        // Both streams are searched, since a notice on stderr could give the secret away as well.
        EXPECT_THAT(r.out + r.err, Not(HasSubstr(secret))) << c.args[1];
    }
    CliResult r = Run({"registry", "get", fleet + "\\Password"});
    // The hint goes to stderr, which leaves the mask alone on stdout.
    EXPECT_THAT(r.err, HasSubstr("'ostrel registry export FILE' keeps it"));
    r = Run({"registry", "show", fleet});
    // A neighbour in the same key stays readable: the value is masked, not the whole key.
    EXPECT_THAT(r.out, HasSubstr("\"User\" REG_SZ \"lab\"\n"));

    // The export is a backup: the value is in it, and the file is its owner's alone.
    const auto exported = Home() / "backup.reg";
    r = Run({"registry", "export", exported.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("readable by you only"));
    // The file is UTF-16, so the secret has to be encoded the same way before the search, without
    // the mark the helper puts in front.
    EXPECT_NE(ReadFileBytes(exported).find(Utf16Export(secret).substr(2)), std::string::npos);
    const auto perms = std::filesystem::status(exported).permissions();
    // The mask keeps the six permission bits of group and others, and none may be set: mode 0600
    // passes, 0640 would leave the group's read bit.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
    const std::string listing = Listing();
    const auto otherHome = Home() / "other";
    std::filesystem::create_directory(otherHome);
    CliOptions options;
    options.home = otherHome;
    r = RunOstrel({"registry", "import", exported.string()}, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto otherStore = otherHome / "registry.reg";
    EXPECT_EQ(platform::ListRegistryText(ReadFileBytes(otherStore), otherStore.string()), listing);
}

}  // namespace
}  // namespace ostrel::test
