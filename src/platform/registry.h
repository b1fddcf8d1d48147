#pragma once
// The hierarchical configuration store: one text file in the Windows .reg export format
// ($OSTREL_HOME/registry.reg by default), so that a configuration exported from Windows imports
// as it is. Only HKEY_LOCAL_MACHINE is used; key paths are given below it, backslash separated
// ("Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Communication").
//
// Names (keys and values) compare without regard to case and keep the case they were created
// with. Every read re-reads the file when it changed, so it sees other processes' writes. Every
// write takes an exclusive lock on "<file>.lock", re-reads, applies the change and replaces the
// file atomically (temporary file, fsync, rename), so a crash or a concurrent writer never loses
// or tears configuration. A file that cannot be parsed is never overwritten: the operation throws
// RegistryError naming the file and line.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace ostrel::platform {

// A key path holds at most this many names below HKEY_LOCAL_MACHINE (as Windows' registry
// does); a deeper one is refused by every write and import, and a file holding one is reported.
inline constexpr size_t kMaxRegistryKeyDepth = 512;
// The largest store file, as written, that can be read back; a write or import that would make
// the file longer is refused before anything is written.
inline constexpr size_t kMaxRegistryBytes = 64u << 20;

class RegistryError : public Error {
  public:
    using Error::Error;
};

// A value is a 32-bit number (REG_DWORD) or a text (REG_SZ).
using RegValue = std::variant<uint32_t, std::string>;

// One change of a set applied together: a value set, or (without a value) deleted.
struct RegistryChange {
    std::string key;
    std::string name;
    std::optional<RegValue> value;  // nullopt: delete the value (nothing when it is absent)
};

// File format, as written: "Windows Registry Editor Version 5.00" in UTF-8 with LF line ends;
// every key as "[HKEY_LOCAL_MACHINE\path]" followed by its values, "@" for the default value
// (the value with the empty name), numbers as dword:%08x, texts quoted with \\ and \" escaped. A
// text holding control characters (a line feed, say) is written as hex(1): (REG_SZ as UTF-16LE
// bytes), so that it survives the line-based format; a text that is not UTF-8 is written quoted
// as its bytes (a text that is neither UTF-8 nor free of line breaks is refused). Import also
// accepts hex(1)/hex(2) texts, hex(4)/hex(5) numbers, hex lines continued with a trailing
// backslash and quoted texts running over several lines. Binary, multi-string, 64-bit and other
// values have no place in RegValue: they are kept as they are written (listed by EnumValues,
// not read by QueryValue, replaced by SetValue, removed by DeleteValue). Keys of other roots
// are refused with an error naming the file and line.
//
// A rewrite keeps every value it does not change as the file had it, byte for byte.
//
// Key paths: backslash separated, below HKEY_LOCAL_MACHINE (a leading "HKEY_LOCAL_MACHINE\\" is
// accepted too); empty components are ignored; "" is HKEY_LOCAL_MACHINE itself. A key or value
// name holding a control character is invalid: reads find nothing, CreateKey/DeleteKey answer
// false, SetValue throws RegistryError. Every method is thread-safe.

class RegistryStore {
  public:
    explicit RegistryStore(std::filesystem::path file);

    // The store of this process: Paths::RegistryFile(), re-evaluated when OSTREL_HOME changes.
    static RegistryStore& Machine();

    const std::filesystem::path& File() const { return m_file; }

    bool KeyExists(const std::string& key) const;
    // Creates the key and its parents; true if it exists afterwards.
    bool CreateKey(const std::string& key);
    std::optional<RegValue> QueryValue(const std::string& key, const std::string& name) const;
    // nullopt when the value is missing or of the other type.
    std::optional<uint32_t> QueryNumber(const std::string& key, const std::string& name) const;
    std::optional<std::string> QueryText(const std::string& key, const std::string& name) const;
    // Reads the file; throws RegistryError ("file:line: why") when it cannot be read or parsed.
    void Verify() const;
    // Creates the key when missing. Throws RegistryError when the file cannot be written.
    void SetValue(const std::string& key, const std::string& name, const RegValue& value);
    // False if the value did not exist.
    bool DeleteValue(const std::string& key, const std::string& name);
    // Applies every change in one write (one lock, one atomic replacement of the file), so that
    // a set of settings is stored whole or not at all. Every name and text is checked first;
    // throws RegistryError before anything is written when one cannot be stored, and when the
    // file cannot be written. Nothing is written when nothing changes.
    void Apply(const std::vector<RegistryChange>& changes);
    // Names of the direct subkeys, in stored order.
    std::vector<std::string> EnumSubKeys(const std::string& key) const;
    // Names of the values of a key, in stored order.
    std::vector<std::string> EnumValues(const std::string& key) const;
    // Deletes the key with everything below it; false if it did not exist (HKEY_LOCAL_MACHINE
    // itself cannot be deleted).
    bool DeleteKey(const std::string& key);

    // Merges a .reg export (REGEDIT4 or "Windows Registry Editor Version 5.00", UTF-8 or
    // UTF-16LE with BOM) into the store. "[-KEY]" deletes, "name"=- deletes a value.
    void Import(const std::filesystem::path& regFile);
    // Writes the whole store (or a key and below) as a "Windows Registry Editor Version 5.00" file.
    // Throws RegistryError when the key does not exist.
    void Export(const std::filesystem::path& regFile, const std::string& key = {}) const;

    // Writes of any store of this process that failed so far, and the last one's error, so that
    // a command can tell its user even when the write went through a helper that only traces.
    static unsigned long FailedWrites();
    static std::string LastWriteError();

    struct Cache;

  private:
    std::filesystem::path m_file;
    // The last parsed content, shared by copies of this store; guarded inside.
    std::shared_ptr<Cache> m_cache;
};

// What the store makes of a file: parses bytes (source names them in errors) and returns them as
// the store writes them back. Throws RegistryError as reading the store would.
std::string RewriteRegistryText(const std::string& bytes, const std::string& source);
// What a file holds, one line per key and value (numbers in decimal, texts as their bytes in
// hex, kept values of other types as "kept"), for comparing two files' content.
std::string ListRegistryText(const std::string& bytes, const std::string& source);

}  // namespace ostrel::platform

namespace ostrel {
using platform::RegistryChange;
using platform::RegistryError;
using platform::RegistryStore;
using platform::RegValue;
}  // namespace ostrel
