/*
 * Splits a multipart/form-data body into value fields and file parts without copying file bytes.
 * Reader walks the body with one cursor: next_part finds a boundary line, headers reads the part's
 * header block, and content returns the bytes up to the next boundary while leaving the cursor on
 * that boundary line. The three calls must therefore come in that order for each part.
 * parse_multipart drives this loop, names each part from its Content-Disposition, and charges a
 * memory budget and a part count as it goes.
 */
#include "platform/http/multipart.hpp"

#include <optional>

#include "platform/http/media_type.hpp"

namespace talora::http {

namespace {

// Budget terms: value fields share max_memory plus this 10 MiB, every named part costs its name
// plus kEntryOverhead, and each file part also costs kFileHeaderSize plus its header bytes.
constexpr std::int64_t kValueReserve = 10 << 20;
constexpr std::int64_t kEntryOverhead = 200;
constexpr std::int64_t kFileHeaderSize = 100;

const char* const kTooLarge = "multipart: message too large";

// Go's filepath.Base for slash-separated names.
std::string base_name(std::string_view name) {
    // Only '/' separates directories; for example "a/b/c.txt/" gives "c.txt", "///" gives "/" and
    // an empty name gives ".".
    if (name.empty()) return ".";
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    if (name == "/") return "/";
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    return std::string(name);
}

class Reader {
public:
    Reader(std::string_view body, std::string_view boundary)
        : body_(body), dash_boundary_("--" + std::string(boundary)) {}

    // Moves to the start of the next part's headers; false at the closing
    // boundary. Errors for a body that ends early or is not multipart.
    Result<bool> next_part() {
        while (true) {
            // After content(), the cursor sits at the start of the boundary line, so this line is
            // normally the next delimiter.
            const auto line = next_line();
            if (!line) return fail("multipart: NextPart: EOF");
            if (is_delimiter(*line)) {
                ++parts_read_;
                return true;
            }
            if (is_final(*line)) return false;
            if (parts_read_ == 0) continue;  // preamble
            return fail("multipart: unexpected line in Next(): " + std::string(*line));
        }
    }

    Result<Headers> headers() {
        Headers out;
        std::string name, value;
        bool have = false;
        while (true) {
            auto line = next_line();
            if (!line) return fail("multipart: unexpected EOF in part headers");
            std::string_view l = strip_newline(*line);
            if (l.empty()) break;
            // A line starting with space or tab continues the previous header: its trimmed text is
            // joined to the value with one space.
            if (l.front() == ' ' || l.front() == '\t') {
                if (!have) return fail("malformed MIME header initial line: " + std::string(l));
                value += ' ';
                value += trim(l);
                continue;
            }
            if (have) out.add(name, value);
            const auto colon = l.find(':');
            if (colon == std::string_view::npos || colon == 0) {
                return fail("malformed MIME header line: " + std::string(l));
            }
            name = std::string(trim(l.substr(0, colon)));
            value = std::string(trim(l.substr(colon + 1)));
            have = true;
        }
        if (have) out.add(name, value);
        return out;
    }

    // The content up to the next boundary; the boundary line stays unread.
    Result<std::string_view> content() {
        const std::string nl_dash = std::string(nl()) + dash_boundary_;
        std::size_t from = pos_;
        // The content may end right where the boundary starts.
        if (body_.substr(pos_).starts_with(dash_boundary_) && matches_after(pos_ + dash_boundary_.size())) {
            // Returns an empty view at pos_ when the header block is followed directly by the
            // boundary; pos_ stays on the boundary line.
            return body_.substr(pos_, 0);
        }
        while (true) {
            const auto at = body_.find(nl_dash, from);
            if (at == std::string_view::npos) return fail("multipart: unexpected EOF");
            if (matches_after(at + nl_dash.size())) {
                // The line end before the boundary belongs to the delimiter, not to the content,
                // and pos_ moves past it to the start of the boundary line.
                const auto out = body_.substr(pos_, at - pos_);
                pos_ = at + nl().size();
                return out;
            }
            // The boundary text was followed by some other byte, e.g. "--xyzq" for boundary "xyz",
            // so the search resumes one byte later.
            from = at + 1;
        }
    }

private:
    static std::string_view trim(std::string_view v) {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        return v;
    }
    static std::string_view strip_newline(std::string_view l) {
        if (l.ends_with("\r\n")) return l.substr(0, l.size() - 2);
        if (l.ends_with("\n")) return l.substr(0, l.size() - 1);
        return l;
    }

