#pragma once
// Reading and writing the JSON form of a method (docs/method-format.md).
#include <nlohmann/json.hpp>
#include <string>

#include "platform/error.h"

namespace ostrel {

class COstrelMethod;

// A method text that fails a check; what() is "<source>: <field>: <why>".
class MethodFormatError : public Error {
  public:
    using Error::Error;
};

// Parses and checks text into method (which should be default-constructed); throws
// MethodFormatError on the first fault. source names the file in the error text.
void ParseMethodJson(const std::string& text, const std::string& source, COstrelMethod& method);
// Every field, defaults included.
nlohmann::ordered_json MethodToJson(const COstrelMethod& method);

}  // namespace ostrel
