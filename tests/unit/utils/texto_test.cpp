/*
 * Pins the exact text of PesoHumano, the digests of GenerarMD5 and GenerarHash256, and how
 * GCodeEncrypt and UniqueID build the text that they hash with GenerarMD5.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>

#include "utils/cifrado.hpp"
#include "utils/peso_humano.hpp"

using namespace talora::utils;

TEST(PesoHumano, Tabla) {
    const struct {
        int64_t n;
        int p;
        const char* texto;
    } casos[] = {
        {0, 2, "0 B"},
        {-5, 2, "-5 B"},
        {INT64_MIN, 2, "-9223372036854775808 B"},
        {1000, 2, "1000 B"},
        {1000, 0, "1000 B"},
        {1001, 2, "1.00 KB"},
        {1999, 2, "1.99 KB"},  // cut, not rounded
        {1050, 2, "1.05 KB"},
        {1050, 5, "1.050 KB"},  // never more digits than the unit has
        {1000000, 2, "1000.00 KB"},
        {1000001, 2, "1.00 MB"},
        {1500000, 2, "1.50 MB"},
        {1500000, 0, "1 MB"},
        {2040000, 1, "2.0 MB"},
        {1000000000, 2, "1000.00 MB"},
        {3750000000, 2, "3.75 GB"},
        {1000000000000, 2, "1000.00 GB"},
        {1000000000001, 2, "1.00 TB"},
        {INT64_MAX, 2, "9223372.03 TB"},
    };
    // Values up to 1000 stay in bytes, and negative values always do; above 1000 each unit divides
    // by 1000, and TB is the largest, so INT64_MAX gives 9223372.03 TB. n and p are streamed so
    // that a failing case names itself.
    for (const auto& c : casos) EXPECT_EQ(PesoHumano(c.n, c.p), c.texto) << c.n << " " << c.p;
}

TEST(Resumenes, VectoresConocidos) {
    EXPECT_EQ(GenerarMD5(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(GenerarMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(GenerarMD5("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_EQ(GenerarHash256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(GenerarHash256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(GenerarHash256(std::string("a\0b", 3)), GenerarHash256(std::string("a\0b", 3)));
    // The zero byte in the middle is hashed, not taken as the end of the text.
    EXPECT_NE(GenerarHash256(std::string("a\0b", 3)), GenerarHash256("a"));
}

TEST(GCodeEncrypt, SufijoYRotacion) {
    // The rotation moves A-L/a-l forward and M-Z/m-z back, by 13.
    EXPECT_EQ(GCodeEncrypt(""), GenerarMD5(""));
    EXPECT_EQ(GCodeEncrypt("abc"), GenerarMD5("nop"));
    EXPECT_EQ(GCodeEncrypt("Lz"), GenerarMD5("Ym"));
    // m is 109 in ASCII, and minus 13 gives 96, the backquote.
    EXPECT_EQ(GCodeEncrypt("m"), GenerarMD5("`"));
    EXPECT_EQ(GCodeEncrypt("M-1"), GenerarMD5("@-1"));
    // The whole name is rotated, dots kept and extension included, then the part after the last
    // dot is appended unrotated, so a.b.c ends in .c and a trailing dot adds only a dot.
    EXPECT_EQ(GCodeEncrypt("informe.pdf"), GenerarMD5("vasbe`r.cqs") + ".pdf");
    EXPECT_EQ(GCodeEncrypt("a.b.c"), GenerarMD5("n.o.p") + ".c");
    EXPECT_EQ(GCodeEncrypt("fin."), GenerarMD5("sva.") + ".");
    // Bytes outside the ASCII letters, such as those of ñ, pass through unchanged.
    EXPECT_EQ(GCodeEncrypt("ñ.txt"), GenerarMD5("ñ.gkg") + ".txt");
    EXPECT_EQ(GCodeEncrypt("informe.pdf"), GCodeEncrypt("informe.pdf"));
}

TEST(UniqueID, ResumenDeLaHoraUTC) {
    using namespace std::chrono;
    const system_clock::time_point base{seconds(1700000000)};
    const struct {
        system_clock::time_point momento;
        const char* texto;
    } casos[] = {
        {base, "2023-11-14 22:13:20 +0000 UTC"},
        {base + milliseconds(500), "2023-11-14 22:13:20.5 +0000 UTC"},
        {base + nanoseconds(123456789), "2023-11-14 22:13:20.123456789 +0000 UTC"},
        {system_clock::time_point{}, "1970-01-01 00:00:00 +0000 UTC"},
    };
    // The moment is written in UTC with fractional seconds stripped of trailing zeros, and dropped
    // when they are zero, before it is hashed.
    for (const auto& c : casos) EXPECT_EQ(UniqueID(c.momento), GenerarMD5(c.texto)) << c.texto;
    EXPECT_EQ(UniqueID(base + nanoseconds(7)), UniqueID(base + nanoseconds(7)));
    // Called without an argument, only the shape of 32 lowercase hex digits is checked.
    EXPECT_TRUE(std::regex_match(UniqueID(), std::regex("^[0-9a-f]{32}$")));
}
