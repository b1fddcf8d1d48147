#include "platform/registry.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace ostrel::platform {
namespace fs = std::filesystem;

static_assert(kMaxRegistryBytes <= kMaxReadBytes, "a store the size limit lets through must read back");

namespace registry_detail {

// A value as read or set. One read from a file keeps the file's text of it (raw, the whole
// "name"=data line or lines), which a rewrite puts back unchanged so that a value nobody changed
// keeps every byte; a value of a type the store does not take (binary, multi-string, 64-bit)
// has only that text.
struct Entry {
    std::string name;
    std::optional<RegValue> value;  // nullopt: a type the store keeps but does not read
    std::string raw;                // empty when set through the store
    bool removed = false;           // deleted: kept in place until the tree is compacted
};

}  // namespace registry_detail

using registry_detail::Entry;

namespace {

const char kRoot[] = "HKEY_LOCAL_MACHINE";
const char kHeader5[] = "Windows Registry Editor Version 5.00";
const char kHeader4[] = "REGEDIT4";

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool HasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// ---- the tree ------------------------------------------------------------------------------
//
// Keys live in one vector, each naming its parent and children by index, so that copying,
// destroying, searching and writing a tree never recurse, however deep it is. Names are found
// through a hash of their lower-case form, so a key with many values or subkeys is read in
// linear time. A deleted value or key stays in place as a tombstone until the tree is compacted.

std::string Folded(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = Lower(c);
    return out;
}

constexpr size_t kNone = static_cast<size_t>(-1);

class Tree {
  public:
    struct Key {
        std::string name;
        size_t parent = kNone;
        bool removed = false;
        std::vector<Entry> values;
        std::unordered_map<std::string, size_t> valueIndex;  // folded name -> index in values
        std::vector<size_t> children;                        // indices in keys, tombstones included
        std::unordered_map<std::string, size_t> childIndex;  // folded name -> index in keys
    };

    Tree() { m_keys.emplace_back(); }

    static constexpr size_t kRootKey = 0;

    const Key& At(size_t k) const { return m_keys[k]; }

    size_t FindChild(size_t k, const std::string& name) const {
        const auto& index = m_keys[k].childIndex;
        auto it = index.find(Folded(name));
        return it == index.end() ? kNone : it->second;
    }

    size_t Find(const std::vector<std::string>& path) const {
        size_t k = kRootKey;
        for (const auto& part : path) {
            k = FindChild(k, part);
            if (k == kNone) return kNone;
        }
        return k;
    }

    size_t Create(const std::vector<std::string>& path) {
        size_t k = kRootKey;
        for (const auto& part : path) {
            size_t child = FindChild(k, part);
            if (child == kNone) {
                child = m_keys.size();
                Key key;
                key.name = part;
                key.parent = k;
                m_keys.push_back(std::move(key));
                m_keys[k].children.push_back(child);
                m_keys[k].childIndex.emplace(Folded(part), child);
            }
            k = child;
        }
        return k;
    }

    // Removes the key and everything below it; false when it is missing or the root.
    bool Remove(const std::vector<std::string>& path) {
        size_t k = Find(path);
        if (k == kNone || k == kRootKey) return false;
        m_keys[m_keys[k].parent].childIndex.erase(Folded(m_keys[k].name));
        std::vector<size_t> stack{k};
        while (!stack.empty()) {
            size_t at = stack.back();
            stack.pop_back();
            m_keys[at].removed = true;
            ++m_dead;
            for (size_t c : m_keys[at].children)
                if (!m_keys[c].removed) stack.push_back(c);
        }
        return true;
    }

    const Entry* FindEntry(size_t k, const std::string& name) const {
        const Key& key = m_keys[k];
        auto it = key.valueIndex.find(Folded(name));
        return it == key.valueIndex.end() ? nullptr : &key.values[it->second];
    }

    const RegValue* FindValue(size_t k, const std::string& name) const {
        const Entry* entry = FindEntry(k, name);
        return entry && entry->value ? &*entry->value : nullptr;
    }

    void Set(size_t k, const std::string& name, std::optional<RegValue> value, std::string raw = {}) {
        Key& key = m_keys[k];
        std::string folded = Folded(name);
        auto it = key.valueIndex.find(folded);
        if (it != key.valueIndex.end()) {
            Entry& v = key.values[it->second];
            // A value from a file is written back as the file had it, name included.
            if (!raw.empty()) v.name = name;
            v.value = std::move(value);
            v.raw = std::move(raw);
            return;
        }
        key.valueIndex.emplace(std::move(folded), key.values.size());
        key.values.push_back(Entry{name, std::move(value), std::move(raw), false});
    }

    bool Unset(size_t k, const std::string& name) {
        Key& key = m_keys[k];
        auto it = key.valueIndex.find(Folded(name));
        if (it == key.valueIndex.end()) return false;
        Entry& v = key.values[it->second];
        v.removed = true;
        v.value.reset();
        v.raw.clear();
        v.raw.shrink_to_fit();
        key.valueIndex.erase(it);
        ++m_deadValues;
        return true;
    }

    // Live values and subkeys of a key, in stored order.
    template <typename F>
    void ForEachValue(size_t k, F f) const {
        for (const Entry& v : m_keys[k].values)
            if (!v.removed) f(v);
    }
    template <typename F>
    void ForEachChild(size_t k, F f) const {
        for (size_t c : m_keys[k].children)
            if (!m_keys[c].removed) f(c);
    }

