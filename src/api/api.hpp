#pragma once
// The data API handlers: crud runs of stored definitions and their listing.
#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"

namespace talora::api {

struct API {
    // Runs the definition named by the body (any method). The path variable
    // `id` is the application key. 403 without body for a body that is not
    // one JSON object or has a member of the wrong type; 403 for a failed
    // read; 200 otherwise.
    void Crud(http::ResponseWriter& w, http::Request& r);

    // Every stored definition as a JSON array (`null` when there is none).
    void Listar(http::ResponseWriter& w, http::Request& r);
};

}  // namespace talora::api
