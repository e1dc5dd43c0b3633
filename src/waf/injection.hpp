#pragma once
// Injection detector: tests a text against a fixed rule list and names the
// first rule whose regular expression matches anywhere in it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace talora::waf {

struct InjectionPattern {
    std::string Code;
    std::string Expression;
    // Database family or "url" the rule was written for; not used in matching.
    std::string Target;
};

// A rule list with its expressions compiled once. An expression that does
// not compile stays in the list and matches nothing. Read-only after
// construction, so any number of threads may test at once.
class PatternList {
public:
    explicit PatternList(std::vector<InjectionPattern> rules);
    ~PatternList();
    PatternList(const PatternList&) = delete;
    PatternList& operator=(const PatternList&) = delete;

    const std::vector<InjectionPattern>& rules() const { return rules_; }

    // Index of the first rule, in list order, that matches somewhere in text.
    std::optional<std::size_t> first_match(std::string_view text) const;

private:
    struct Compiled;
    std::vector<InjectionPattern> rules_;
    std::unique_ptr<Compiled> compiled_;
};

// The SQL-injection rules screening client values.
const PatternList& SQLiPatterns();
// The file-inclusion and command rules screening request URIs.
const PatternList& LFIPatterns();

struct Detect {
    // The error "Inyeccion detectada bajo patron <Code>" of the first
    // matching rule; none when no rule matches. Case-sensitive, on the text
    // exactly as given.
    Status Injection(std::string_view text, const PatternList& patterns) const;
};

}  // namespace talora::waf
