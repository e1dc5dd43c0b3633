#pragma once
// Body of the relay routes and of the dynamic connection bridge.
#include <string>
#include <tuple>

#include "platform/json/json.hpp"

namespace talora::conect {

struct WebData {
    std::string Url;   // path below the payroll host, or an absolute address
    std::string Data;  // body to send, as text (usually JSON)

    static constexpr auto json_fields() {
        return std::tuple{json::field("url", &WebData::Url), json::field("data", &WebData::Data)};
    }
};

}  // namespace talora::conect