    bool HasValues(size_t k) const { return !m_keys[k].valueIndex.empty(); }

    // Visits the key at k and every key below it, parents before children, siblings in stored
    // order; visit(key, path) gets each key's path starting with rootPath.
    template <typename F>
    void Walk(size_t k, const std::string& rootPath, F visit) const {
        std::vector<std::pair<size_t, std::string>> stack;
        stack.emplace_back(k, rootPath);
        while (!stack.empty()) {
            auto [at, path] = std::move(stack.back());
            stack.pop_back();
            visit(at, path);
            const auto& children = m_keys[at].children;
            for (size_t i = children.size(); i-- > 0;)
                if (!m_keys[children[i]].removed)
                    stack.emplace_back(children[i], path + "\\" + m_keys[children[i]].name);
        }
    }

    // Drops tombstones once they outnumber what is alive, so that a long-lived tree that keeps
    // changing stays the size of its content.
    void CompactIfWasteful() {
        if (m_dead + m_deadValues < 1024 || m_dead + m_deadValues < m_keys.size()) return;
        Tree fresh;
        std::vector<std::pair<size_t, size_t>> stack{{kRootKey, kRootKey}};  // (old, new)
        while (!stack.empty()) {
            const size_t from = stack.back().first;
            const size_t to = stack.back().second;
            stack.pop_back();
            ForEachValue(from, [&](const Entry& v) {
                fresh.m_keys[to].valueIndex.emplace(Folded(v.name), fresh.m_keys[to].values.size());
                fresh.m_keys[to].values.push_back(v);
            });
            ForEachChild(from, [&](size_t c) {
                size_t n = fresh.m_keys.size();
                Key key;
                key.name = m_keys[c].name;
                key.parent = to;
                fresh.m_keys.push_back(std::move(key));
                fresh.m_keys[to].children.push_back(n);
                fresh.m_keys[to].childIndex.emplace(Folded(m_keys[c].name), n);
                stack.emplace_back(c, n);
            });
        }
        *this = std::move(fresh);
    }

  private:
    std::vector<Key> m_keys;  // m_keys[0] is HKEY_LOCAL_MACHINE
    size_t m_dead = 0;
    size_t m_deadValues = 0;
};

// Splits an API key path; nullopt when a component is not a valid key name. Every bus command
// reads the registry many times: the path is read in place, each part copied once.
std::optional<std::vector<std::string>> SplitKey(const std::string& key) {
    std::string_view rest = key;
    const std::string_view root = kRoot;
    if (rest.size() >= root.size() && SameName(rest.substr(0, root.size()), root) &&
        (rest.size() == root.size() || rest[root.size()] == '\\'))
        rest.remove_prefix(root.size());
    std::vector<std::string> parts;
    parts.reserve(std::min(static_cast<size_t>(std::count(rest.begin(), rest.end(), '\\')) + 1,
                           kMaxRegistryKeyDepth + 1));
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('\\', start);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view part = rest.substr(start, end - start);
        if (HasControl(part)) return std::nullopt;
        if (!part.empty()) parts.emplace_back(part);
        if (parts.size() > kMaxRegistryKeyDepth) return std::nullopt;
        start = end + 1;
    }
    return parts;
}

std::string TooDeep(size_t depth) {
    return "is " + std::to_string(depth) + " levels deep, more than the " +
           std::to_string(kMaxRegistryKeyDepth) + " the store keeps";
}

// Why a write cannot take the key path (SplitKey failed on it).
std::string RefusedKey(const std::string& key) {
    size_t depth = 0;
    size_t start = 0;
    const std::string root = kRoot;
    if (key.size() >= root.size() && SameName(key.substr(0, root.size()), root) &&
        (key.size() == root.size() || key[root.size()] == '\\'))
        start = root.size();
    while (start <= key.size()) {
        size_t end = key.find('\\', start);
        if (end == std::string::npos) end = key.size();
        if (end > start) ++depth;
        start = end + 1;
    }
    if (depth > kMaxRegistryKeyDepth) {
        std::string shown = key.size() > 60 ? key.substr(0, 60) + "..." : key;
        return "registry key \"" + shown + "\" " + TooDeep(depth);
    }
    return "invalid registry key name \"" + key + "\"";
}

// ---- text encodings ------------------------------------------------------------------------

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::vector<uint16_t>& units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t u = units[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step over the
            // second unit keeps it from being read again as unpaired.
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u < 0xE000) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

std::vector<uint16_t> BytesToUnits(const std::string& bytes, size_t from, bool bigEndian) {
    std::vector<uint16_t> units;
    for (size_t i = from; i + 1 < bytes.size(); i += 2) {
        auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<uint16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    return units;
}

// UTF-8 to UTF-16 code units; a byte that is not valid UTF-8 stands for itself (Latin-1).
std::vector<uint16_t> Utf8ToUtf16(const std::string& s) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        // The high bits of the lead byte give the length, 0 meaning that it cannot start a
        // character. For E2 82 AC the length is 3, the mask 0x0F leaves 2, and two shifts of six
        // bits give 0x20AC.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= s.size();
        if (ok && len > 1) {
            cp = c & (0x7F >> len);
            for (size_t k = 1; k < len && ok; ++k) {
                auto cc = static_cast<unsigned char>(s[i + k]);
                ok = (cc & 0xC0) == 0x80;
                cp = (cp << 6) | (cc & 0x3F);
            }
        }
        if (!ok) {
            cp = c;
            len = 1;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<uint16_t>(cp));
        }
        i += len;
    }
    return out;
}

