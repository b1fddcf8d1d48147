#include "configure_fields.h"

#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/registry_keys.h"

namespace ostrel::app::configure {
namespace {

std::string StoredFor(const std::vector<Name>& names, const std::string& answer) {
    const std::string f = Folded(answer);
    for (const Name& n : names) {
        if (Folded(n.shown) == f || Folded(n.stored) == f) return n.stored;
        for (const auto& t : n.typed)
            if (t == f) return n.stored;
    }
    return {};
}

std::string Choices(const std::vector<Name>& names) {
    std::vector<std::string> shown;
    for (const Name& n : names) shown.push_back(n.shown);
    return Joined(shown, "|");
}

std::string NotOneOf(const std::string& answer, const std::vector<Name>& names) {
    std::vector<std::string> shown;
    for (const Name& n : names) shown.push_back(n.shown);
    return "\"" + answer + "\" is not one of " + Joined(shown, ", ");
}

const std::string kNoPump(catalogue::kNoPump);

// A family's models as the catalogue lists them: shown, stored, and typed also as their number
// (the pumps, stored by name, only by name).
std::vector<Name> CatalogueNames(catalogue::Family family) {
    std::vector<Name> names;
    for (const catalogue::ModelRow* row : catalogue::Models(family)) {
        Name name{std::string(row->shown), row->Stored(), {}};
        if (family != catalogue::Family::Pump) name.typed.push_back(std::to_string(row->number));
        for (std::string_view t : row->typed)
            if (!t.empty()) name.typed.emplace_back(t);
        names.push_back(std::move(name));
    }
    return names;
}

// With "none" last where the family has no model row of its own for none.
std::vector<Name> WithNone(std::vector<Name> names, const std::string& stored,
                           std::vector<std::string> typed = {}) {
    names.push_back({"none", stored, std::move(typed)});
    return names;
}

constexpr long long kPositionLimit = 1000000;

RegistryFieldSpec Position(const std::string& name, const std::string& label) {
    RegistryFieldSpec spec;
    spec.key = keys::kAutoSamplerPositions;
    spec.name = name;
    spec.label = label;
    spec.kind = RegistryFieldSpec::Kind::Number;
    spec.minimum = -kPositionLimit;
    spec.maximum = kPositionLimit;
    // -1 is how an absent value reads: the sampler would refuse to attach.
    spec.check = [](const std::string& value) {
        return value == "-1" ? std::string("-1 is not a position") : "";
    };
    return spec;
}

}  // namespace

std::string ShownFor(const std::vector<Name>& names, const std::string& stored,
                     const std::string& otherwise) {
    for (const Name& n : names)
        if (n.stored == stored) return n.shown;
    return otherwise;
}

const std::vector<Name>& PumpModels() {
    static const std::vector<Name> names =
        WithNone(CatalogueNames(catalogue::Family::Pump), kNoPump, {"unknownpump", "dummy"});
    return names;
}

const std::vector<Name>& SamplerModels() {
    static const std::vector<Name> names = WithNone(CatalogueNames(catalogue::Family::Sampler), "");
    return names;
}

const std::vector<Name>& DilutorModels() {
    static const std::vector<Name> names = CatalogueNames(catalogue::Family::Dilutor);  // none is kNoDilutor
    return names;
}

const std::vector<Name>& ValveModels() {
    static const std::vector<Name> names = WithNone(CatalogueNames(catalogue::Family::Valve), "");
    return names;
}

// The UV detector's presence is its unit ID: the model is only shown.
const std::vector<Name>& UVModels() {
    static const std::vector<Name> names = [] {
        std::vector<Name> n;
        for (const catalogue::ModelRow* row : catalogue::kUVDetectors)
            n.push_back({std::string(row->shown), std::string(row->shown), {std::to_string(row->number)}});
        return WithNone(std::move(n), "");
    }();
    return names;
}

// A question whose answer is one of names (stored in the page field, when there is one).
Question NameQuestion(const std::string& label, const std::vector<Name>& names, const std::string& stored,
                      std::function<std::string(const std::string& stored)> check) {
    Question q;
    q.label = label;
    q.hint = "{" + Choices(names) + "}";
    q.current = ShownFor(names, stored, "none");
    q.take = [names, check](const std::string& answer, std::string& value) {
        if (IsNone(answer)) {
            bool hasNone = false;
            for (const Name& n : names) hasNone = hasNone || n.shown == "none";
            if (!hasNone) return NotOneOf(answer, names);
            for (const Name& n : names)
                if (n.shown == "none") value = n.stored;
        } else {
            value = StoredFor(names, answer);
            if (value.empty()) return NotOneOf(answer, names);
        }
        return check ? check(value) : std::string();
    };
    return q;
}

// The "Positions" values the sampler (by its stored model number) reads when it attaches, asked
// group by group: the second injection port first, then the port, the rinse stations and the
// four-probe arm's widths.
std::vector<RegistryFieldSpec> PositionFields(const std::string& sampler) {
    const catalogue::ModelRow* row = nullptr;
    for (const catalogue::ModelRow* r : catalogue::kSamplers)
        if (r->Stored() == sampler) row = r;
    const unsigned groups = row ? row->positions : catalogue::kInjectorPort | catalogue::kLeftRinse;
    std::vector<RegistryFieldSpec> fields;
    for (catalogue::PositionGroup group :
         {catalogue::kLeftInjectorPort, catalogue::kInjectorPort, catalogue::kLeftRinse,
          catalogue::kRightRinse, catalogue::kFourProbe}) {
        if (!(groups & group)) continue;
        for (const catalogue::ArmPosition& p : catalogue::kArmPositions)
            if (p.group == group) fields.push_back(Position(std::string(p.name), std::string(p.label)));
    }
    return fields;
}

// The L61's motion settings: those a simulated installation is given.
std::vector<RegistryFieldSpec> L61Fields() {
    std::vector<RegistryFieldSpec> fields;
    for (const catalogue::Setting& setting : catalogue::kL61.simulatedSettings) {
        const std::string name(setting.name);
        RegistryFieldSpec spec;
        spec.key = std::string(catalogue::kL61.settingsKey);
        spec.name = name;
        spec.label = "L61 " + name;
        spec.kind = RegistryFieldSpec::Kind::Number;
        spec.minimum = 0;
        spec.maximum = 10000000;
        fields.push_back(spec);
    }
    fields[3].minimum = 1;  // a speed of 0 would never finish a stroke
    return fields;
}

// The advanced page; the arm heights are required only where the sampler needs them (the S48
// family corrects every depth by the needle height and travels at the travel height).
std::vector<RegistryFieldSpec> AdvancedFields(bool s48Family) {
    std::vector<RegistryFieldSpec> fields = CAdvancedPage().Fields();
    for (auto& f : fields)
        if (f.name == "Travel Height" || f.name == "Needle Height") f.optional = !s48Family;
    return fields;
}

RegistryFieldSpec UVField() {
    RegistryFieldSpec spec;
    spec.key = keys::kUVConfiguration;
    spec.name = "UV DetectorID";
    spec.label = "UV detector unit ID";
    spec.kind = RegistryFieldSpec::Kind::Number;
    spec.minimum = 0;
    spec.maximum = 63;
    return spec;
}

}  // namespace ostrel::app::configure
