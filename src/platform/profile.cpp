#include "platform/profile.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "platform/atomic_file.h"

namespace ostrel::platform {
namespace fs = std::filesystem;

namespace {

// Folds ASCII letters and nothing else, whatever the locale; bytes of other characters must match
// exactly.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool HasControl(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// The lines of a profile file, kept byte for byte, with what each one is.
class Profile {
  public:
    enum class Kind { Other, Section, Key };
    // raw is what gets written; name and value are derived from it by Classify, so a line is
    // changed by classifying new text, not by setting value.
    struct Line {
        std::string raw;  // without the line feed (a carriage return stays)
        Kind kind = Kind::Other;
        std::string name;   // section or key name
        std::string value;  // key value, trimmed and unquoted
    };

    explicit Profile(const std::string& bytes) {
        size_t start = 0;
        while (start < bytes.size()) {
            size_t end = bytes.find('\n', start);
            if (end == std::string::npos) end = bytes.size();
            std::string raw = bytes.substr(start, end - start);
            if (!raw.empty() && raw.back() == '\r') m_eol = "\r\n";
            m_lines.push_back(Classify(raw, m_lines.empty()));
            start = end + 1;
        }
    }

    static std::optional<Profile> Read(const fs::path& file) {
        try {
            auto content = ReadWholeFile(file);
            // A missing file reads as an empty profile, an unreadable one as nullopt.
            return Profile(content ? content->bytes : std::string());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    std::string Text() const {
        std::string out;
        for (const auto& l : m_lines) out += l.raw + "\n";
        return out;
    }

    // [first, end) of the lines of the first section of that name (after its header); nullopt
    // when missing.
    std::optional<std::pair<size_t, size_t>> Find(const std::string& section, size_t from = 0) const {
        for (size_t i = from; i < m_lines.size(); ++i) {
            if (m_lines[i].kind == Kind::Section && SameName(m_lines[i].name, section)) {
                size_t end = i + 1;
                while (end < m_lines.size() && m_lines[end].kind != Kind::Section) ++end;
                // For a header at index 3 with the next section at 7 this is 4 and 7; a section
                // without lines gives first equal to end.
                return std::make_pair(i + 1, end);
            }
        }
        return std::nullopt;
    }

    const Line* FindKey(const std::string& section, const std::string& key) const {
        auto range = Find(section);
        if (!range) return nullptr;
        for (size_t i = range->first; i < range->second; ++i)
            if (m_lines[i].kind == Kind::Key && SameName(m_lines[i].name, key)) return &m_lines[i];
        return nullptr;
    }

    void Set(const std::string& section, const std::string& key, const std::string& value) {
        auto range = Find(section);
        if (!range) {
            Append("[" + section + "]");
            Append(key + "=" + value);
            return;
        }
        size_t last = range->first;  // insertion point: after the section's last non-blank line
        for (size_t i = range->first; i < range->second; ++i) {
            Line& l = m_lines[i];
            if (l.kind == Kind::Key && SameName(l.name, key)) {
                // The key keeps its old spelling and its line end; blanks around the name and
                // quotes around the old value go, since the line is built anew.
                l = Classify(l.name + "=" + value + CarriageReturn(l.raw), false);
                return;
            }
            // Skipping trailing blank lines keeps the gap before the next header: with keys at 4
            // and 5 and a blank line at 6, the new key goes in at 6 and the blank moves to 7.
            if (!Trim(StripCr(l.raw)).empty()) last = i + 1;
        }
        Insert(last, key + "=" + value);
    }

    // Removes every key of that name in every section of that name.
    void RemoveKey(const std::string& section, const std::string& key) {
        // inSection carries over from line to line, so lines must be tested in file order; it is
        // captured by reference so that copies of the predicate share it.
        bool inSection = false;
        std::erase_if(m_lines, [&](const Line& l) {
            if (l.kind == Kind::Section) inSection = SameName(l.name, section);
            return inSection && l.kind == Kind::Key && SameName(l.name, key);
        });
    }

    // Removes every section of that name; answers where the first one was (nullopt if none).
    std::optional<size_t> RemoveSection(const std::string& section) {
        std::optional<size_t> first;
        while (auto range = Find(section)) {
            // first - 1 is the header itself. Later duplicates stand after this position, so
            // erasing them leaves the index valid for ReplaceSection.
            if (!first) first = range->first - 1;
            m_lines.erase(m_lines.begin() + static_cast<long>(range->first - 1),
                          m_lines.begin() + static_cast<long>(range->second));
        }
        return first;
    }

    void ReplaceSection(const std::string& section,
                        const std::vector<std::pair<std::string, std::string>>& entries) {
        // Comments and blank lines of the old section are dropped with it. With the old header at
        // 3, the new one goes in at 3 and the entries from 4 on; a missing section is added at the
        // end.
        std::optional<size_t> at = RemoveSection(section);
        size_t pos = at ? *at : m_lines.size();
        Insert(pos++, "[" + section + "]");
        for (const auto& [k, v] : entries) Insert(pos++, k + "=" + v);
    }

    std::vector<std::string> SectionNames() const {
        std::vector<std::string> names;
        for (const auto& l : m_lines)
            if (l.kind == Kind::Section) AddOnce(names, l.name);
        return names;
    }

    std::vector<std::string> Keys(const std::string& section) const {
        std::vector<std::string> names;
        if (auto range = Find(section))
            for (size_t i = range->first; i < range->second; ++i)
                if (m_lines[i].kind == Kind::Key) AddOnce(names, m_lines[i].name);
        return names;
    }

  private:
    static std::string StripCr(const std::string& raw) {
        return (!raw.empty() && raw.back() == '\r') ? raw.substr(0, raw.size() - 1) : raw;
    }
    static std::string CarriageReturn(const std::string& raw) {
        return (!raw.empty() && raw.back() == '\r') ? "\r" : "";
    }

    // Text after ']' is ignored, a '[' without ']' makes an Other line, and Name = "a b" becomes
    // the key Name with the value a b. Comment signs are recognised at the start of the line and
    // nowhere else, so they can be part of a value.
    static Line Classify(const std::string& raw, bool first) {
        Line line{raw, Kind::Other, {}, {}};
        std::string t = Trim(StripCr(raw));
        if (first && t.compare(0, 3, "\xEF\xBB\xBF") == 0) t = Trim(t.substr(3));  // UTF-8 BOM
        if (t.empty() || t[0] == ';' || t[0] == '#') return line;
        if (t[0] == '[') {
            size_t close = t.find(']');
            if (close != std::string::npos) {
                line.kind = Kind::Section;
                line.name = Trim(t.substr(1, close - 1));
            }
            return line;
        }
        size_t eq = t.find('=');
        if (eq == std::string::npos) return line;
        line.kind = Kind::Key;
        line.name = Trim(t.substr(0, eq));
        line.value = Trim(t.substr(eq + 1));
        const std::string& v = line.value;
        if (v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\''))
            line.value = v.substr(1, v.size() - 2);
        return line;
    }

    static void AddOnce(std::vector<std::string>& names, const std::string& name) {
        if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, name); }))
            names.push_back(name);
    }

    void Insert(size_t pos, const std::string& text) {
        // Takes m_eol without its line feed, because Text adds that: CR LF leaves one carriage
        // return on the line.
        m_lines.insert(m_lines.begin() + static_cast<long>(pos),
                       Classify(text + m_eol.substr(0, m_eol.size() - 1), false));
    }
    void Append(const std::string& text) { Insert(m_lines.size(), text); }

    std::vector<Line> m_lines;
    std::string m_eol = "\n";  // the file's own line end for lines we add
};