bool IsUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF do not come back the same.
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        // kMin is indexed by length: C0 80 decodes to 0, below the 0x80 that two bytes must reach,
        // and is refused.
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
        i += len;
    }
    return true;
}

// Bytes of a code page as UTF-8, each byte standing for the character of its value (Latin-1).
std::string Latin1ToUtf8(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) AppendUtf8(out, c);
    return out;
}

// The file's bytes as UTF-8 text: a UTF-8 BOM is dropped, UTF-16 (with BOM, or plainly
// little-endian ASCII without) is converted.
std::string DecodeFile(const std::string& bytes) {
    // Reading past the end gives 0x100, which equals no byte, so short files fall through the BOM
    // tests without a size check.
    auto at = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u; };
    if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return bytes.substr(3);
    if (at(0) == 0xFF && at(1) == 0xFE) return Utf16ToUtf8(BytesToUnits(bytes, 2, false));
    if (at(0) == 0xFE && at(1) == 0xFF) return Utf16ToUtf8(BytesToUnits(bytes, 2, true));
    if (bytes.size() >= 2 && at(0) != 0 && at(1) == 0) return Utf16ToUtf8(BytesToUnits(bytes, 0, false));
    return bytes;
}

// ---- parsing -------------------------------------------------------------------------------

class Parser {
  public:
    Parser(const std::string& source, const std::string& bytes) : m_source(source) {
        std::string text = DecodeFile(bytes);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            m_lines.push_back(line);
            start = end + 1;
        }
        m_endsWithLineBreak = text.empty() || text.back() == '\n';
    }

    // A file the store wrote ends with a line break. One that stops inside a line was cut short
    // (a disk that filled up, a copy that did not finish): its last value may parse yet be only
    // a part of what was there, and whatever followed it is gone, so it is reported rather than
    // taken as the store's content and written back without the rest.
    void RefuseCutShort() {
        if (m_endsWithLineBreak || m_lines.empty() || Trim(m_lines.back()).empty()) return;
        m_line = m_lines.size() - 1;
        Fail(
            "the file ends inside this line, without its line break: it looks cut short, and the store "
            "will not rewrite it (mend or restore the file, or end the line if it is whole)");
    }

    // Applies the file's keys, values and deletions to tree.
    void ApplyTo(Tree& tree) {
        size_t i = 0;
        while (i < m_lines.size() && Trim(m_lines[i]).empty()) ++i;
        if (i == m_lines.size()) return;  // an empty file is an empty store
        std::string header = Trim(m_lines[i]);
        if (header == kHeader5) {
            m_unicode = true;
        } else if (header == kHeader4) {
            m_unicode = false;
        } else {
            m_line = i;
            Fail("not a registry file: expected \"" + std::string(kHeader5) + "\" or \"" + kHeader4 + "\"");
        }
        size_t current = kNone;
        bool afterDeletion = false;
        for (m_line = i + 1; m_line < m_lines.size(); ++m_line) {
            std::string line = Trim(m_lines[m_line]);
            if (line.empty() || line[0] == ';') continue;
            if (line[0] == '[') {
                if (line.back() != ']') Fail("key line without closing ']'");
                std::string inner = line.substr(1, line.size() - 2);
                bool remove = !inner.empty() && inner[0] == '-';
                std::vector<std::string> path = KeyPath(remove ? inner.substr(1) : inner);
                if (remove) {
                    tree.Remove(path);
                    current = kNone;
                } else {
                    current = tree.Create(path);
                }
                afterDeletion = remove;
            } else if (line[0] == '"' || line[0] == '@') {
                if (current == kNone)
                    Fail(afterDeletion ? "value below a deleted key" : "value before the first key");
                ValueLine(tree, current, line);
            } else {
                Fail("unrecognised line \"" + Shown(line) + "\"");
            }
        }
    }

  private:
    static std::string Trim(const std::string& s) {
        size_t b = s.find_first_not_of(" \t");
        if (b == std::string::npos) return {};
        size_t e = s.find_last_not_of(" \t");
        return s.substr(b, e - b + 1);
    }

    // A part of the file as a message quotes it: never more than a line's worth.
    static std::string Shown(const std::string& text) {
        constexpr size_t kShown = 60;
        return text.size() <= kShown ? text : text.substr(0, kShown) + "...";
    }

    [[noreturn]] void Fail(const std::string& what) const {
        // m_line counts from zero, messages from one. After a continued value it stands on the
        // last line taken, so the message names that line.
        throw RegistryError(m_source + ":" + std::to_string(m_line + 1) + ": " + what);
    }

    std::vector<std::string> KeyPath(const std::string& text) const {
        std::vector<std::string> parts;
        size_t start = 0;
        while (true) {
            size_t end = text.find('\\', start);
            parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        if (!SameName(parts[0], kRoot))
            Fail("key \"" + Shown(text) + "\" is not below " + kRoot + ", the only root kept");
        parts.erase(parts.begin());
        for (const auto& p : parts)
            if (p.empty()) Fail("empty key name in \"" + Shown(text) + "\"");
        if (parts.size() > kMaxRegistryKeyDepth) Fail("key \"" + Shown(text) + "\" " + TooDeep(parts.size()));
        return parts;
    }

    // A quoted text starting at s[pos] == '"'; pos ends after the closing quote. A text left open
    // at the end of the line continues on the next one (an exported text holding a line feed).
    std::string Quoted(std::string& s, size_t& pos) {
        std::string out;
        ++pos;
        while (true) {
            if (pos >= s.size()) {
                if (m_line + 1 >= m_lines.size()) Fail("text without closing quote");
                // The next line is joined to s as well, so that the caller can go on parsing what
                // follows the closing quote from s and pos.
                s += "\n" + m_lines[++m_line];
                out += '\n';
                ++pos;
                continue;
            }
            char c = s[pos++];
            if (c == '"') return out;
            if (c == '\\') {
                // The size test comes first, so a backslash at the end of a line fails rather than
                // escaping the start of the next line.
                if (pos >= s.size() || (s[pos] != '\\' && s[pos] != '"'))
                    Fail("unknown escape in text (only \\\\ and \\\" are allowed)");
                c = s[pos++];
            }
            out += c;
        }
    }

    static int HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        c = Lower(c);
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }

    // The file's text of the value that started on line first and ended on m_line.
    std::string Raw(size_t first, const std::string& firstLine) const {
        std::string raw = firstLine;
        for (size_t k = first + 1; k <= m_line && k < m_lines.size(); ++k) raw += "\n" + m_lines[k];
        return raw;
    }

    void ValueLine(Tree& tree, size_t key, std::string line) {
        const size_t first = m_line;
        const std::string firstLine = line;
        size_t pos = 0;
        std::string name;
        if (line[0] == '@') {
            pos = 1;
        } else {
            name = Quoted(line, pos);
            if (HasControl(name)) Fail("control character in a value name");
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        if (pos >= line.size() || line[pos] != '=') Fail("expected '=' after the value name");
        std::string data = Trim(line.substr(pos + 1));
        if (data == "-") {
            tree.Unset(key, name);
        } else if (!data.empty() && data[0] == '"') {
            size_t p = 0;
            std::string text = Quoted(data, p);
            if (!Trim(data.substr(p)).empty()) Fail("unexpected text after the closing quote");
            // A carriage return that ends a line inside the quotes is part of the text, but the
            // file's own line breaks may be CR LF, so written back as it stands it would read as
            // a plain line break. Such a text is written as UTF-16 instead; one that is not
            // UTF-8 has no form that keeps it.
            const bool crAtLineEnd = text.find("\r\n") != std::string::npos;
            if (crAtLineEnd && !IsUtf8(text))
                Fail(
                    "a carriage return ends a line inside a text that is not UTF-8: the store cannot keep "
                    "it");
            tree.Set(key, name, text, crAtLineEnd ? std::string() : Raw(first, firstLine));
        } else if (SameName(data.substr(0, 6), "dword:")) {
            std::string digits = data.substr(6);
            if (digits.empty() || digits.size() > 8 ||
                !std::all_of(digits.begin(), digits.end(), [](char c) { return HexDigit(c) >= 0; }))
                Fail("bad number \"" + Shown(data) + "\" (expected dword: and 1 to 8 hex digits)");
            tree.Set(key, name, static_cast<uint32_t>(std::stoul(digits, nullptr, 16)),
                     Raw(first, firstLine));
        } else if (SameName(data.substr(0, 3), "hex")) {
            bool keepText = true;
            std::optional<RegValue> value = HexValue(data, keepText);
            tree.Set(key, name, std::move(value), keepText ? Raw(first, firstLine) : std::string());
        } else {
            Fail("unrecognised value \"" + Shown(data) + "\"");
        }
    }

    // nullopt for a type the store keeps without reading it. keepText is cleared when the file's
    // text of the value would mean something else in the file the store writes (REGEDIT4 texts
    // are bytes of the code page, the store's texts UTF-16).
    std::optional<RegValue> HexValue(std::string data, bool& keepText) {
        size_t colon = data.find(':');
        if (colon == std::string::npos) Fail("hex value without ':'");
        std::string kind = data.substr(3, colon - 3);
        int type = 3;  // plain "hex:" is binary
        if (!kind.empty()) {
            if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')')
                Fail("bad hex value type \"" + Shown(kind) + "\"");
            type = 0;
            for (char c : kind.substr(1, kind.size() - 2)) {
                if (HexDigit(c) < 0) Fail("bad hex value type \"" + Shown(kind) + "\"");
                // The type in brackets is hex: hex(b) gives 11. Checking the limit at each digit
                // stops type from overflowing on a long run of digits.
                type = type * 16 + HexDigit(c);
                if (type > 0xFFFF) Fail("bad hex value type \"" + Shown(kind) + "\"");
            }
        }
        std::string list = data.substr(colon + 1);
        while (!list.empty() && list.back() == '\\') {
            list.pop_back();
            if (m_line + 1 >= m_lines.size()) Fail("hex value continued past the end of the file");
            list += Trim(m_lines[++m_line]);
        }
        std::string bytes;
        size_t p = 0;
        while (true) {
            std::string item;
            size_t comma = list.find(',', p);
            item = Trim(list.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
            // An empty list is valid and gives no bytes, but an empty last item after a byte means
            // a comma at the end: "hex:" passes, "hex:01," fails.
            if (item.empty() && comma == std::string::npos && !bytes.empty()) Fail("hex list ends with ','");
            if (!item.empty() || comma != std::string::npos) {
                if (item.size() != 2 || HexDigit(item[0]) < 0 || HexDigit(item[1]) < 0)
                    Fail("bad byte \"" + Shown(item) + "\" in hex value");
                bytes += static_cast<char>(HexDigit(item[0]) * 16 + HexDigit(item[1]));
            }
            if (comma == std::string::npos) break;
            p = comma + 1;
        }
        auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
        switch (type) {
            case 1:    // REG_SZ
            case 2: {  // REG_EXPAND_SZ, kept unexpanded
                // The terminating NUL is not part of the text; a NUL inside it is.
                std::string text;
                if (m_unicode) {
                    if (bytes.size() % 2) Fail("odd number of bytes in a UTF-16 text");
                    auto units = BytesToUnits(bytes, 0, false);
                    // Drops one NUL and no more: 48 00 69 00 00 00 gives the units 48, 69 and 0,
                    // and the text Hi.
                    if (!units.empty() && units.back() == 0) units.pop_back();
                    text = Utf16ToUtf8(units);
                } else {
                    keepText = false;
                    text = bytes;
                    if (!text.empty() && text.back() == '\0') text.pop_back();
                    // Bytes that are already UTF-8 stay as they are; others are taken as Latin-1,
                    // so E9 becomes C3 A9.
                    if (!IsUtf8(text)) text = Latin1ToUtf8(text);
                }
                return RegValue(text);
            }
            case 4:  // REG_DWORD, little-endian
            case 5:  // REG_DWORD_BIG_ENDIAN
                if (bytes.size() != 4) Fail("a hex(" + std::to_string(type) + ") number needs 4 bytes");
                // 78,56,34,12 as hex(4) and 12,34,56,78 as hex(5) both give 0x12345678.
                return type == 4 ? byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24
                                 : byte(3) | byte(2) << 8 | byte(1) << 16 | byte(0) << 24;
            case 6:  // REG_LINK and
            case 7:  // REG_MULTI_SZ are texts: their bytes mean UTF-16 only below the version 5 header
                if (!m_unicode)
                    Fail(std::string(type == 7 ? "multi-string (hex(7))" : "link (hex(6))") +
                         " values of a REGEDIT4 file are not supported");
                return std::nullopt;
            default:  // binary, 64-bit and the rest: kept as they are written, never read
                return std::nullopt;
        }
    }

    std::string m_source;
    std::vector<std::string> m_lines;
    size_t m_line = 0;
    bool m_unicode = true;
    bool m_endsWithLineBreak = true;
};

