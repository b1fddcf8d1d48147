// The registry store's reader: any bytes are either refused with a RegistryError naming the
// source and line, or read; what is read is written back in a form that reads the same.
#include "fuzz_support.h"
#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ostrel;
    std::string first;
    try {
        first = platform::RewriteRegistryText(fuzz::Text(data, size), "fuzz.reg");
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
    return 0;
}
