/*
 * Helpers the SQL openers share: a NUL check on connection fields, a first ping and message
 * flattening.
 */
#include "platform/db/driver_common.hpp"

namespace talora::db::detail {

Status check_fields(const ConnectionFields& f) {
    for (const std::string* v : {&f.user, &f.database, &f.password, &f.host, &f.port}) {
        if (v->find('\0') != std::string::npos) return Error{"connection field contains a NUL byte"};
    }
    return std::nullopt;
}

OpenResult ping_new_pool(std::shared_ptr<SqlPool> pool) {
    auto error = pool->ping();
    // The pool comes back even when the ping failed, paired with that error.
    return OpenResult{std::move(pool), std::move(error)};
}

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            blank = true;
            continue;
        }
        // A blank goes in only between two kept characters, so " a \n\tb " gives "a b".
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

}  // namespace talora::db::detail
