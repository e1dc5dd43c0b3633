/*
 * Checks detect_content_type against a table of raw inputs and the exact Content-Type string each
 * should yield, charset included. Each row gets its own EXPECT, so every mismatching row is
 * reported along with its printed input. The rows cover empty input, control bytes, markup after
 * leading whitespace, byte-order marks, media, font and archive signatures, and the 512-byte
 * window that decides between text and binary.
 */
#include "platform/http/mime_sniff.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talora::http {
namespace {

using namespace std::string_literals;

TEST(DetectContentType, Table) {
    struct Case {
        std::string data;
        std::string type;
    };
    // The s suffix matters on rows with embedded zero bytes: without it the std::string would be
    // cut at the first zero and the row would test a shorter input. Rows split into adjacent
    // literals, such as "\x00" "asm", stop a hex escape from swallowing the letters after it,
    // which would happen in "\x00asm". The suffix then applies to the joined literal.
    const std::vector<Case> cases = {
        {"", "text/plain; charset=utf-8"},
        {"\x01\x02\x03"s, "application/octet-stream"},
        {"\x00\x00\x00\x00"s, "application/octet-stream"},
        {"<HtMl><bOdY>blah blah blah</body></html>", "text/html; charset=utf-8"},
        {"\n <!DOCTYPE html>\n<html>", "text/html; charset=utf-8"},
        {"<!-- comment -->", "text/html; charset=utf-8"},
        {"<p>x", "text/html; charset=utf-8"},
        {"<HTML", "text/plain; charset=utf-8"},     // no tag end
        {"<htmlx>", "text/plain; charset=utf-8"},   // not a tag end
        {"  <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        {"%PDF-1.4\n", "application/pdf"},
        {"%!PS-Adobe-3.0", "application/postscript"},
        {"\xFE\xFF\x00\x41"s, "text/plain; charset=utf-16be"},
        {"\xFF\xFE\x41\x00"s, "text/plain; charset=utf-16le"},
        {"\xEF\xBB\xBFhi"s, "text/plain; charset=utf-8"},
        {"\xFE\xFF\x00"s, "application/octet-stream"},  // a mark needs four bytes to count
        {"\x00\x00\x01\x00"s, "image/x-icon"},
        {"\x00\x00\x02\x00"s, "image/x-icon"},
        {"BM\x00\x00"s, "image/bmp"},
        {"GIF87a", "image/gif"},
        {"GIF89a...", "image/gif"},
        {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
        {"\x89PNG\x0D\x0A\x1A\x0A"s, "image/png"},
        {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
        {".snd\x00\x00"s, "audio/basic"},
        {"FORM\x00\x00\x00\x00" "AIFFCOMM"s, "audio/aiff"},
        {"ID3\x03\x00"s, "audio/mpeg"},
        {"OggS\x00\x02"s, "application/ogg"},
        {"MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
        {"RIFF\x00\x00\x00\x00" "AVI LIST"s, "video/avi"},
        {"RIFF\x00\x00\x00\x00WAVEfmt "s, "audio/wave"},
        {"\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp42isom<\x06t\xbfmdat"s, "video/mp4"},
        {"\x00\x00\x00\x18" "ftypqt  \x00\x00\x00\x00qt  isom"s, "application/octet-stream"},
        {"\x1A\x45\xDF\xA3\x01"s, "video/webm"},
        {std::string(34, '\x07') + "LP", "application/vnd.ms-fontobject"},
        {"\x00\x01\x00\x00"s, "font/ttf"},
        {"OTTO", "font/otf"},
        {"ttcf", "font/collection"},
        {"wOFF", "font/woff"},
        {"wOF2", "font/woff2"},
        {"\x1F\x8B\x08"s, "application/x-gzip"},
        {"PK\x03\x04"s, "application/zip"},
        {"Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
        {"Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
        {"\x00" "asm\x01\x00\x00\x00"s, "application/wasm"},
        {"plain text\twith tabs\r\n", "text/plain; charset=utf-8"},
        {"text with \x1B escape"s, "text/plain; charset=utf-8"},  // ESC is allowed
        {"text with \x0B vertical tab"s, "application/octet-stream"},
        // Only the first 512 bytes count.
        {std::string(512, 'a') + "\x01", "text/plain; charset=utf-8"},
        {std::string(511, 'a') + "\x01", "application/octet-stream"},
    };
    // PrintToString shows the input with its escapes, so the failing row can be told apart from
    // the others.
    for (const auto& tc : cases) {
        EXPECT_EQ(detect_content_type(tc.data), tc.type) << testing::PrintToString(tc.data);
    }
}

}  // namespace
}  // namespace talora::http
