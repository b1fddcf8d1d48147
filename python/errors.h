#pragma once
// The module's exceptions and the conversion of the library's JSON values to Python objects.
//
// Every error the library reports becomes one of these, carrying the system's own text and, as
// attributes, where it came from (the file and line of bad input, the cause of a bus failure):
//
//   OstrelError                   everything below
//     InputError (also ValueError) a method, sample list, simulator configuration or name that
//                                  cannot be used; .file, .line (None when not known), .field
//     BusFailure                   the bus failed; .cause ("no answer", ...), .unit_id, .detail;
//                                  a run's BusFailure has the bus's own failure as __cause__
//     RegistryError                the configuration store could not be read or written
//     RunFailed                    a run ended in a failure; .result (the run's result dict)
#include <pybind11/pybind11.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "bus/bus_failure.h"
#include "platform/exceptions.h"

namespace ostrel::python {

namespace py = pybind11;

struct ErrorTypes {
    py::object ostrelError, inputError, busFailure, registryError, runFailed;
};
// The types, once RegisterErrors has made them (the module's lifetime).
const ErrorTypes& Errors();
void RegisterErrors(py::module_& m);

// Raises type(text) with the attributes given (None values included) and, when it is not None,
// cause as its __cause__ (as `raise ... from cause`).
[[noreturn]] void Raise(const py::object& type, const std::string& text, const py::dict& attributes = {},
                        const py::object& cause = py::none());
// InputError for a file (and line, 0 for none).
[[noreturn]] void RaiseInput(const std::string& text, const std::string& file = {}, int line = 0,
                             const std::string& field = {});
// BusFailure from a caught bus exception: its text, then the cause the bus carried.
[[noreturn]] void RaiseBusFailure(const CException& e, const std::string& what = {});
// The attributes of a BusFailure whose bus failed as failure says (cause None when it says nothing).
py::dict BusFailureAttributes(const BusFailure* failure, const std::string& text);
// A BusFailure (not raised) for the bus's own account of a failure: its text is failure.Text().
py::object BusFailureError(const BusFailure& failure);

// A JSON value as the Python value json.loads would give (objects keep their key order).
py::object ToPython(const nlohmann::ordered_json& value);
py::object ToPython(const nlohmann::json& value);
// A Python value (dict, list, str, int, float, bool, None) as JSON; TypeError otherwise.
nlohmann::json FromPython(const py::handle& value);

}  // namespace ostrel::python
