// Uses the installed headers and libraries: parses a registry text with the configuration store.
#include <platform/registry.h>
#include <pumps/ostrel_control_pump.h>

#include <iostream>

int main() {
    const std::string listing = ostrel::platform::ListRegistryText(
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n\"n\"=dword:00000007\n", "inline");
    std::cout << listing;
    return listing.find("number 7") == std::string::npos ? 1 : 0;
}
