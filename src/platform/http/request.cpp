/*
 * Parses query parameters, the urlencoded form and the multipart form on first demand and caches
 * each result in private members. parse_multipart_form builds on parse_form, form_value and
 * form_file start parsing when needed, and reset clears every cache along with the public fields.
 */
#include "platform/http/request.hpp"

#include "platform/http/media_type.hpp"

namespace talora::http {

namespace {

constexpr std::uint64_t kMaxUrlencodedForm = 10 << 20;

}  // namespace

std::string_view Request::path_var(std::string_view name) const noexcept {
    for (const auto& [k, v] : path_vars) {
        if (k == name) return v;
    }
    return {};
}

const Values& Request::query() {
    if (!query_) {
        query_.emplace();
        (void)parse_query(raw_query, *query_);  // malformed pairs are dropped
    }
    return *query_;
}

std::string_view Request::query_value(std::string_view name) { return query().get(name); }

Status Request::parse_form() {
    // The flag is set before parsing, so a second call returns no error even when the first one
    // failed.
    if (form_parsed_) return std::nullopt;
    form_parsed_ = true;
    Status err;
    if (method == "POST" || method == "PUT" || method == "PATCH") {
        std::string_view content_type = headers.get("Content-Type");
        // A missing Content-Type parses as octet-stream, which is neither an error nor a
        // urlencoded form, so the body adds no values.
        if (content_type.empty()) content_type = "application/octet-stream";
        auto media = parse_media_type(content_type);
        if (!media) {
            err = media.error();
        } else if (media->type == "application/x-www-form-urlencoded") {
            if (body.size() > kMaxUrlencodedForm) {
                err = Error{"http: POST too large"};
            } else {
                err = parse_query(body.view(), form_);
            }
        }
    }
    for (const auto& [k, v] : query().entries()) form_.add(k, v);
    return err;
}

Status Request::parse_multipart_form(std::uint64_t max_memory) {
    Status form_err = parse_form();
    if (multipart_) return std::nullopt;
    auto media = parse_media_type(headers.get("Content-Type"));
    if (!media || media->type != "multipart/form-data") return Error{"request Content-Type isn't multipart/form-data"};
    // An in-memory body over max_memory is moved to the temporary file first, so file parts view
    // the mapped file rather than the memory buffer.
    if (body.in_memory() && body.size() > max_memory) {
        if (auto err = body.spill()) return err;
    }
    auto parsed = parse_multipart(body.view(), media->param("boundary"), max_memory, body.in_memory());
    // multipart_ stays empty on failure, so later calls to this method or to form_file parse
    // again.
    if (!parsed) return parsed.error();
    Values merged = parsed->values;
    for (const auto& [k, v] : form_.entries()) merged.add(k, v);
    form_ = std::move(merged);
    multipart_ = std::move(*parsed);
    return form_err;
}

std::string_view Request::form_value(std::string_view name) {
    // This parses only when no parse_form ran; after an explicit parse_form, a multipart body is
    // never looked at here.
    if (!form_parsed_) (void)parse_multipart_form(kDefaultFormMemory);
    return form_.get(name);
}

const FormFile* Request::form_file(std::string_view field) {
    if (!multipart_) (void)parse_multipart_form(kDefaultFormMemory);
    return multipart_ ? multipart_->file(field) : nullptr;
}

void Request::reset() noexcept {
    method.clear();
    target.clear();
    raw_path.clear();
    path.clear();
    raw_query.clear();
    host.clear();
    version = 11;
    headers.clear();
    body.clear();
    path_vars.clear();
    remote_address.clear();
    tls = false;
    rejected = false;
    user.reset();
    query_.reset();
    form_.clear();
    form_parsed_ = false;
    multipart_.reset();
}

}  // namespace talora::http
