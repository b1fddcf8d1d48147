// "ostrel registry": inspect and change the installation's configuration store, and move settings
// in and out of it as Windows registry exports. Everything goes through RegistryStore, so its lock
// and atomic replacement hold for these edits as for every other writer.
//
// A PATH names a value: its key below HKEY_LOCAL_MACHINE, a backslash, and the value name; a
// PATH ending in a backslash names the key's default value ("@" in an export).
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "command_context.h"
#include "commands.h"
#include "platform/atomic_file.h"
#include "platform/registry.h"
#include "platform/registry_keys.h"

namespace ostrel::app {
namespace {

namespace fs = std::filesystem;

// An empty key stands for HKEY_LOCAL_MACHINE itself, an empty name for the key's default value.
struct ValuePath {
    std::string key;
    std::string name;
};

// Splits at the last backslash: "A\B\Port" gives key "A\B" and name "Port", and "Port" alone gives
// an empty key. A value whose name contains a backslash cannot be addressed this way.
ValuePath SplitValuePath(const std::string& path) {
    auto slash = path.rfind('\\');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string KeyText(const std::string& key) {
    std::string shown = "HKEY_LOCAL_MACHINE";
    if (!key.empty()) shown += "\\" + key;
    return shown;
}

std::string NameText(const std::string& name) {
    // The default value is shown as a bare @, which keeps it apart from a value really named "@",
    // shown in quotes.
    return name.empty() ? std::string("@") : "\"" + name + "\"";
}

// Said beside a secret shown masked: where it can be changed and where it is kept.
constexpr const char* kMaskedNote =
    "a secret, shown masked: 'ostrel registry set' changes it, 'ostrel registry export FILE' keeps it";

// A value as the listing shows it: its type, then its content (a secret's only masked).
std::string ValueText(const RegistryStore& store, const std::string& key, const std::string& name) {
    auto value = store.QueryValue(key, name);
    if (!value) return "(other type, kept as written)";
    if (keys::IsSecretValue(name)) {
        const std::string masked(keys::kMasked);
        const bool number = std::holds_alternative<uint32_t>(*value);
        return (number ? "REG_DWORD " + masked : "REG_SZ \"" + masked + "\"") + " (" + kMaskedNote + ")";
    }
    if (auto n = std::get_if<uint32_t>(&*value)) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08x", *n);
        return "REG_DWORD " + std::to_string(*n) + " (" + hex + ")";
    }
    return "REG_SZ \"" + std::get<std::string>(*value) + "\"";
}

// The key and every key below it, parents first; a stack of its own rather than recursion, so
// that a deep store is listed like a wide one.
void ShowKey(const RegistryStore& store, const std::string& top) {
    std::vector<std::string> stack{top};
    bool first = true;
    while (!stack.empty()) {
        std::string key = std::move(stack.back());
        stack.pop_back();
        if (!first) std::cout << "\n";
        first = false;
        std::cout << "[" << KeyText(key) << "]\n";
        for (const std::string& name : store.EnumValues(key))
            std::cout << "  " << NameText(name) << " " << ValueText(store, key, name) << "\n";
        std::vector<std::string> subs = store.EnumSubKeys(key);
        for (auto it = subs.rbegin(); it != subs.rend(); ++it)
            stack.push_back(key.empty() ? *it : key + "\\" + *it);
    }
}

// Whether the key or one below it holds a secret value.
bool HoldsSecret(const RegistryStore& store, const std::string& top) {
    std::vector<std::string> stack{top};
    while (!stack.empty()) {
        std::string key = std::move(stack.back());
        stack.pop_back();
        for (const std::string& name : store.EnumValues(key))
            if (keys::IsSecretValue(name)) return true;
        for (const std::string& sub : store.EnumSubKeys(key))
            stack.push_back(key.empty() ? sub : key + "\\" + sub);
    }
    return false;
}

// A decimal or 0x-hexadecimal number that fits 32 bits.
std::optional<uint32_t> ParseDword(const std::string& text) {
    // strtoull would skip leading space and accept a sign, and it negates within 64 bits:
    // "-18446744073709551615" would come out as 1. Such texts are refused before it sees them.
    if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would be
    // taken for its own.
    errno = 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(text.c_str(), &end, 0);
    // The end test refuses trailing characters as in "12ab", and the limit refuses 4294967296, one
    // more than 32 bits hold.
    if (errno != 0 || end != text.c_str() + text.size() || n > 0xffffffffull) return std::nullopt;
    return static_cast<uint32_t>(n);
}

// The store's export (UTF-8, LF) as a Windows registry editor writes its own files: UTF-16LE with
// a byte order mark and CR LF line ends. A text that is not UTF-8 has no UTF-16 form.
std::string ToWindowsExport(const std::string& utf8) {
    std::string out = "\xff\xfe";
    // Appends one 16-bit unit, low byte first: 0x20AC goes out as AC 20. Higher bits would be
    // dropped, so larger code points have to be split before the call.
    auto put = [&](uint32_t unit) {
        out += static_cast<char>(unit & 0xff);
        out += static_cast<char>((unit >> 8) & 0xff);
    };
    size_t line = 1;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = 0;
        size_t len = 1;
        // The lead byte gives the length of the sequence and the top bits of the code point. For
        // E2 82 AC it gives length 3 and the value 2; the loop below adds six bits a byte, making
        // 0x82 and then 0x20AC.
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xe0) == 0xc0) {
            cp = c & 0x1f, len = 2;
        } else if ((c & 0xf0) == 0xe0) {
            cp = c & 0x0f, len = 3;
        } else if ((c & 0xf8) == 0xf0) {
            cp = c & 0x07, len = 4;
        } else {
            // A continuation byte in lead position, or a byte from 0xF8 up. Length 0 marks it
            // invalid, and the throw below keeps the loop from standing still on it.
            len = 0;
        }
        // Tested before the following bytes are read, so a sequence cut off at the end of the text
        // is refused without reading past it.
        bool valid = len != 0 && i + len <= utf8.size();
        for (size_t k = 1; valid && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(utf8[i + k]);
            if ((cc & 0xc0) != 0x80) valid = false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // The smallest code point that needs each length, indexed by length. It refuses overlong
        // forms: C0 AF decodes to 0x2F, which is below 0x80 and belongs in one byte. Surrogate
        // values are refused too, having no valid UTF-8 form.
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid && (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))) valid = false;
        if (!valid)
            throw RegistryError("line " + std::to_string(line) +
                                " holds a text that is not UTF-8, which a UTF-16 export cannot carry");
        // Only the CR is added here; the LF itself is written below like any other character. This
        // relies on the input having bare LF line ends.
        if (cp == '\n') {
            put('\r');
            ++line;
        }
        // Above 0xFFFF a character takes two units: 0x1F600 less 0x10000 is 0xF600, whose upper
        // part 0x3D gives D83D and whose lower ten bits, 0x200, give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xd800 + (cp >> 10));
            put(0xdc00 + (cp & 0x3ff));
        } else {
            put(cp);
        }
        i += len;
    }
    return out;
}

