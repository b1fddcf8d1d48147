/*
 * Lets the picture tests judge SVG text without an XML library. The well-formedness check walks
 * through the text once with a stack of open element names and returns the first fault it meets.
 * The look-ups are plain text searches: they cut out the tag around a match, and single attribute
 * values are then read from that tag. They expect double quotes around values and compare them as
 * written, with entities left undecoded.
 */
#pragma once
// Checks for the pictures: a small well-formedness check of XML (elements nested and closed,
// attributes quoted and unique, entities known, nothing outside the root) and attribute look-ups.
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace ostrel::test {

// Empty when text is well-formed XML; otherwise what is wrong and where.
inline std::string XmlFault(const std::string& text) {
    // The fault lambda captures this by reference and reports it, so it has to stay at the start
    // of the piece being checked until that piece has passed.
    size_t i = 0;
    // Names of the elements still open, the innermost at the back.
    std::vector<std::string> open;
    bool rootSeen = false;
    const auto fault = [&](const std::string& why) { return why + " at byte " + std::to_string(i); };
    // Used for text and for attribute values. It returns the reason without a position, which the
    // callers add through fault.
    const auto checkEntities = [&](const std::string& chars) -> std::string {
        for (size_t k = 0; k < chars.size(); ++k) {
            // Only an attribute value can get here with this character, since a run of text is cut
            // at the next '<'.
            if (chars[k] == '<') return "'<' in text";
            if (chars[k] != '&') continue;
            const size_t end = chars.find(';', k);
            if (end == std::string::npos) return "unterminated entity";
            static const std::set<std::string> known = {"amp", "lt", "gt", "quot", "apos"};
            const std::string name = chars.substr(k + 1, end - k - 1);
            // Besides the five predefined names, a reference starting with # passes if at least
            // one character follows, so &#39; is accepted and &#; is not. The characters after the
            // # are not checked.
            if (!known.count(name) && !(name.size() > 1 && name[0] == '#'))
                return "unknown entity &" + name + ";";
        }
        return {};
    };
    if (text.rfind("<?xml", 0) == 0) {
        i = text.find("?>");
        // There is no valid position to report at this point, so the message goes out without one.
        if (i == std::string::npos) return "unterminated declaration";
        i += 2;
    }
    while (i < text.size()) {
        if (text[i] != '<') {
            const size_t next = text.find('<', i);
            const std::string chars =
                text.substr(i, next == std::string::npos ? std::string::npos : next - i);
            // White space may stand before and after the root element. An empty stack covers both
            // places.
            if (open.empty() && chars.find_first_not_of(" \t\r\n") != std::string::npos)
                return fault("text outside the root element");
            if (auto why = checkEntities(chars); !why.empty()) return fault(why);
            // The text ends here without another tag; the checks after the loop decide whether an
            // element was left open.
            if (next == std::string::npos) break;
            i = next;
            continue;
        }
        // A tag ends at the next '>', so attribute values have to write that character as &gt;.
        const size_t close = text.find('>', i);
        if (close == std::string::npos) return fault("unterminated tag");
        std::string tag = text.substr(i + 1, close - i - 1);
        if (tag.rfind("!--", 0) == 0) {
            i = text.find("-->", i) + 3;
            continue;
        }
        if (!tag.empty() && tag[0] == '/') {
            const std::string name = tag.substr(1);
            // The name must equal the innermost open one: in <a><b></a> the fault is reported at
            // </a>, because b is still open.
            if (open.empty() || open.back() != name) return fault("closing </" + name + "> does not match");
            open.pop_back();
            i = close + 1;
            continue;
        }
        const bool selfClosing = !tag.empty() && tag.back() == '/';
        // The slash is removed before the name and attributes are read; otherwise <r/> would give
        // the name "r/".
        if (selfClosing) tag.pop_back();
        size_t k = 0;
        while (k < tag.size() && !std::isspace(static_cast<unsigned char>(tag[k]))) ++k;
        const std::string name = tag.substr(0, k);
        // This also refuses a DOCTYPE, whose name would begin with an exclamation mark.
        if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
            return fault("bad element name \"" + name + "\"");
        std::set<std::string> seen;
        while (true) {
            while (k < tag.size() && std::isspace(static_cast<unsigned char>(tag[k]))) ++k;
            if (k >= tag.size()) break;
            const size_t eq = tag.find('=', k);
            if (eq == std::string::npos) return fault("attribute without value in <" + name + ">");
            const std::string attribute = tag.substr(k, eq - k);
            // The name is everything up to the equals sign, so in <r a b="1"> it comes out as "a
            // b" and the space gives away the attribute without a value.
            if (attribute.empty() || attribute.find_first_of(" \t\"'<&") != std::string::npos)
                return fault("bad attribute name in <" + name + ">");
            if (!seen.insert(attribute).second) return fault("attribute " + attribute + " twice");
            if (eq + 1 >= tag.size() || (tag[eq + 1] != '"' && tag[eq + 1] != '\''))
                return fault("unquoted attribute " + attribute);
            const char quote = tag[eq + 1];
            // The search is for the same quote that opened the value, so the other kind may appear
            // inside it.
            const size_t end = tag.find(quote, eq + 2);
            if (end == std::string::npos) return fault("unterminated attribute " + attribute);
            if (auto why = checkEntities(tag.substr(eq + 2, end - eq - 2)); !why.empty()) return fault(why);
            k = end + 1;
        }
        // An element met while the stack is empty is a root. The test comes before the push, so it
        // covers self-closing roots too.
        if (open.empty()) {
            if (rootSeen) return fault("a second root element");
            rootSeen = true;
        }
        if (!selfClosing) open.push_back(name);
        i = close + 1;
    }
    if (!open.empty()) return "element <" + open.back() + "> is not closed";
    // Reached with an empty text, or with one that holds only white space, a declaration or
    // comments.
    if (!rootSeen) return "no root element";
    return {};
}

// The tags (text from '<' to '>') holding attribute="value".
inline std::vector<std::string> TagsWith(const std::string& svg, const std::string& attribute,
                                         const std::string& value) {
    std::vector<std::string> tags;
    // The closing quote is part of the search text, so looking for 5 does not match a value of 50.
    const std::string needle = attribute + "=\"" + value + "\"";
    for (size_t at = svg.find(needle); at != std::string::npos; at = svg.find(needle, at + 1)) {
        const size_t start = svg.rfind('<', at), end = svg.find('>', at);
        tags.push_back(svg.substr(start, end - start + 1));
    }
    return tags;
}

// Every tag that has attribute, by the attribute's value, in one pass over svg (for checks that
// look up thousands of values in one picture).
inline std::map<std::string, std::vector<std::string>> TagsByAttribute(const std::string& svg,
                                                                       const std::string& attribute) {
    std::map<std::string, std::vector<std::string>> tags;
    // The leading space keeps a short name from matching the end of a longer one: x is not found
    // in data-x.
    const std::string needle = " " + attribute + "=\"";
    for (size_t at = svg.find(needle); at != std::string::npos; at = svg.find(needle, at + 1)) {
        const size_t start = svg.rfind('<', at), end = svg.find('>', at);
        const size_t value = at + needle.size();
        // Tags with the same value are collected under one key, so a caller can tell from the size
        // that a value occurs twice.
        tags[svg.substr(value, svg.find('"', value) - value)].push_back(svg.substr(start, end - start + 1));
    }
    return tags;
}

// The value of attribute in one tag, empty when it has none.
inline std::string Attribute(const std::string& tag, const std::string& attribute) {
    const std::string needle = " " + attribute + "=\"";
    const size_t at = tag.find(needle);
    // A missing attribute and one with an empty value give the same result.
    if (at == std::string::npos) return {};
    const size_t start = at + needle.size();
    return tag.substr(start, tag.find('"', start) - start);
}

}  // namespace ostrel::test