    // A boundary is followed by "--", a blank, a line end or the end of the body.
    bool matches_after(std::size_t at) const {
        if (at >= body_.size()) return true;
        const char c = body_[at];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return true;
        return c == '-' && at + 1 < body_.size() && body_[at + 1] == '-';
    }

    // The next line with its line end; the last line may lack one.
    std::optional<std::string_view> next_line() {
        if (pos_ >= body_.size()) return std::nullopt;
        const auto nl = body_.find('\n', pos_);
        const std::size_t end = nl == std::string_view::npos ? body_.size() : nl + 1;
        const auto line = body_.substr(pos_, end - pos_);
        pos_ = end;
        return line;
    }

    static std::string_view skip_blanks(std::string_view v) {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        return v;
    }

    std::string_view nl() const { return crlf_ ? "\r\n" : "\n"; }

    bool is_delimiter(std::string_view line) {
        if (!line.starts_with(dash_boundary_)) return false;
        const std::string_view rest = skip_blanks(line.substr(dash_boundary_.size()));
        // Lines ending in a bare LF on the first boundary switch the reader to
        // LF mode; it happens in practice.
        if (parts_read_ == 0 && rest == "\n") crlf_ = false;
        // After the blanks, the rest must be exactly the current line end, so "--b \r\n" is a
        // delimiter but "--bx\r\n" is not; once LF mode is set, it stays for the whole body.
        return rest == nl();
    }

    bool is_final(std::string_view line) const {
        if (!line.starts_with(dash_boundary_) || !line.substr(dash_boundary_.size()).starts_with("--")) return false;
        const std::string_view rest = skip_blanks(line.substr(dash_boundary_.size() + 2));
        return rest.empty() || rest == nl();
    }

    std::string_view body_;
    std::string dash_boundary_;
    std::size_t pos_ = 0;
    int parts_read_ = 0;
    bool crlf_ = true;
};

}  // namespace

const FormFile* MultipartForm::file(std::string_view field) const noexcept {
    for (const auto& f : files) {
        if (f.field == field) return &f;
    }
    return nullptr;
}

Result<MultipartForm> parse_multipart(std::string_view body, std::string_view boundary,
                                      std::uint64_t max_memory, bool body_in_memory) {
    if (boundary.empty()) return fail("no multipart boundary param in Content-Type");
    MultipartForm form;
    // max_memory is capped at 2^62 before the 10 MiB reserve is added so the sum cannot overflow
    // int64_t; e.g. max_memory 0 leaves 10485760 bytes.
    std::int64_t budget = static_cast<std::int64_t>(std::min<std::uint64_t>(max_memory, 1ULL << 62)) + kValueReserve;
    int parts_left = kMaxFormParts;
    Reader reader(body, boundary);
    while (true) {
        auto more = reader.next_part();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        // The count runs before the name check, so skipped parts count too; the 1001st part fails.
        if (parts_left-- <= 0) return fail(kTooLarge);
        auto headers = reader.headers();
        if (!headers) return std::unexpected(headers.error());
        auto content = reader.content();
        if (!content) return std::unexpected(content.error());

        std::string name;
        std::string filename;
        if (auto disposition = parse_media_type(headers->get("Content-Disposition"));
            disposition && disposition->type == "form-data") {
            name = disposition->param("name");
            if (auto raw = disposition->param("filename"); !raw.empty()) filename = base_name(raw);
        }
        // A part is read and then skipped when its Content-Disposition is missing or unparsable,
        // has a type other than form-data, or gives an empty name.
        if (name.empty()) continue;
        budget -= static_cast<std::int64_t>(name.size()) + kEntryOverhead;
        if (filename.empty()) {
            // Value fields are copied and charged their length, e.g. name "a" with 10 bytes of
            // content costs 1 + 200 + 10 = 211.
            budget -= static_cast<std::int64_t>(content->size());
            if (budget < 0) return fail(kTooLarge);
            form.values.add(std::move(name), std::string(*content));
            continue;
        }
        // File parts are charged their header bytes and kFileHeaderSize but not their content,
        // which stays a view of the body.
        for (const auto& f : *headers) budget -= static_cast<std::int64_t>(f.name.size() + f.value.size());
        budget -= kFileHeaderSize;
        if (budget < 0) return fail(kTooLarge);
        form.files.push_back(FormFile{std::move(name), std::move(filename), std::move(*headers), *content,
                                      body_in_memory});
    }
    return form;
}

}  // namespace talora::http
