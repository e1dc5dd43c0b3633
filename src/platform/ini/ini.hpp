#pragma once
// INI files: [sections], key = value or key: value, # and ; comment lines,
// blanks around names and values dropped, case-sensitive names, and
// %(name)s references to a key of the same section or of the default one.
// A missing section or key reads as present and empty.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace talora::ini {

class File {
public:
    static Result<File> load(const std::string& path);
    static Result<File> parse(std::string_view text);

    // The value with its references resolved; empty when missing.
    std::string value(std::string_view section, std::string_view key) const;
    // true only for the boolean words "1", "t", "T", "true", "TRUE", "True",
    // "YES", "yes", "Yes", "y", "ON", "on", "On"; anything else is false.
    bool boolean(std::string_view section, std::string_view key) const;
    // Keys of a section in file order, with their resolved values.
    std::vector<std::pair<std::string, std::string>> entries(std::string_view section) const;

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> keys;
    };
    const Section* find(std::string_view name) const;
    const std::string* raw(const Section* s, std::string_view key) const;
    std::string resolve(const Section* s, std::string value) const;

    std::vector<Section> sections_;  // the default section is first, named ""
};

// Boolean words of settings; `ok` is false for any other text.
bool parse_bool(std::string_view text, bool& ok);

}  // namespace talora::ini
