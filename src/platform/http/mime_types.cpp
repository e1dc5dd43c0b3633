/*
 * Maps file extensions to content types through one table built on first use. The built-in list
 * goes in first, then the globs2 file from the first of two locations that opens, or, when neither
 * opens, every readable mime.types file in a fixed list. Each entry is stored under its exact
 * extension and its lower-cased form, and lookups try the exact key first.
 */
#include "platform/http/mime_types.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>

namespace talora::http {

namespace {

class Table {
public:
    Table() {
        static constexpr std::pair<std::string_view, std::string_view> kBuiltin[] = {
            {".avif", "image/avif"},
            {".css", "text/css; charset=utf-8"},
            {".gif", "image/gif"},
            {".htm", "text/html; charset=utf-8"},
            {".html", "text/html; charset=utf-8"},
            {".jpeg", "image/jpeg"},
            {".jpg", "image/jpeg"},
            {".js", "text/javascript; charset=utf-8"},
            {".json", "application/json"},
            {".mjs", "text/javascript; charset=utf-8"},
            {".pdf", "application/pdf"},
            {".png", "image/png"},
            {".svg", "image/svg+xml"},
            {".wasm", "application/wasm"},
            {".webp", "image/webp"},
            {".xml", "text/xml; charset=utf-8"},
        };
        for (auto [ext, type] : kBuiltin) put(std::string(ext), std::string(type), true);
        // Entries from the mime.types files are put with keep_existing false, so they replace
        // built-in entries for the same extension and a later file replaces an earlier one.
        if (!load_globs("/usr/local/share/mime/globs2") && !load_globs("/usr/share/mime/globs2")) {
            for (const char* f : {"/etc/mime.types", "/etc/apache2/mime.types", "/etc/apache/mime.types",
                                  "/etc/httpd/conf/mime.types"}) {
                load_mime_types(f);
            }
        }
    }

    std::string_view find(std::string_view ext) const {
        // The exact spelling wins first, e.g. a ".JPG" entry beats the lower-cased ".jpg" one;
        // otherwise the query is lowered and matched against lower_.
        if (auto it = exact_.find(std::string(ext)); it != exact_.end()) return it->second;
        std::string lower(ext);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        if (auto it = lower_.find(lower); it != lower_.end()) return it->second;
        return {};
    }

private:
    void put(const std::string& ext, std::string type, bool keep_existing) {
        // keep_existing consults only exact_, while lower_ always takes the latest put, so two
        // spellings of one extension share the lower-case slot of whichever came last.
        if (keep_existing && exact_.contains(ext)) return;
        if (type.starts_with("text/") && type.find("charset=") == std::string::npos) type += "; charset=utf-8";
        std::string lower = ext;
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        exact_[ext] = type;
        lower_[lower] = std::move(type);
    }

    // "weight:type:*.ext" lines in weight order; the first entry of an extension wins.
    bool load_globs(const char* file) {
        std::ifstream in(file);
        if (!in) return false;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            const auto c1 = line.find(':');
            if (c1 == std::string::npos || c1 == 0) continue;
            const auto c2 = line.find(':', c1 + 1);
            if (c2 == std::string::npos) continue;
            const auto c3 = line.find(':', c2 + 1);
            // Fields are weight, type, glob and optional flags; for "50:text/css:*.css" c1 is 2,
            // c2 is 11, the glob is "*.css", the extension ".css" and the type "text/css", stored
            // with "; charset=utf-8" added.
            const std::string glob = line.substr(c2 + 1, c3 == std::string::npos ? std::string::npos : c3 - c2 - 1);
            if (glob.size() < 3 || glob[0] != '*' || glob[1] != '.') continue;
            const std::string ext = glob.substr(1);
            // Globs with wildcards or character classes after the leading "*" are skipped, leaving
            // plain extensions only.
            if (ext.find_first_of("?*[") != std::string::npos) continue;
            put(ext, line.substr(c1 + 1, c2 - c1 - 1), true);
        }
        // True once the file opened, even if no line was usable, which keeps the mime.types
        // fallback from running.
        return true;
    }

    // "type ext1 ext2" lines; later files and lines override earlier ones.
    void load_mime_types(const char* file) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
            std::istringstream fields(line);
            std::string type, ext;
            if (!(fields >> type)) continue;
            while (fields >> ext) put("." + ext, type, false);
        }
    }

    std::unordered_map<std::string, std::string> exact_;
    std::unordered_map<std::string, std::string> lower_;
};

}  // namespace

std::string_view type_by_extension(std::string_view ext) {
    static const Table table;
    return table.find(ext);
}

}  // namespace talora::http
