// Build tool: writes the tables of the GB18030 encoder (gb18030.cpp) from
// the C library's GB18030 converter (iconv) of the build machine, so that the
// program needs no converter when it runs and writes what the machine's
// converter reads back.
//
//   gb18030_tables_gen OUT.inc
//
// For every code point U+0080..U+FFFF (surrogates left out) the converter
// gives a two-byte code (the GBK code of every character GBK has) or a
// four-byte code. The two-byte codes become a two-level table (256 blocks of
// 256 code points; blocks without a two-byte code share the empty block 0);
// the four-byte codes become the range table of the standard: the BMP's
// four-byte codes are numbered linearly (81 30 81 30 is 0), and each range
// of code points whose numbers run on with them is one entry (first code
// point, its number). Code points past U+FFFF are arithmetic (90 30 81 30
// on), except the few the converter gives a two-byte code: a list of its own.
//
// glibc (2.36 at least) converts none of 24 private-use code points: 24
// two-byte codes that GB18030-2005 gave to private-use code points it gives
// to the characters Unicode encoded later. Each of the 24 is written with the
// four-byte code its partner has in the standard's arithmetic, so that no two
// code points share a code and each keeps its glyph for a GBK reader:
// - 18 that GB18030-2022 swapped the same way (U+E78D..U+E796 with the
//   vertical forms U+FE10..U+FE19, eight of U+E81E..U+E864 with
//   U+9FB4..U+9FBB): the partner's place in the BMP range it belonged to;
// - 6 whose codes (FE51, FE52, FE53, FE6C, FE76, FE91) glibc gives to
//   ideographs beyond the BMP: that ideograph's arithmetic code.
// A converter that does convert them is followed as it is.
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

struct Swap {
    uint32_t privateUse;
    uint32_t partner;
};
constexpr Swap kSwapped[] = {
    {0xE78D, 0xFE10}, {0xE78E, 0xFE12}, {0xE78F, 0xFE11}, {0xE790, 0xFE13}, {0xE791, 0xFE14}, {0xE792, 0xFE15},
    {0xE793, 0xFE16}, {0xE794, 0xFE17}, {0xE795, 0xFE18}, {0xE796, 0xFE19}, {0xE81E, 0x9FB4}, {0xE826, 0x9FB5},
    {0xE82B, 0x9FB6}, {0xE82C, 0x9FB7}, {0xE832, 0x9FB8}, {0xE843, 0x9FB9}, {0xE854, 0x9FBA}, {0xE864, 0x9FBB},
};
struct Moved {
    uint32_t privateUse;
    uint16_t code;  // the two-byte code the converter gives to an ideograph beyond the BMP
};
constexpr Moved kMovedBeyondBmp[] = {{0xE816, 0xFE51}, {0xE817, 0xFE52}, {0xE818, 0xFE53},
                                     {0xE831, 0xFE6C}, {0xE83B, 0xFE76}, {0xE855, 0xFE91}};
constexpr uint32_t kSupplementaryLinear = 189000;

// The converter's bytes for one code point; 0 when it has none.
size_t convert(iconv_t cd, uint32_t cp, unsigned char out[8])
{
    unsigned char in[4] = {static_cast<unsigned char>(cp), static_cast<unsigned char>(cp >> 8),
                           static_cast<unsigned char>(cp >> 16), 0};
    char* inPtr = reinterpret_cast<char*>(in);
    size_t inLeft = 4;
    char* outPtr = reinterpret_cast<char*>(out);
    size_t outLeft = 8;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return 0;
    return 8 - outLeft;
}

uint32_t linearOf(const unsigned char b[4])
{
    return (((b[0] - 0x81u) * 10 + (b[1] - 0x30u)) * 126 + (b[2] - 0x81u)) * 10 + (b[3] - 0x30u);
}