bool ValidSection(const std::string& s) {
    return !Trim(s).empty() && !HasControl(s) && s.find(']') == std::string::npos;
}

bool ValidKey(const std::string& k) {
    std::string t = Trim(k);
    // First characters are tested after trimming because Classify trims before it decides what a
    // line is; a key such as ;a with a blank in front would come back as a comment line.
    return !t.empty() && !HasControl(k) && k.find('=') == std::string::npos && t[0] != '[' && t[0] != ';' &&
           t[0] != '#';
}

bool ValidValue(const std::string& v) {
    // The length 3 is needed for the NUL to be part of the searched set.
    return v.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// Re-reads the file under its lock, applies change and replaces the file atomically.
template <typename Change>
bool Modify(const fs::path& file, Change change) {
    try {
        // The lock must come before the read; otherwise a change made by another writer between
        // the read and the replacement would be lost.
        FileLock lock(file);
        auto content = ReadWholeFile(file);
        Profile profile(content ? content->bytes : std::string());
        change(profile);
        std::string text = profile.Text();
        if (text == (content ? content->bytes : std::string())) return true;  // nothing changed
        ReplaceFile(file, text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, const fs::path& file) {
    auto profile = Profile::Read(file);
    // line points into profile, so profile must outlive it. A key with an empty value gives the
    // empty text, not the default.
    const auto* line = profile ? profile->FindKey(section, key) : nullptr;
    return line ? line->value : defaultValue;
}

std::vector<std::optional<std::string>> GetPrivateProfileStrings(const std::string& section,
                                                                 const std::vector<std::string>& keys,
                                                                 const fs::path& file) {
    std::vector<std::optional<std::string>> values(keys.size());
    auto profile = Profile::Read(file);
    if (!profile) return values;
    for (size_t i = 0; i < keys.size(); ++i)
        if (const auto* line = profile->FindKey(section, keys[i])) values[i] = line->value;
    return values;
}

int GetPrivateProfileInt(const std::string& section, const std::string& key, int defaultValue,
                         const fs::path& file) {
    auto profile = Profile::Read(file);
    const auto* line = profile ? profile->FindKey(section, key) : nullptr;
    if (!line) return defaultValue;
    const std::string& v = line->value;
    size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
    long long n = 0;
    // The cap of 2^32 is above INT_MAX and keeps n * 10 from overflowing however long the number
    // is: 99999999999 stops at 4294967296 and clamps to 2147483647, while -12abc gives -12.
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) n = std::min(n * 10 + (v[i] - '0'), 1LL << 32);
    if (negative) n = -n;
    return static_cast<int>(std::clamp<long long>(n, INT_MIN, INT_MAX));
}

bool WritePrivateProfileString(const std::string& section, const std::string& key, const std::string& value,
                               const fs::path& file) {
    if (!ValidSection(section) || !ValidKey(key) || !ValidValue(value)) return false;
    // Names are trimmed because parsed names are; an untrimmed one would match nothing and add a
    // second section or key.
    return Modify(file, [&](Profile& p) { p.Set(Trim(section), Trim(key), value); });
}

bool WritePrivateProfileSection(const std::string& section,
                                const std::vector<std::pair<std::string, std::string>>& entries,
                                const fs::path& file) {
    if (!ValidSection(section)) return false;
    // The entries are all checked before the file is touched, so one bad entry leaves the old
    // section in place.
    for (const auto& [k, v] : entries)
        if (!ValidKey(k) || !ValidValue(v)) return false;
    return Modify(file, [&](Profile& p) { p.ReplaceSection(Trim(section), entries); });
}

namespace {
// Whether file exists (as this process wrote it, when its writes are kept in memory); nullopt
// when that cannot be told.
std::optional<bool> Exists(const fs::path& file) {
    try {
        return StampOf(file).has_value();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
}  // namespace

bool DeleteProfileKey(const std::string& section, const std::string& key, const fs::path& file) {
    auto exists = Exists(file);
    if (!exists || !*exists) return exists.has_value();  // already gone; creates no file nor lock
    return Modify(file, [&](Profile& p) { p.RemoveKey(section, key); });
}

bool DeleteProfileSection(const std::string& section, const fs::path& file) {
    auto exists = Exists(file);
    if (!exists || !*exists) return exists.has_value();
    return Modify(file, [&](Profile& p) { p.RemoveSection(section); });
}

std::vector<std::string> GetProfileSectionNames(const fs::path& file) {
    auto profile = Profile::Read(file);
    return profile ? profile->SectionNames() : std::vector<std::string>{};
}

std::vector<std::string> GetProfileKeys(const std::string& section, const fs::path& file) {
    auto profile = Profile::Read(file);
    return profile ? profile->Keys(section) : std::vector<std::string>{};
}

bool IsSafeFileName(const std::string& name) {
    // Refuses ".." anywhere in the name, so a..b fails too.
    return !name.empty() && name.find_first_of("/\\") == std::string::npos &&
           name.find("..") == std::string::npos && name != "." && !HasControl(name);
}

}  // namespace ostrel::platform
