#pragma once
// Header fields of requests and responses.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talora::http {

// The form Go's net/textproto gives header names: the first letter and every
// letter after a dash upper case, the others lower case ("X-Xss-Protection").
// A name holding a byte that is not a token character is returned unchanged.
std::string canonical_header_key(std::string_view name);

// ASCII comparison without regard to letter case.
bool equal_ignore_case(std::string_view a, std::string_view b) noexcept;

// An ordered list of header fields. Names are stored in canonical form and
// looked up without regard to letter case; the order is the order of setting.
class Headers {
public:
    struct Field {
        std::string name;
        std::string value;
    };

    // Replaces every field of that name by one field, at the place of the first.
    void set(std::string_view name, std::string_view value);
    // Appends a field, keeping those of the same name.
    void add(std::string_view name, std::string_view value);
    // Removes every field of that name.
    void del(std::string_view name);
    // The first value of that name, or empty.
    std::string_view get(std::string_view name) const noexcept;
    bool has(std::string_view name) const noexcept;
    // Every value of that name, in order.
    std::vector<std::string_view> values(std::string_view name) const;

    const std::vector<Field>& fields() const noexcept { return fields_; }
    std::vector<Field>::const_iterator begin() const noexcept { return fields_.begin(); }
    std::vector<Field>::const_iterator end() const noexcept { return fields_.end(); }
    std::size_t size() const noexcept { return fields_.size(); }
    bool empty() const noexcept { return fields_.empty(); }
    void clear() noexcept { fields_.clear(); }

private:
    std::vector<Field> fields_;
};

}  // namespace talora::http