// The store's export of key, as text (UTF-8, LF).
std::string ExportText(const RegistryStore& store, const std::string& key) {
    // The export is made into a file next to the store and read back. The process id in its name
    // keeps two commands running at once from sharing it.
    fs::path temp = store.File();
    temp += ".export." + std::to_string(::getpid());
    std::string text;
    try {
        store.Export(temp, key);
        auto content = platform::ReadWholeFile(temp);
        if (content) text = content->bytes;
    } catch (...) {
        // The temporary file is removed on this way out as well, with an error code so that a
        // failed removal cannot replace the exception being passed on.
        std::error_code ec;
        fs::remove(temp, ec);
        throw;
    }
    std::error_code ec;
    fs::remove(temp, ec);
    return text;
}

// Writes a file so that it is either the old or the whole new one.
// A private file is readable and writable by its owner only, from its creation on.
void WriteWhole(const fs::path& file, const std::string& bytes, bool privateFile = false) {
    fs::path temp = file;
    temp += ".tmp." + std::to_string(::getpid());
    {
        if (privateFile) {
            std::error_code ec;
            fs::remove(temp, ec);
            const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) CommandContext("registry").Fail("cannot write " + file.string(), kExitFailure);
            ::close(fd);
        }
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(temp, ec);
            CommandContext("registry").Fail("cannot write " + file.string(), kExitFailure);
        }
    }
    std::error_code ec;
    fs::rename(temp, file, ec);
    if (ec) {
        const std::string why = ec.message();
        fs::remove(temp, ec);
        CommandContext("registry").Fail("cannot write " + file.string() + ": " + why, kExitFailure);
    }
}

