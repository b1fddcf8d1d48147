#pragma once
// The one error of simulator configuration: which file, which field, and what is wrong with it.
// Errors: the simulator's own errors are this one (an Error of platform/error.h) and
// std::invalid_argument for a model registered wrongly; it never uses the system's family, which
// belongs to the drivers it imitates.
#include <string>

#include "platform/error.h"

namespace ostrel::sim {

class ConfigError : public Error {
  public:
    // file may be empty (options checked before the file is known); field is a path such as
    // "units[2].options.speed", empty for the file as a whole.
    ConfigError(std::string file, std::string field, std::string why);

    const std::string& File() const { return m_file; }
    const std::string& Field() const { return m_field; }
    const std::string& Why() const { return m_why; }

    // The same error seen from further out: the file and an outer field path put in front.
    ConfigError Within(const std::string& file, const std::string& outerField) const;

  private:
    std::string m_file, m_field, m_why;
};

}  // namespace ostrel::sim
