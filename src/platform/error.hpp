#pragma once
// Errors are values: operations return Result<T> (or Status when there is
// nothing else to return); library exceptions stop at the wrapper that calls
// the library.
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace talora {

struct Error {
    std::string message;
    const std::string& text() const noexcept { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

// An operation that returns only an error, or none.
using Status = std::optional<Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace talora
