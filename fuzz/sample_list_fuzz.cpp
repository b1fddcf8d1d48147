// The sample list reader: any text is either refused with a SampleListError naming the file, or
// read; a list read is written as text that reads back to the same list.
#include "fuzz_support.h"
#include "host/sample_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ostrel;
    SampleList list;
    try {
        list = SampleList::Parse(fuzz::Text(data, size), "fuzz.csv");
    } catch (const SampleListError& e) {
        if (e.File() != "fuzz.csv") fuzz::Broken("error naming another file: " + std::string(e.what()));
        return 0;
    }
    const std::string written = list.ToText();
    SampleList again;
    try {
        again = SampleList::Parse(written, "written.csv");
    } catch (const SampleListError& e) {
        fuzz::Broken(std::string("a written list does not read: ") + e.what() + "\n" + written);
    }
    if (!(again.m_samples == list.m_samples) || !(again.m_settings == list.m_settings))
        fuzz::Broken("a written list reads differently:\n" + written);
    if (again.ToText() != written) fuzz::Broken("a list written twice differs:\n" + written);
    return 0;
}