// The content of a store file.
Tree Parse(const std::string& source, const std::string& bytes) {
    Tree tree;
    Parser parser(source, bytes);
    parser.RefuseCutShort();
    parser.ApplyTo(tree);
    return tree;
}

// ---- writing -------------------------------------------------------------------------------

std::string QuoteName(const std::string& s) {
    // Escapes just the two characters Quoted accepts after a backslash, so C:\A is written C:\\A
    // and reads back the same.
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool HasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

// A text the file can hold so that it reads back byte for byte: quoted when it has no control
// character (any bytes, UTF-8 or not); as UTF-16 (hex(1)) when it is UTF-8; quoted still when
// it is neither but has no line break (the only control characters a line cannot hold).
bool CanStore(const std::string& text) {
    // The bytes 0A FF fail: there is a control character, FF is not UTF-8, and 0A is a line break.
    // The bytes 01 FF pass and are quoted.
    return !HasControl(text) || IsUtf8(text) || !HasLineBreak(text);
}

std::string ValueText(const RegValue& value, size_t prefixLength) {
    char buf[16];
    if (auto n = std::get_if<uint32_t>(&value)) {
        std::snprintf(buf, sizeof buf, "dword:%08x", *n);
        return buf;
    }
    const auto& text = std::get<std::string>(value);
    if (!HasControl(text) || !IsUtf8(text)) return QuoteName(text);
    std::vector<uint16_t> units = Utf8ToUtf16(text);
    // The text a, line feed, b becomes 61,00,0a,00,62,00,00,00: low byte first, with the closing
    // NUL that HexValue takes off.
    units.push_back(0);
    std::string out = "hex(1):";
    // column counts the name and '=' that go in front. With "Note"= it starts at 14 and passes 76
    // after 21 bytes; a continuation line starts at 2 and takes 25.
    size_t column = prefixLength + out.size();
    for (size_t i = 0; i < units.size() * 2; ++i) {
        unsigned b = (i % 2) ? units[i / 2] >> 8 : units[i / 2] & 0xFF;
        // The last byte has neither comma nor line break after it, since HexValue refuses a list
        // that ends with a comma.
        bool last = i + 1 == units.size() * 2;
        std::snprintf(buf, sizeof buf, last ? "%02x" : "%02x,", b);
        out += buf;
        column += 3;
        if (!last && column > 76) {
            out += "\\\n  ";
            column = 2;
        }
    }
    return out;
}

std::string SizeText(size_t bytes) {
    return std::to_string(bytes) + " bytes";
}

// The key at k and everything below it as a file. Throws RegistryError, before the whole text
// is built, when it would be longer than limit: a file that could not be read back.
std::string Serialize(const Tree& tree, size_t k, const std::string& path, bool isRoot, size_t limit) {
    std::string out = std::string(kHeader5) + "\n\n";
    tree.Walk(k, path, [&](size_t at, const std::string& keyPath) {
        if (at != k || !isRoot || tree.HasValues(at)) {
            out += "[" + keyPath + "]\n";
            tree.ForEachValue(at, [&](const Entry& entry) {
                if (!entry.raw.empty()) {
                    out += entry.raw + "\n";
                    return;
                }
                if (!entry.value) return;  // cannot happen: a kept value always has its text
                std::string lhs = entry.name.empty() ? "@" : QuoteName(entry.name);
                out += lhs + "=" + ValueText(*entry.value, lhs.size() + 1) + "\n";
            });
            out += "\n";
        }
        if (out.size() > limit)
            throw RegistryError("the registry would be more than " + SizeText(limit) +
                                ", more than it can read back; nothing was written");
    });
    return out;
}

std::string PathText(const std::vector<std::string>& parts) {
    std::string path = kRoot;
    for (const auto& p : parts) path += "\\" + p;
    return path;
}

// A file written recently may change again within its timestamp's granularity without the stamp
// showing it, so its content is only trusted from the stamp once it is this old.
constexpr long long kSettledNs = 2'000'000'000LL;

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// How long a watch on the store's folder alone vouches for the content: after that one read
// looks at the file itself (a folder above swapped, a network file system).
constexpr long long kWatchTrustNs = 1'000'000'000LL;

}  // namespace