void Guarded(const std::function<void()>& body) {
    try {
        body();
    } catch (const CLI::Error&) {
        throw;
    } catch (const std::exception& e) {
        CommandContext("registry").Fail(e.what(), kExitFailure);
    }
}

CommandRegistrar registrar(85, [](CLI::App& root) {
    CLI::App* registry = root.add_subcommand(
        "registry", "inspect, change, import and export the installation's configuration store");
    registry->require_subcommand(1);

    auto* show =
        registry->add_subcommand("show", "list the store, or one key and below, values with their types");
    static std::string showKey;
    show->add_option("KEY", showKey, "key below HKEY_LOCAL_MACHINE (default: all)");
    show->callback([] {
        RequireReadableRegistry("registry show");
        Guarded([] {
            RegistryStore& store = RegistryStore::Machine();
            if (!store.KeyExists(showKey))
                CommandContext("registry").Fail("no key " + KeyText(showKey), kExitFailure);
            ShowKey(store, showKey);
        });
    });

    auto* get = registry->add_subcommand("get", "print one value (KEY\\NAME; KEY\\ for the default value)");
    static std::string getPath;
    get->add_option("PATH", getPath, "KEY\\NAME")->required();
    get->callback([] {
        RequireReadableRegistry("registry get");
        Guarded([] {
            RegistryStore& store = RegistryStore::Machine();
            ValuePath p = SplitValuePath(getPath);
            auto value = store.QueryValue(p.key, p.name);
            if (!value) {
                bool exists = false;
                for (const std::string& n : store.EnumValues(p.key))
                    if (n.size() == p.name.size() &&
                        std::equal(n.begin(), n.end(), p.name.begin(), [](char a, char b) {
                            return std::tolower(static_cast<unsigned char>(a)) ==
                                   std::tolower(static_cast<unsigned char>(b));
                        }))
                        exists = true;
                if (exists)
                    CommandContext("registry")
                        .Fail("value " + NameText(p.name) + " of " + KeyText(p.key) +
                                  " is of a type this store keeps but does not read",
                              kExitFailure);
                CommandContext("registry")
                    .Fail("no value " + NameText(p.name) + " in " + KeyText(p.key), kExitFailure);
            }
            if (keys::IsSecretValue(p.name)) {
                std::cout << keys::kMasked << "\n";
                std::cout.flush();
                std::cerr << "ostrel registry: " << NameText(p.name) << " is " << kMaskedNote << "\n";
            } else if (auto n = std::get_if<uint32_t>(&*value)) {
                std::cout << *n << "\n";
            } else {
                std::cout << std::get<std::string>(*value) << "\n";
            }
        });
    });

    auto* set = registry->add_subcommand(
        "set", "store one value; a value that exists keeps its type, a new one is text unless --dword");
    static std::string setPath, setValue;
    static bool asDword = false, asText = false;
    set->add_option("PATH", setPath, "KEY\\NAME")->required();
    set->add_option("VALUE", setValue, "the value")->required();
    auto* dwordFlag = set->add_flag("--dword", asDword, "store a 32-bit number (decimal or 0x hex)");
    set->add_flag("--text", asText, "store a text")->excludes(dwordFlag);
    set->callback([] {
        RequireReadableRegistry("registry set");
        Guarded([] {
            RegistryStore& store = RegistryStore::Machine();
            ValuePath p = SplitValuePath(setPath);
            if (p.key.empty()) RefuseUsage("a value needs a key: KEY\\NAME");
            bool number = asDword;
            if (!asDword && !asText) {
                auto existing = store.QueryValue(p.key, p.name);
                number = existing && std::holds_alternative<uint32_t>(*existing);
            }
            RegValue value;
            if (number) {
                auto n = ParseDword(setValue);
                if (!n) RefuseUsage("\"" + setValue + "\" is not a number from 0 to 4294967295");
                value = *n;
            } else {
                value = setValue;
            }
            const unsigned long failedBefore = RegistryStore::FailedWrites();
            store.SetValue(p.key, p.name, value);
            RequireNoFailedWrites("registry set", failedBefore);
            std::cout << KeyText(p.key) << " " << NameText(p.name) << " = " << ValueText(store, p.key, p.name)
                      << "\n";
        });
    });

    auto* del = registry->add_subcommand(
        "delete", "delete a value (KEY\\NAME), or, when no such value exists, a key with all below it");
    static std::string deletePath;
    del->add_option("PATH", deletePath, "KEY\\NAME or KEY")->required();
    del->callback([] {
        RequireReadableRegistry("registry delete");
        Guarded([] {
            RegistryStore& store = RegistryStore::Machine();
            ValuePath p = SplitValuePath(deletePath);
            const unsigned long failedBefore = RegistryStore::FailedWrites();
            if (!p.key.empty() && store.DeleteValue(p.key, p.name)) {
                RequireNoFailedWrites("registry delete", failedBefore);
                std::cout << "Deleted value " << NameText(p.name) << " of " << KeyText(p.key) << "\n";
                return;
            }
            std::string key = deletePath;
            while (!key.empty() && key.back() == '\\') key.pop_back();
            if (key.empty()) RefuseUsage("HKEY_LOCAL_MACHINE itself cannot be deleted");
            if (!store.DeleteKey(key))
                CommandContext("registry").Fail("no value or key " + deletePath, kExitFailure);
            RequireNoFailedWrites("registry delete", failedBefore);
            std::cout << "Deleted key " << KeyText(key) << "\n";
        });
    });

    auto* import = registry->add_subcommand(
        "import", "merge a registry export (REGEDIT4 or version 5.00, UTF-8 or UTF-16LE) into the store");
    static std::string importFile;
    import->add_option("FILE", importFile, "the .reg file")->required();
    import->callback([] {
        RequireReadableRegistry("registry import");
    Guarded([] {
        RegistryStore& store = RegistryStore::Machine();
        const unsigned long failedBefore = RegistryStore::FailedWrites();
        store.Import(importFile);
        RequireNoFailedWrites("registry import", failedBefore);
        std::cout << "Imported " << importFile << " into " << store.File().string() << "\n";
    });
});

auto* exportCmd = registry->add_subcommand(
    "export", "write the store (or --key and below) as a file a Windows registry editor imports");
static std::string exportFile, exportKey;
exportCmd->add_option("FILE", exportFile,
                      "written as UTF-16LE with CR LF, as a Windows registry editor writes; "
                      "without FILE the export is printed as UTF-8");
exportCmd->add_option("--key", exportKey, "export this key and below only");
exportCmd->callback([] {
    RequireReadableRegistry("registry export");
    Guarded([] {
        RegistryStore& store = RegistryStore::Machine();
        if (!store.KeyExists(exportKey))
            CommandContext("registry").Fail("no key " + KeyText(exportKey), kExitFailure);
        std::string text = ExportText(store, exportKey);
        if (exportFile.empty()) {
            std::cout << text;
            return;
        }
        std::string bytes;
        try {
            bytes = ToWindowsExport(text);
        } catch (const RegistryError& e) {
            CommandContext("registry")
                .Fail(std::string("cannot export to ") + exportFile + ": " + e.what(), kExitFailure);
        }
        // A backup keeps every value, a secret too: then only its owner may read it.
        const bool secret = HoldsSecret(store, exportKey);
        WriteWhole(exportFile, bytes, secret);
        std::cout << "Exported " << KeyText(exportKey) << " to " << exportFile
                  << (secret ? " (it holds a secret in the clear: readable by you only)" : "") << "\n";
    });
});
});

}  // namespace
}  // namespace ostrel::app
