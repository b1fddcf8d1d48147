// The registry store's reader and writer: any bytes are either refused with a RegistryError
// naming the source and line, or read; what is read is written back so that it reads the same,
// value for value and byte for byte, and writing it again changes nothing. A text set through
// the store (an input starting with "S=": the rest of it) reads back as it was set, or is
// refused; only those inputs go through a file, which keeps the rest fast.
#include <unistd.h>

#include <filesystem>

#include "fuzz_support.h"
#include "platform/registry.h"

namespace {

const std::filesystem::path& StoreFile() {
    static const std::filesystem::path file = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) ostrel::fuzz::Broken("no temporary folder");
        return std::filesystem::path(pattern) / "registry.reg";
    }();
    return file;
}

void SetAndRead(const std::string& text) {
    using namespace ostrel;
    std::error_code ec;
    std::filesystem::remove(StoreFile(), ec);
    {
        RegistryStore store(StoreFile());
        try {
            store.SetValue("Fuzz\\Key", "Value", text);
            store.SetValue("Fuzz\\Key", "Other", "x");
        } catch (const RegistryError&) {
            return;  // a text the file cannot hold
        }
    }
    RegistryStore fresh(StoreFile());
    auto back = fresh.QueryText("Fuzz\\Key", "Value");
    if (!back || *back != text) fuzz::Broken("a text set does not read back as it was");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ostrel;
    const std::string input = fuzz::Text(data, size);
    if (size <= 258 && input.rfind("S=", 0) == 0) SetAndRead(input.substr(2));
    std::string first;
    try {
        first = platform::RewriteRegistryText(input, "fuzz.reg");
    } catch (const RegistryError& e) {
        if (std::string(e.what()).rfind("fuzz.reg:", 0) != 0)
            fuzz::Broken("error without file and line: " + std::string(e.what()));
        return 0;
    }
    std::string second;
    try {
        second = platform::RewriteRegistryText(first, "rewritten.reg");
    } catch (const RegistryError& e) {
        fuzz::Broken(std::string("the store's own file is refused: ") + e.what());
    }
    if (second != first) fuzz::Broken("a rewrite of the store's own file changes it");
    if (platform::ListRegistryText(first, "rewritten.reg") != platform::ListRegistryText(input, "fuzz.reg"))
        fuzz::Broken("a rewrite changes what the file holds");
    return 0;
}
