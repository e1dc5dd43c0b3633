/*
 * Parses INI text into an ordered list of sections, each an ordered list of key/value pairs, and
 * answers lookups with %(name)s references expanded. `load` reads the whole file and hands the
 * text to `parse`. `parse` always puts an unnamed default section first, and `resolve` uses that
 * section as the fallback for references. `value`, `boolean` and `entries` all go through `find`,
 * `raw` and `resolve`, so they share the same expansion. A missing section gives a null Section
 * pointer, which `raw` treats as "not found".
 */
#include "platform/ini/ini.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace talora::ini {

namespace {

// Strips the same whitespace set from both ends; input that is all blanks gives an empty view.
std::string_view trim(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// "open talora.ini: no such file or directory"
std::string os_error(const std::string& op, const std::string& path, int err) {
    std::string text = std::strerror(err);
    // Lowercases only an ASCII capital in the first position of the system message, which gives
    // the "open talora.ini: no such file or directory" form.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
    return op + " " + path + ": " + text;
}

// Removes one matching pair of double quotes or backticks around a value. Mismatched or lone
// quotes stay, and no escapes inside are processed.
std::string_view unquote(std::string_view v) {
    if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '`' && v.back() == '`')))
        return v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

// Matches are exact and case-sensitive against the two word lists. "Y" and "tRUE", for example,
// are in neither list, so they return false with ok set to false.
bool parse_bool(std::string_view t, bool& ok) {
    ok = true;
    for (const char* w : {"1", "t", "T", "true", "TRUE", "True", "YES", "yes", "Yes", "y", "ON", "on", "On"})
        if (t == w) return true;
    for (const char* w : {"0", "f", "F", "false", "FALSE", "False", "NO", "no", "No", "n", "OFF", "off", "Off"})
        if (t == w) return false;
    ok = false;
    return false;
}

Result<File> File::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Falls back to ENOENT when the stream failed without setting errno.
    if (!in) return fail(os_error("open", path, errno ? errno : ENOENT));
    std::ostringstream ss;
    ss << in.rdbuf();
    // badbit after the buffer copy means the read itself failed, not merely that it reached end of
    // file.
    if (in.bad()) return fail(os_error("read", path, errno));
    return parse(ss.str());
}

Result<File> File::parse(std::string_view text) {
    File f;
    // The default section exists before any line is read, so keys above the first header have a
    // home and resolve can always use front().
    f.sections_.push_back(Section{"", {}});
    // A leading UTF-8 byte order mark is skipped.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Section* current = &f.sections_.front();
    size_t pos = 0;
    // Using `<=` allows one round after the last newline, so a final line without '\n' is still
    // parsed; when the text ends in '\n', that extra round sees an empty line and skips it.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        // Only a trimmed line that starts with '#' or ';' is a comment; such characters later in a
        // value are kept.
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            // Anything after the first ']' on a header line is ignored.
            const auto close = line.find(']');
            if (close == std::string_view::npos) return fail("unclosed section: " + std::string(line));
            const std::string name(trim(line.substr(1, close - 1)));
            Section* found = nullptr;
            for (auto& s : f.sections_)
                if (s.name == name) found = &s;
            // A repeated header reopens the earlier section instead of making a new one. For
            // example, "[a] x=1", then "[b]", then "[a] y=2" leaves section a holding both x and
            // y.
            if (!found) {
                f.sections_.push_back(Section{name, {}});
                // The pointer is taken only after push_back, because growing sections_ may move
                // the existing sections.
                found = &f.sections_.back();
            }
            current = found;
            continue;
        }
        // The first '=' or ':' splits the line, so "a: b=c" splits at the colon and the value is
        // "b=c".
        const auto sep = line.find_first_of("=:");
        if (sep == std::string_view::npos) return fail("key-value delimiter not found: " + std::string(line));
        const std::string key(trim(line.substr(0, sep)));
        const std::string value(unquote(trim(line.substr(sep + 1))));
        // A repeated key in the same section overwrites the earlier value in place, so the key
        // keeps its first position.
        bool replaced = false;
        for (auto& kv : current->keys)
            if (kv.first == key) {
                kv.second = value;
                replaced = true;
            }
        if (!replaced) current->keys.emplace_back(key, value);
    }
    return f;
}

const File::Section* File::find(std::string_view name) const {
    for (const auto& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

const std::string* File::raw(const Section* s, std::string_view key) const {
    if (!s) return nullptr;
    for (const auto& kv : s->keys)
        if (kv.first == key) return &kv.second;
    return nullptr;
}

// Each round replaces the leftmost "%(" ... ")s" with the raw value of that name, taken from this
// section or else the default one. The replaced text is scanned again, so chains resolve: with
// a=%(b)s and b=x, "%(a)s/y" becomes "%(b)s/y", then "x/y". An unknown name or an unclosed
// reference stops all expansion, and any later references stay as written.
std::string File::resolve(const Section* s, std::string v) const {
    // A bounded number of rounds, so references in a cycle cannot loop forever.
    for (int round = 0; round < 99; ++round) {
        const auto open = v.find("%(");
        if (open == std::string::npos) break;
        const auto close = v.find(")s", open + 2);
        if (close == std::string::npos) break;
        const std::string name = v.substr(open + 2, close - open - 2);
        const std::string* ref = raw(s, name);
        if (!ref) ref = raw(&sections_.front(), name);
        if (!ref) break;
        v.replace(open, close + 2 - open, *ref);
    }
    return v;
}

std::string File::value(std::string_view section, std::string_view key) const {
    const Section* s = find(section);
    const std::string* v = raw(s, key);
    // A missing section and a missing key both give an empty string.
    return v ? resolve(s, *v) : std::string();
}

bool File::boolean(std::string_view section, std::string_view key) const {
    bool ok = false;
    // ok is ignored here, so an unrecognised word reads as false.
    return parse_bool(value(section, key), ok);
}

std::vector<std::pair<std::string, std::string>> File::entries(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> out;
    const Section* s = find(section);
    if (!s) return out;
    // Each value is resolved on its own against this section, in file order.
    for (const auto& kv : s->keys) out.emplace_back(kv.first, resolve(s, kv.second));
    return out;
}

}  // namespace talora::ini
