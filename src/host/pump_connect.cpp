/*
 * Answers how pump positions are paired and driven from registry values. ReadPartners turns the
 * pair list into a symmetric table of four entries, and IsPumpPartnered and ReadConnectedStr each
 * rebuild it per call, so a changed registry takes effect at once.
 */
#include "host/pump_connect.h"

#include <array>
#include <cctype>

#include "host/inlet_utilities.h"

namespace ostrel {
namespace {

// Partner of each position (-1 none) from the "\Connected Pumps" text.
std::array<int, 4> ReadPartners() {
    std::array<int, 4> partner{-1, -1, -1, -1};
    std::string text;
    if (!ReadRegistryPath(std::string(kPumpConfigurationKey) + "\\Connected Pumps", text)) return partner;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '\t')) ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != ',' && text[i] != '\t') ++i;
        std::string token = text.substr(start, i - start);
        // Also drops the empty token that trailing separators leave at the end of the text.
        if (token.size() != 2) continue;
        int a = std::toupper(static_cast<unsigned char>(token[0])) - 'A';
        int b = std::toupper(static_cast<unsigned char>(token[1])) - 'A';
        if (a < 0 || a > 3 || b < 0 || b > 3 || a == b) continue;
        // The first pair wins: "AB BC" keeps A with B and ignores BC, leaving C unpaired.
        if (partner[a] != -1 || partner[b] != -1) continue;
        partner[a] = b;
        partner[b] = a;
    }
    return partner;
}

}  // namespace

int CPumpConnect::GetPumpMode(int position) const {
    if (position < 0 || position > 3) return 0;
    std::string path =
        std::string(kPumpConfigurationKey) + "\\Pump" + static_cast<char>('A' + position) + "Mode";
    return ReadRegistryNumber(path, 0) == 1 ? 1 : 0;
}

int CPumpConnect::IsPumpPartnered(int position, int& partner) const {
    if (position < 0 || position > 3) return 0;
    auto partners = ReadPartners();
    if (partners[position] < 0) return 0;
    partner = partners[position];
    return 1;
}

std::string CPumpConnect::ReadConnectedStr() {
    auto partners = ReadPartners();
    std::string text;
    for (int p = 0; p < 4; ++p) {
        // Writes each pair once, from its lower letter, and skips unpaired positions, whose -1 is
        // below every p. A registry text of "DC BA" therefore comes back as "AB CD".
        if (partners[p] <= p) continue;
        if (!text.empty()) text += ' ';
        text += static_cast<char>('A' + p);
        text += static_cast<char>('A' + partners[p]);
    }
    m_connected = text;
    return text;
}

}  // namespace ostrel