struct RegistryStore::Cache {
    std::mutex mutex;
    bool valid = false;
    bool trusted = false;  // the stamp alone tells whether the file changed
    std::optional<FileStamp> stamp;
    std::string bytes;
    std::shared_ptr<const Tree> tree;
    // The folder watch's word for the file when the content above was read, and when that was.
    bool watched = false;
    unsigned long long generation = 0;
    long long checkedNs = 0;
};

namespace {

// The current content of the store file, parsed, re-read only when it changed. While the
// folder's watch has seen no change of the file, a read touches nothing on the disk.
std::shared_ptr<const Tree> Load(const fs::path& file, RegistryStore::Cache& cache) {
    long long now = NowNs();
    const std::optional<unsigned long long> generation = ChangeGeneration(file);
    bool watchSawChange = false;  // then the stamp's word is not enough: the content is compared
    {
        std::lock_guard lock(cache.mutex);
        const bool watched = generation && cache.valid && cache.watched;
        if (watched && cache.generation == *generation && now - cache.checkedNs < kWatchTrustNs)
            return cache.tree;
        watchSawChange = watched && cache.generation != *generation;
    }
    std::optional<FileStamp> stamp;
    try {
        stamp = StampOf(file);
    } catch (const std::system_error& e) {
        throw RegistryError(std::string("cannot read the registry file: ") + e.what());
    }
    {
        std::lock_guard lock(cache.mutex);
        if (!watchSawChange && cache.valid && cache.trusted && cache.stamp == stamp) {
            cache.watched = generation.has_value();
            cache.generation = generation.value_or(0);
            cache.checkedNs = now;
            return cache.tree;
        }
    }
    std::optional<FileContent> content;
    try {
        content = ReadWholeFile(file);
    } catch (const std::system_error& e) {
        throw RegistryError(std::string("cannot read the registry file: ") + e.what());
    }
    std::shared_ptr<const Tree> tree;
    {
        std::lock_guard lock(cache.mutex);
        bool same = cache.valid && (content ? cache.stamp && cache.bytes == content->bytes : !cache.stamp);
        if (same) tree = cache.tree;
    }
    if (!tree) tree = std::make_shared<const Tree>(content ? Parse(file.string(), content->bytes) : Tree{});
    std::lock_guard lock(cache.mutex);
    cache.valid = true;
    cache.stamp = content ? std::optional<FileStamp>(content->stamp) : std::nullopt;
    cache.trusted = !content || content->stamp.kept || now - content->stamp.mtimeNs > kSettledNs;
    cache.bytes = content ? content->bytes : std::string();
    cache.tree = tree;
    // The generation was taken before the file was read: a change since then has moved it on.
    cache.watched = generation.has_value();
    cache.generation = generation.value_or(0);
    cache.checkedNs = now;
    return tree;
}

struct WriteFailures {
    std::mutex mutex;
    unsigned long count = 0;
    std::string last;
};

WriteFailures& Failures() {
    static WriteFailures failures;
    return failures;
}

[[noreturn]] void WriteFailed(const std::string& what) {
    WriteFailures& f = Failures();
    {
        std::lock_guard lock(f.mutex);
        ++f.count;
        f.last = what;
    }
    throw RegistryError(what);
}

// Applies change to the current content under the file lock and replaces the file when change
// answers true. Returns what change answered.
template <typename Change>
bool Modify(const fs::path& file, RegistryStore::Cache& cache, Change change) {
    try {
        FileLock lock(file);
        Tree tree = *Load(file, cache);
        if (!change(tree)) return false;
        std::string bytes = Serialize(tree, Tree::kRootKey, kRoot, true, kMaxRegistryBytes);
        tree.CompactIfWasteful();
        FileStamp stamp = ReplaceFile(file, bytes);
        std::lock_guard guard(cache.mutex);
        cache.valid = true;
        cache.trusted = stamp.kept;
        cache.watched = false;  // the next read takes the watch's word afresh
        cache.stamp = stamp;
        cache.bytes = std::move(bytes);
        cache.tree = std::make_shared<const Tree>(std::move(tree));
        return true;
    } catch (const std::system_error& e) {  // also std::filesystem::filesystem_error
        WriteFailed(std::string("cannot write the registry file: ") + e.what());
    } catch (const RegistryError& e) {
        WriteFailed(e.what());
    }
}

}  // namespace

