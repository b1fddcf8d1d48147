#pragma once
// What `ostrel configure` asks about beside the pages of host/config_pages.h: the model names as
// shown and typed, the questions that take one of them, and the pages built for the installation's
// autosampler (its arm positions, the L61's motion settings, the advanced page) and UV detector.
#include <functional>
#include <string>
#include <vector>

#include "configure_questions.h"
#include "host/config_pages.h"

namespace ostrel::app::configure {

struct Name {
    std::string shown;
    std::string stored;
    std::vector<std::string> typed;  // further spellings (folded)
};

// The shown name of a stored one, otherwise when it is none of names.
std::string ShownFor(const std::vector<Name>& names, const std::string& stored, const std::string& otherwise);

const std::vector<Name>& PumpModels();
const std::vector<Name>& SamplerModels();
const std::vector<Name>& DilutorModels();
const std::vector<Name>& ValveModels();
const std::vector<Name>& UVModels();

// A question whose answer is one of names; check may refuse a stored name (why, or empty).
Question NameQuestion(const std::string& label, const std::vector<Name>& names, const std::string& stored,
                      std::function<std::string(const std::string& stored)> check = {});

// The "Positions" values the sampler (by its stored model number) reads when it attaches.
std::vector<RegistryFieldSpec> PositionFields(const std::string& sampler);

// The L61's motion settings.
std::vector<RegistryFieldSpec> L61Fields();

// The advanced page; the arm heights required only for the S48 family.
std::vector<RegistryFieldSpec> AdvancedFields(bool s48Family);

// The UV detector's unit ID: its presence.
RegistryFieldSpec UVField();

}  // namespace ostrel::app::configure
