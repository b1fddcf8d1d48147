/*
 * Makes the module's Python exception types, raises them with their attributes, and converts
 * between nlohmann JSON and Python objects. RegisterErrors fills g_errors, and the raising
 * functions read their types from it, so it has to run before the first of them. RaiseInput and
 * RaiseBusFailure build an attribute dict and pass it to Raise, while BusFailureError makes the
 * same kind of object and returns it. The conversions recurse through arrays and objects. All of
 * it handles Python objects, so the caller must hold the GIL.
 */
#include "errors.h"

#include "bus/bus_failure.h"
#include "platform/exceptions.h"

namespace ostrel::python {
namespace {

ErrorTypes g_errors;  // set once at import, under the GIL

py::object NewType(py::module_& m, const char* name, py::handle bases, const char* doc) {
    const std::string qualified = std::string("ostrel.") + name;
    // The call returns a new reference, so it is stolen, not borrowed; on failure it is null with
    // a Python error pending, which error_already_set picks up.
    py::object type = py::reinterpret_steal<py::object>(
        PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr));
    if (!type) throw py::error_already_set();
    m.attr(name) = type;
    return type;
}

// An instance of type with its text and attributes, not raised.
py::object NewError(const py::object& type, const std::string& text, const py::dict& attributes) {
    // Calling the type puts the text in args, so str(error) gives it. Attributes missing from the
    // dict are not set at all.
    py::object error = type(py::str(text));
    for (auto item : attributes) py::setattr(error, item.first, item.second);
    return error;
}

// One body serves both JSON types: ordered_json iterates its keys in insertion order, json in
// sorted order, and the dict keeps that order.
template <typename Json>
py::object Convert(const Json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            return py::none();
        case nlohmann::json::value_t::boolean:
            return py::bool_(value.template get<bool>());
        case nlohmann::json::value_t::number_integer:
            return py::int_(value.template get<int64_t>());
        // Kept apart from the signed case, since 18446744073709551615 read as int64_t would become
        // -1.
        case nlohmann::json::value_t::number_unsigned:
            return py::int_(value.template get<uint64_t>());
        case nlohmann::json::value_t::number_float:
            return py::float_(value.template get<double>());
        case nlohmann::json::value_t::string:
            return py::str(value.template get_ref<const std::string&>());
        case nlohmann::json::value_t::array: {
            py::list list;
            for (const auto& item : value) list.append(Convert(item));
            py::object result = std::move(list);
            return result;
        }
        case nlohmann::json::value_t::object: {
            py::dict dict;
            for (auto it = value.begin(); it != value.end(); ++it)
                dict[py::str(it.key())] = Convert(it.value());
            py::object result = std::move(dict);
            return result;
        }
        case nlohmann::json::value_t::binary:
            break;
    }
    return py::none();
}

}  // namespace

const ErrorTypes& Errors() {
    return g_errors;
}

void RegisterErrors(py::module_& m) {
    // Must come first, being a base of the four types below.
    g_errors.ostrelError = NewType(m, "OstrelError", PyExc_Exception, "Every error of the ostrel module.");
    // With two bases, a script's `except ValueError` catches it as well as `except OstrelError`.
    g_errors.inputError = NewType(
        m, "InputError", py::make_tuple(g_errors.ostrelError, py::handle(PyExc_ValueError)),
        "A method, sample list, simulator configuration or name that cannot be used. Attributes: file "
        "(str or None), line (int or None), field (str or None).");
    g_errors.busFailure = NewType(
        m, "BusFailure", g_errors.ostrelError,
        "The instrument bus failed. Attributes: cause (str: 'no answer', 'port error', ...), unit_id (int or "
        "None), detail (str), text (the system's own message).");
    g_errors.registryError = NewType(m, "RegistryError", g_errors.ostrelError,
                                     "The configuration store could not be read or written.");
    g_errors.runFailed = NewType(m, "RunFailed", g_errors.ostrelError,
                                 "A run ended in a failure. Attribute: result (the run's result dict).");
}

void Raise(const py::object& type, const std::string& text, const py::dict& attributes,
           const py::object& cause) {
    py::object error = NewError(type, text, attributes);
    // PyException_SetCause takes the reference it is given (and sets __suppress_context__).
    if (!cause.is_none()) PyException_SetCause(error.ptr(), cause.inc_ref().ptr());
    // error_already_set takes over the interpreter's pending error, so the error must be set just
    // before the throw.
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

void RaiseInput(const std::string& text, const std::string& file, int line, const std::string& field) {
    // Unknown values are set to None, not left out, so a script can read all three attributes on
    // any error raised here.
    py::dict attributes;
    attributes["file"] = file.empty() ? py::object(py::none()) : py::object(py::str(file));
    attributes["line"] = line > 0 ? py::object(py::int_(line)) : py::object(py::none());
    attributes["field"] = field.empty() ? py::object(py::none()) : py::object(py::str(field));
    Raise(g_errors.inputError, text, attributes);
}

// A null failure gives cause and unit_id None and an empty detail. Unit ID 0 is valid, so only
// negative IDs become None.
py::dict BusFailureAttributes(const BusFailure* failure, const std::string& text) {
    py::dict attributes;
    attributes["text"] = text;
    attributes["cause"] =
        failure ? py::object(py::str(BusFailureCauseName(failure->cause))) : py::object(py::none());
    attributes["unit_id"] =
        failure && failure->unitId >= 0 ? py::object(py::int_(failure->unitId)) : py::object(py::none());
    attributes["detail"] = failure ? failure->Text() : std::string();
    return attributes;
}

py::object BusFailureError(const BusFailure& failure) {
    const std::string text = failure.Text();
    return NewError(g_errors.busFailure, text, BusFailureAttributes(&failure, text));
}

void RaiseBusFailure(const CException& e, const std::string& what) {
    const std::string text = e.What();
    const BusFailure* failure = BusFailureOf(e);
    // Reads "what: text (failure text)"; the text attribute keeps the bare system text.
    std::string message = what.empty() ? text : what + ": " + text;
    if (failure && *failure) message += " (" + failure->Text() + ")";
    Raise(g_errors.busFailure, message, BusFailureAttributes(failure, text));
}

py::object ToPython(const nlohmann::ordered_json& value) {
    return Convert(value);
}

py::object ToPython(const nlohmann::json& value) {
    return Convert(value);
}

nlohmann::json FromPython(const py::handle& value) {
    if (value.is_none()) return nullptr;
    // Tested before int because Python's bool is a subclass of int; otherwise True would be stored
    // as 1.
    if (py::isinstance<py::bool_>(value)) return value.cast<bool>();
    if (py::isinstance<py::int_>(value)) return value.cast<int64_t>();
    if (py::isinstance<py::float_>(value)) return value.cast<double>();
    if (py::isinstance<py::str>(value)) return value.cast<std::string>();
    if (py::isinstance<py::dict>(value)) {
        // Started as an object so that an empty dict becomes {} and not null.
        nlohmann::json object = nlohmann::json::object();
        // Keys go through str(), so the key 1 becomes "1".
        for (auto item : value.cast<py::dict>())
            object[py::str(item.first).cast<std::string>()] = FromPython(item.second);
        return object;
    }
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        nlohmann::json array = nlohmann::json::array();
        for (auto item : value) array.push_back(FromPython(item));
        return array;
    }
    throw py::type_error("cannot be stored as JSON: " + py::repr(value).cast<std::string>());
}

}  // namespace ostrel::python
