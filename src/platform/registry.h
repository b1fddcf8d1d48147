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
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace ostrel::platform {

class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value is a 32-bit number (REG_DWORD) or a text (REG_SZ).
using RegValue = std::variant<uint32_t, std::string>;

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
    std::optional<uint32_t> QueryNumber(const std::string& key, const std::string& name) const;
    std::optional<std::string> QueryText(const std::string& key, const std::string& name) const;
    // Creates the key when missing.
    void SetValue(const std::string& key, const std::string& name, const RegValue& value);
    bool DeleteValue(const std::string& key, const std::string& name);
    // Names of the direct subkeys, in stored order.
    std::vector<std::string> EnumSubKeys(const std::string& key) const;
    // Names of the values of a key, in stored order.
    std::vector<std::string> EnumValues(const std::string& key) const;
    // Deletes the key with everything below it; false if it did not exist.
    bool DeleteKey(const std::string& key);

    // Merges a .reg export (REGEDIT4 or "Windows Registry Editor Version 5.00", UTF-8 or
    // UTF-16LE with BOM) into the store. "[-KEY]" deletes, "name"=- deletes a value.
    void Import(const std::filesystem::path& regFile);
    // Writes the whole store (or a key and below) as a "Windows Registry Editor Version 5.00" file.
    void Export(const std::filesystem::path& regFile, const std::string& key = {}) const;

private:
    std::filesystem::path m_file;
};

}  // namespace ostrel::platform

namespace ostrel {
using platform::RegistryError;
using platform::RegistryStore;
using platform::RegValue;
}  // namespace ostrel
