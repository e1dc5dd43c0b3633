#pragma once
// Pieces the three relational openers share (not part of the public API).
#include <memory>
#include <string>
#include <string_view>

#include "platform/db/sql_open.hpp"

namespace talora::db::detail {

// The refusal of a field holding a NUL byte (C strings would cut it short),
// or none.
Status check_fields(const ConnectionFields& f);

// Pings a freshly built pool: the pool with the ping's error, if any.
OpenResult ping_new_pool(std::shared_ptr<SqlPool> pool);

// A driver message on one line (logs are line based): runs of blanks, tabs
// and line breaks become one blank, and the ends are trimmed.
std::string one_line(std::string_view text);

}  // namespace talora::db::detail
