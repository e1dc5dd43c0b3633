#pragma once
// URL pieces: percent escapes, query strings and path cleaning, with the
// rules of Go's net/url and path packages.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace talora::http {

// Resolves the percent escapes of a URL path ("+" stays "+"); empty when an
// escape is malformed.
std::optional<std::string> unescape_path(std::string_view text);

// Resolves a query component: percent escapes, and "+" as a blank.
std::optional<std::string> unescape_query(std::string_view text);

// Escapes a path the way Go's url.URL writes it: everything but letters,
// digits, "-_.~" and "$&+,/:;=@" becomes %XX.
std::string escape_path(std::string_view path);

// Go's path.Clean: one slash between elements, no "." elements, ".." removes
// the element before it (and never climbs above the root of a rooted path),
// no trailing slash except for "/"; "" becomes ".".
std::string clean_path(std::string_view path);

// Query or form values: name/value pairs in arrival order.
class Values {
public:
    using Entry = std::pair<std::string, std::string>;

    void add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }
    // The first value of that name, or empty.
    std::string_view get(std::string_view name) const noexcept;
    bool has(std::string_view name) const noexcept;
    std::vector<std::string_view> all(std::string_view name) const;
    const std::vector<Entry>& entries() const noexcept { return entries_; }
    bool empty() const noexcept { return entries_.empty(); }
    void clear() noexcept { entries_.clear(); }

private:
    std::vector<Entry> entries_;
};

// Adds the pairs of a query string ("a=1&b=2") as Go's url.ParseQuery does:
// pairs with a malformed escape or a ";" are skipped and reported by the
// first error, the others are kept.
Status parse_query(std::string_view query, Values& into);

}  // namespace talora::http