std::string RewriteRegistryText(const std::string& bytes, const std::string& source) {
    Tree tree = Parse(source, bytes);
    try {
        return Serialize(tree, Tree::kRootKey, kRoot, true, kMaxRegistryBytes);
    } catch (const RegistryError& e) {
        throw RegistryError(source + ": " + e.what());
    }
}

namespace {
void ListKeys(std::string& out, const Tree& tree) {
    tree.Walk(Tree::kRootKey, kRoot, [&](size_t at, const std::string& path) {
        out += "[" + path + "]\n";
        tree.ForEachValue(at, [&](const Entry& entry) {
            out += QuoteName(entry.name) + " ";
            if (!entry.value) {
                out += "kept\n";
            } else if (auto n = std::get_if<uint32_t>(&*entry.value)) {
                out += "number " + std::to_string(*n) + "\n";
            } else {
                out += "text";
                char buf[4];
                for (unsigned char c : std::get<std::string>(*entry.value)) {
                    std::snprintf(buf, sizeof buf, " %02x", c);
                    out += buf;
                }
                out += "\n";
            }
        });
    });
}
}  // namespace

std::string ListRegistryText(const std::string& bytes, const std::string& source) {
    std::string out;
    ListKeys(out, Parse(source, bytes));
    return out;
}

