/*
 * Builds the text "file: field: why" of a configuration error, leaving out empty parts, and lets
 * outer code add its context.
 */
#include "sim/config_error.h"

namespace ostrel::sim {
namespace {
std::string Message(const std::string& file, const std::string& field, const std::string& why) {
    std::string text;
    if (!file.empty()) text += file + ": ";
    if (!field.empty()) text += field + ": ";
    return text + why;
}
}  // namespace

ConfigError::ConfigError(std::string file, std::string field, std::string why)
    : Error(Message(file, field, why)),
      m_file(std::move(file)),
      m_field(std::move(field)),
      m_why(std::move(why)) {}

// "speed" within "units[2].options" becomes "units[2].options.speed". A file already named wins
// over the one given.
ConfigError ConfigError::Within(const std::string& file, const std::string& outerField) const {
    std::string field = outerField;
    if (!m_field.empty()) field = field.empty() ? m_field : field + "." + m_field;
    return ConfigError(m_file.empty() ? file : m_file, field, m_why);
}

}  // namespace ostrel::sim
