/*
 * Guesses a body's content type from at most its first 512 bytes by running signature checks in a
 * fixed order, where the first hit decides. HTML tags and the XML prolog are looked for after
 * leading whitespace, then document, byte-order-mark, image, audio and video, font and archive
 * signatures on the raw bytes, and finally a plain-text test. Small helpers do the comparisons:
 * exact prefixes, masked prefixes, case-folded HTML tags and the MP4 brand list.
 */
#include "platform/http/mime_sniff.hpp"

#include <cstdint>

namespace talora::http {

namespace {

using namespace std::string_view_literals;

// The five bytes counted as whitespace here are tab, LF, form feed, CR and space; vertical tab
// (0x0B) is not one of them.
bool is_ws(unsigned char b) noexcept { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }

bool is_tag_end(unsigned char b) noexcept { return b == ' ' || b == '>'; }

// An HTML signature: compared without regard to the case of its letters after
// leading blanks, and followed by a blank or ">".
bool html_sig(std::string_view data, std::string_view sig) noexcept {
    // The byte after the signature must exist, so "<HTML" needs at least six bytes and a body of
    // exactly "<html" does not match.
    if (data.size() < sig.size() + 1) return false;
    for (std::size_t i = 0; i < sig.size(); ++i) {
        auto db = static_cast<unsigned char>(data[i]);
        const auto b = static_cast<unsigned char>(sig[i]);
        // Clearing bit 0x20 folds a lower-case data letter to upper case, e.g. 'h' (0x68) becomes
        // 'H' (0x48); it applies only where the signature byte is a letter, so "<!--" and "<"
        // compare exactly.
        if (b >= 'A' && b <= 'Z') db &= 0xDF;
        if (b != db) return false;
    }
    return is_tag_end(static_cast<unsigned char>(data[sig.size()]));
}

// Each data byte is ANDed with its mask byte before the comparison, so a zero mask byte with a
// zero pattern byte accepts any value there; data shorter than the pattern never matches.
bool masked_sig(std::string_view data, std::string_view mask, std::string_view pat) noexcept {
    if (data.size() < pat.size()) return false;
    for (std::size_t i = 0; i < pat.size(); ++i) {
        if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) !=
            static_cast<unsigned char>(pat[i])) {
            return false;
        }
    }
    return true;
}

bool mp4_sig(std::string_view data) noexcept {
    if (data.size() < 12) return false;
    const auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])); };
    const std::uint32_t box = (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
    // The first four bytes, big-endian, give the size of the ftyp box; it must fit in the data and
    // be a multiple of 4, e.g. a box of 24 checks the brands at offsets 8, 16 and 20.
    if (data.size() < box || box % 4 != 0) return false;
    if (data.substr(4, 4) != "ftyp"sv) return false;
    for (std::size_t st = 8; st < box; st += 4) {
        if (st == 12) continue;  // the version of the major brand
        if (data.substr(st, 3) == "mp4"sv) return true;
    }
    return false;
}

// Rejects the control bytes 0x00–0x08, 0x0B, 0x0E–0x1A and 0x1C–0x1F; tab, LF, form feed, CR, 0x1B
// and every byte from 0x20 up pass, so an empty input counts as text.
bool is_text(std::string_view data) noexcept {
    for (unsigned char b : data) {
        if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return false;
    }
    return true;
}

struct Exact {
    std::string_view sig;
    std::string_view type;
};

// Signatures compared byte for byte at the start, in the order of the table.
constexpr Exact kImages[] = {
    {"\x00\x00\x01\x00"sv, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "image/x-icon"},
    {"BM"sv, "image/bmp"},
    {"GIF87a"sv, "image/gif"},
    {"GIF89a"sv, "image/gif"},
};

constexpr Exact kFontsAndArchives[] = {
    {"\x00\x01\x00\x00"sv, "font/ttf"},
    {"OTTO"sv, "font/otf"},
    {"ttcf"sv, "font/collection"},
    {"wOFF"sv, "font/woff"},
    {"wOF2"sv, "font/woff2"},
    {"\x1F\x8B\x08"sv, "application/x-gzip"},
    {"PK\x03\x04"sv, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
    {"\x00\x61\x73\x6D"sv, "application/wasm"},
};

constexpr std::string_view kHtml[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV",   "<FONT", "<TABLE",
    "<A",             "<STYLE", "<TITLE", "<B",     "<BODY",   "<BR", "<P",    "<!--",
};

}  // namespace

std::string_view detect_content_type(std::string_view data) noexcept {
    if (data.size() > kSniffLength) data = data.substr(0, kSniffLength);
    std::size_t first = 0;
    while (first < data.size() && is_ws(static_cast<unsigned char>(data[first]))) ++first;
    const std::string_view trimmed = data.substr(first);

    // Only the HTML and XML checks and the final text test use the trimmed bytes; every other
    // signature must sit at offset 0 of the untrimmed data.
    for (auto sig : kHtml) {
        if (html_sig(trimmed, sig)) return "text/html; charset=utf-8";
    }
    if (masked_sig(trimmed, "\xFF\xFF\xFF\xFF\xFF"sv, "<?xml"sv)) return "text/xml; charset=utf-8";
    if (data.starts_with("%PDF-"sv)) return "application/pdf";
    if (data.starts_with("%!PS-Adobe-"sv)) return "application/postscript";

    // Byte order marks.
    if (masked_sig(data, "\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv)) return "text/plain; charset=utf-16be";
    // These masks need at least four bytes of data, so a body holding nothing but a two-byte mark
    // does not match here.
    if (masked_sig(data, "\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv)) return "text/plain; charset=utf-16le";
    if (masked_sig(data, "\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv)) return "text/plain; charset=utf-8";

    for (const auto& e : kImages) {
        if (data.starts_with(e.sig)) return e.type;
    }
    if (masked_sig(data, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
                   "RIFF\x00\x00\x00\x00WEBPVP"sv)) {
        return "image/webp";
    }
    if (data.starts_with("\x89PNG\x0D\x0A\x1A\x0A"sv)) return "image/png";
    if (data.starts_with("\xFF\xD8\xFF"sv)) return "image/jpeg";

    // Audio and video, in the order the sniffing rules prescribe.
    if (masked_sig(data, "\xFF\xFF\xFF\xFF"sv, ".snd"sv)) return "audio/basic";
    if (masked_sig(data, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "FORM\x00\x00\x00\x00" "AIFF"sv)) {
        return "audio/aiff";
    }
    if (masked_sig(data, "\xFF\xFF\xFF"sv, "ID3"sv)) return "audio/mpeg";
    if (masked_sig(data, "\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv)) return "application/ogg";
    if (masked_sig(data, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv)) return "audio/midi";
    if (masked_sig(data, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00" "AVI "sv)) {
        return "video/avi";
    }
    if (masked_sig(data, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv)) {
        return "audio/wave";
    }
    if (mp4_sig(data)) return "video/mp4";
    if (data.starts_with("\x1A\x45\xDF\xA3"sv)) return "video/webm";

    // Embedded OpenType: 34 bytes of anything, then "LP".
    if (data.size() >= 36 && data.substr(34, 2) == "LP"sv) return "application/vnd.ms-fontobject";
    for (const auto& e : kFontsAndArchives) {
        if (data.starts_with(e.sig)) return e.type;
    }

    // An empty body also reaches this point and therefore answers text/plain.
    if (is_text(trimmed)) return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace talora::http