RegistryStore::RegistryStore(fs::path file) : m_file(std::move(file)), m_cache(std::make_shared<Cache>()) {}

RegistryStore& RegistryStore::Machine() {
    // One store per registry file ever used, so references stay valid when OSTREL_HOME changes.
    static std::mutex mutex;
    static std::map<fs::path, std::unique_ptr<RegistryStore>> stores;
    // The file follows the variables that name the home; while they read as before (and name it
    // absolutely), the home is the one made last time, and a read (the bus makes one per command)
    // looks nothing up on the disk to find its store.
    static std::optional<std::string> lastHome, lastUser;
    static RegistryStore* last = nullptr;
    const char* home = std::getenv("OSTREL_HOME");
    const char* user = std::getenv("HOME");
    const bool absolute = home ? home[0] == '/' : user && user[0] == '/';
    auto same = [](const std::optional<std::string>& was, const char* now) {
        return now ? was && *was == now : !was;
    };
    {
        std::lock_guard lock(mutex);
        if (last && absolute && same(lastHome, home) && same(lastUser, user)) return *last;
    }
    fs::path file = Paths::RegistryFile();
    std::lock_guard lock(mutex);
    auto& store = stores[file];
    if (!store) store = std::make_unique<RegistryStore>(file);
    // A relative home is looked up afresh each time (the working folder may change).
    last = absolute ? store.get() : nullptr;
    lastHome = home ? std::optional<std::string>(home) : std::nullopt;
    lastUser = user ? std::optional<std::string>(user) : std::nullopt;
    return *store;
}

bool RegistryStore::KeyExists(const std::string& key) const {
    auto path = SplitKey(key);
    return path && Load(m_file, *m_cache)->Find(*path) != kNone;
}

bool RegistryStore::CreateKey(const std::string& key) {
    auto path = SplitKey(key);
    if (!path) return false;
    if (KeyExists(key)) return true;
    Modify(m_file, *m_cache, [&](Tree& tree) {
        if (tree.Find(*path) != kNone) return false;
        tree.Create(*path);
        return true;
    });
    return true;
}

std::optional<RegValue> RegistryStore::QueryValue(const std::string& key, const std::string& name) const {
    auto path = SplitKey(key);
    if (!path) return std::nullopt;
    auto tree = Load(m_file, *m_cache);
    size_t node = tree->Find(*path);
    const RegValue* value = node != kNone ? tree->FindValue(node, name) : nullptr;
    if (!value) return std::nullopt;
    return *value;
}

std::optional<uint32_t> RegistryStore::QueryNumber(const std::string& key, const std::string& name) const {
    auto value = QueryValue(key, name);
    if (!value || !std::holds_alternative<uint32_t>(*value)) return std::nullopt;
    return std::get<uint32_t>(*value);
}

std::optional<std::string> RegistryStore::QueryText(const std::string& key, const std::string& name) const {
    auto value = QueryValue(key, name);
    if (!value || !std::holds_alternative<std::string>(*value)) return std::nullopt;
    return std::get<std::string>(*value);
}

