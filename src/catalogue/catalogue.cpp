#include "catalogue/catalogue.h"

#include <cctype>

namespace ostrel::catalogue {

const FamilyRow& FamilyOf(Family family) {
    for (const FamilyRow& row : kFamilies)
        if (row.family == family) return row;
    return kFamilies[0];  // every Family has a row
}

std::span<const ModelRow* const> Models(Family family) {
    return FamilyOf(family).models;
}

const ModelRow* ByNumber(Family family, int number) {
    for (const ModelRow* row : Models(family))
        if (row->number == number) return row;
    return nullptr;
}

const ModelRow* ByCode(Family family, int code) {
    for (const ModelRow* row : Models(family))
        if (row->code == code) return row;
    return nullptr;
}

std::string Folded(std::string_view text) {
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (out.rfind("ostrel", 0) == 0 && out.size() > 6) out.erase(0, 6);
    return out;
}

const ModelRow* ByTypedName(Family family, std::string_view typed) {
    const std::string f = Folded(typed);
    if (f.empty()) return nullptr;
    for (const ModelRow* row : Models(family)) {
        if (Folded(row->shown) == f || Folded(row->Stored()) == f) return row;
        for (std::string_view t : row->typed)
            if (!t.empty() && t == f) return row;
    }
    return nullptr;
}

const ModelRow* PumpByConfigName(std::string_view name) {
    for (const ModelRow* row : kPumps)
        if (row->configName == name) return row;
    return nullptr;
}

const ModelRow* BySimName(std::string_view name) {
    if (name.empty()) return nullptr;
    for (const FamilyRow& family : kFamilies)
        for (const ModelRow* row : family.models)
            if (row->simName == name) return row;
    return nullptr;
}

bool TakesHead(const ModelRow& pump, int head) {
    return pump.family == Family::Pump && head >= 0 && head < kHeadCount && pump.heads != HeadKind::None &&
           kHeads[head].fits == pump.heads;
}

int HeadIndex(std::string_view name) {
    for (int i = 0; i < kHeadCount; ++i)
        if (kHeads[i].name == name) return i;
    return -1;
}

std::string_view SimulatedHead(const ModelRow& pump, int maxFlow) {
    if (pump.heads == HeadKind::TwoHead) return "T1";
    for (const HeadRow& head : kHeads)
        if (head.simulatedFor != 0 && head.simulatedFor == maxFlow) return head.name;
    return "10M1";
}

std::string PumpValue(int position, std::string_view what) {
    return "Pump" + std::string(1, static_cast<char>('A' + position)) + std::string(what);
}

}  // namespace ostrel::catalogue