int fail(const char* why, uint32_t cp)
{
    std::fprintf(stderr, "gb18030_tables_gen: %s (U+%04X)\n", why, cp);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: gb18030_tables_gen OUT.inc\n");
        return 2;
    }
    iconv_t cd = iconv_open("GB18030", "UTF-32LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::perror("gb18030_tables_gen: iconv_open GB18030");
        return 1;
    }
    std::vector<uint16_t> twoByte(0x10000, 0);
    std::map<uint32_t, uint32_t> fourByte;  // code point -> linear number
    std::map<uint32_t, uint16_t> supplementaryTwoByte;  // code point past U+FFFF -> two-byte code
    std::vector<uint32_t> missing;
    for (uint32_t cp = 0x10000; cp <= 0x10FFFF; ++cp) {
        unsigned char b[8];
        const size_t n = convert(cd, cp, b);
        if (n == 2)
            supplementaryTwoByte[cp] = static_cast<uint16_t>(b[0] << 8 | b[1]);
        else if (n != 4 || linearOf(b) != kSupplementaryLinear + (cp - 0x10000))
            return fail("the converter gave an unexpected form", cp);
    }
    for (uint32_t cp = 0x80; cp <= 0xFFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        unsigned char b[8];
        const size_t n = convert(cd, cp, b);
        if (n == 2 && b[0] >= 0x81 && b[0] <= 0xFE && b[1] >= 0x40 && b[1] != 0x7F && b[1] != 0xFF)
            twoByte[cp] = static_cast<uint16_t>(b[0] << 8 | b[1]);
        else if (n == 4 && b[0] >= 0x81 && b[0] <= 0x84)
            fourByte[cp] = linearOf(b);
        else if (n == 0)
            missing.push_back(cp);
        else
            return fail("the converter gave an unexpected form", cp);
    }
    iconv_close(cd);

    for (const uint32_t cp : missing) {
        const Swap* swap = nullptr;
        for (const Swap& s : kSwapped)
            swap = s.privateUse == cp ? &s : swap;
        const Moved* moved = nullptr;
        for (const Moved& m : kMovedBeyondBmp)
            moved = m.privateUse == cp ? &m : moved;
        if (moved) {
            uint32_t ideograph = 0;
            for (const auto& [beyond, code] : supplementaryTwoByte)
                ideograph = code == moved->code ? beyond : ideograph;
            if (ideograph == 0)
                return fail("no ideograph took the code of a private-use code point", cp);
            fourByte[cp] = kSupplementaryLinear + (ideograph - 0x10000);
        } else if (swap) {
            // The partner's number runs on from the four-byte code point below it.
            auto below = fourByte.lower_bound(swap->partner);
            if (below == fourByte.begin() || twoByte[swap->partner] == 0)
                return fail("no place for a swapped code point", cp);
            --below;
            fourByte[cp] = below->second + (swap->partner - below->first);
        } else {
            return fail("the converter has no code for this code point", cp);
        }
    }

    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "// Generated by gb18030_tables_gen from the C library's GB18030 converter; do not edit.\n");
    // Two-level table of the two-byte codes.
    std::vector<int> blockOf(256, 0);
    std::vector<int> blocks;  // the high byte of each non-empty block
    for (int high = 0; high < 256; ++high) {
        for (int low = 0; low < 256; ++low) {
            if (twoByte[static_cast<size_t>(high * 256 + low)] != 0) {
                blocks.push_back(high);
                blockOf[static_cast<size_t>(high)] = static_cast<int>(blocks.size());
                break;
            }
        }
    }
    std::fprintf(out, "constexpr uint8_t kTwoByteBlockOf[256] = {");
    for (int high = 0; high < 256; ++high)
        std::fprintf(out, "%s%d", high == 0 ? "\n    " : high % 32 ? "," : ",\n    ", blockOf[static_cast<size_t>(high)]);
    std::fprintf(out, "};\nconstexpr uint16_t kTwoByteBlocks[%zu][256] = {\n    {},\n", blocks.size() + 1);
    for (const int high : blocks) {
        std::fprintf(out, "    {");
        for (int low = 0; low < 256; ++low)
            std::fprintf(out, "%s0x%04X", low == 0 ? "\n     " : low % 16 ? "," : ",\n     ",
                         twoByte[static_cast<size_t>(high * 256 + low)]);
        std::fprintf(out, "},\n");
    }
    std::fprintf(out, "};\n");
    // The four-byte ranges: a new entry wherever the numbers stop running on
    // with the code points.
    std::fprintf(out, "constexpr FourByteRange kFourByteRanges[] = {\n");
    uint32_t lastCp = 0;
    uint32_t lastLinear = 0;
    bool first = true;
    for (const auto& [cp, linear] : fourByte) {
        if (first || linear - lastLinear != cp - lastCp || linear < lastLinear) {
            std::fprintf(out, "    {0x%04X, %u},\n", cp, linear);
        }
        first = false;
        lastCp = cp;
        lastLinear = linear;
    }
    std::fprintf(out, "};\nconstexpr SupplementaryTwoByte kSupplementaryTwoByte[] = {\n");
    for (const auto& [cp, code] : supplementaryTwoByte)
        std::fprintf(out, "    {0x%05X, 0x%04X},\n", cp, code);
    std::fprintf(out, "};\n");
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