unsigned long RegistryStore::FailedWrites() {
    std::lock_guard lock(Failures().mutex);
    return Failures().count;
}

std::string RegistryStore::LastWriteError() {
    std::lock_guard lock(Failures().mutex);
    return Failures().last;
}

void RegistryStore::Verify() const {
    // The tree is dropped; the use of the call is that Load throws when the file cannot be read or
    // parsed.
    Load(m_file, *m_cache);
}

void RegistryStore::SetValue(const std::string& key, const std::string& name, const RegValue& value) {
    auto path = SplitKey(key);
    if (!path) throw RegistryError(RefusedKey(key));
    if (HasControl(name)) throw RegistryError("invalid registry value name \"" + name + "\"");
    if (auto text = std::get_if<std::string>(&value); text && !CanStore(*text))
        throw RegistryError("cannot store the text of \"" + name + "\" under " + key +
                            ": it holds a line break and bytes that are not UTF-8");
    Modify(m_file, *m_cache, [&](Tree& tree) {
        size_t node = tree.Create(*path);
        const RegValue* old = tree.FindValue(node, name);
        if (old && *old == value) return false;
        tree.Set(node, name, value);
        return true;
    });
}

bool RegistryStore::DeleteValue(const std::string& key, const std::string& name) {
    auto path = SplitKey(key);
    if (!path) return false;
    {
        auto tree = Load(m_file, *m_cache);
        size_t node = tree->Find(*path);
        if (node == kNone || !tree->FindEntry(node, name)) return false;
    }
    return Modify(m_file, *m_cache, [&](Tree& tree) {
        size_t node = tree.Find(*path);
        return node != kNone && tree.Unset(node, name);
    });
}

void RegistryStore::Apply(const std::vector<RegistryChange>& changes) {
    std::vector<std::vector<std::string>> paths;
    for (const RegistryChange& c : changes) {
        auto path = SplitKey(c.key);
        if (!path) throw RegistryError(RefusedKey(c.key));
        if (HasControl(c.name)) throw RegistryError("invalid registry value name \"" + c.name + "\"");
        if (c.value)
            if (auto text = std::get_if<std::string>(&*c.value); text && !CanStore(*text))
                throw RegistryError("cannot store the text of \"" + c.name + "\" under " + c.key +
                                    ": it holds a line break and bytes that are not UTF-8");
        paths.push_back(std::move(*path));
    }
    Modify(m_file, *m_cache, [&](Tree& tree) {
        bool changed = false;
        for (size_t i = 0; i < changes.size(); ++i) {
            const RegistryChange& c = changes[i];
            if (!c.value) {
                size_t node = tree.Find(paths[i]);
                changed = (node != kNone && tree.Unset(node, c.name)) || changed;
                continue;
            }
            size_t node = tree.Create(paths[i]);
            const RegValue* old = tree.FindValue(node, c.name);
            if (old && *old == *c.value) continue;
            tree.Set(node, c.name, *c.value);
            changed = true;
        }
        return changed;
    });
}

std::vector<std::string> RegistryStore::EnumSubKeys(const std::string& key) const {
    std::vector<std::string> names;
    auto path = SplitKey(key);
    if (!path) return names;
    auto tree = Load(m_file, *m_cache);
    if (size_t node = tree->Find(*path); node != kNone)
        tree->ForEachChild(node, [&](size_t c) { names.push_back(tree->At(c).name); });
    return names;
}

std::vector<std::string> RegistryStore::EnumValues(const std::string& key) const {
    std::vector<std::string> names;
    auto path = SplitKey(key);
    if (!path) return names;
    auto tree = Load(m_file, *m_cache);
    if (size_t node = tree->Find(*path); node != kNone)
        tree->ForEachValue(node, [&](const Entry& v) { names.push_back(v.name); });
    return names;
}

bool RegistryStore::DeleteKey(const std::string& key) {
    auto path = SplitKey(key);
    if (!path || path->empty() || !KeyExists(key)) return false;
    return Modify(m_file, *m_cache, [&](Tree& tree) { return tree.Remove(*path); });
}

void RegistryStore::Import(const fs::path& regFile) {
    std::optional<FileContent> content;
    try {
        content = ReadWholeFile(regFile);
    } catch (const std::system_error& e) {
        throw RegistryError(std::string("cannot read ") + e.what());
    }
    if (!content) throw RegistryError("cannot import " + regFile.string() + ": no such file");
    // A faulty import throws before anything is written, naming its own file and line; so does
    // one that would leave a store too large to read back.
    Modify(m_file, *m_cache, [&](Tree& tree) {
        Parser(regFile.string(), content->bytes).ApplyTo(tree);
        return true;
    });
}

void RegistryStore::Export(const fs::path& regFile, const std::string& key) const {
    auto path = SplitKey(key);
    if (!path) throw RegistryError(RefusedKey(key));
    auto tree = Load(m_file, *m_cache);
    size_t node = tree->Find(*path);
    if (node == kNone) throw RegistryError("cannot export " + PathText(*path) + ": no such key");
    std::string bytes = Serialize(*tree, node, PathText(*path), path->empty(), kMaxRegistryBytes);
    try {
        ReplaceFile(regFile, bytes);
    } catch (const std::exception& e) {
        throw RegistryError(std::string("cannot export: ") + e.what());
    }
}

}  // namespace ostrel::platform
