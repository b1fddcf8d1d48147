// The method loader: any text is either refused with a MethodFormatError naming the source, or
// loaded; a loaded method is written as JSON that loads again to the same JSON.
#include "fuzz_support.h"
#include "host/method_json.h"
#include "host/ostrel_method.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ostrel;
    COstrelMethod method;
    try {
        ParseMethodJson(fuzz::Text(data, size), "fuzz.json", method);
    } catch (const MethodFormatError& e) {
        if (std::string(e.what()).rfind("fuzz.json: ", 0) != 0)
            fuzz::Broken("error without the source: " + std::string(e.what()));
        return 0;
    }
    const std::string written = MethodToJson(method).dump(2);
    COstrelMethod again;
    try {
        ParseMethodJson(written, "written.json", again);
    } catch (const MethodFormatError& e) {
        fuzz::Broken(std::string("a written method does not load: ") + e.what() + "\n" + written);
    }
    if (MethodToJson(again).dump(2) != written)
        fuzz::Broken("a written method loads differently:\n" + written);
    return 0;
}
