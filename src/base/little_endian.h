#pragma once
// Little-endian integers in byte buffers, as the file formats store them.
//
// | call                         | does                                                  |
// |------------------------------|-------------------------------------------------------|
// | ReadU16Le(p), ReadU32Le(p)   | the value of the 2 or 4 bytes at p                    |
// | ReadF64Le(p)                 | the IEEE double of the 8 bytes at p                   |
// | AppendU16Le / AppendU32Le    | appends the value's bytes to a string                 |
// | PutU16Le / PutU32Le          | overwrites the bytes at an offset of a string         |
//
// Callers check that the bytes are there; nothing here checks a length.
#include <cstdint>
#include <cstring>
#include <string>

namespace vornicle::base {

inline uint16_t ReadU16Le(const void* at)
{
    const auto* p = static_cast<const unsigned char*>(at);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t ReadU32Le(const void* at)
{
    const auto* p = static_cast<const unsigned char*>(at);
    return ReadU16Le(p) | (static_cast<uint32_t>(ReadU16Le(p + 2)) << 16);
}

inline double ReadF64Le(const void* at)
{
    const auto* p = static_cast<const unsigned char*>(at);
    const uint64_t bits = ReadU32Le(p) | (static_cast<uint64_t>(ReadU32Le(p + 4)) << 32);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline void AppendU16Le(std::string& out, uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

inline void AppendU32Le(std::string& out, uint32_t v)
{
    AppendU16Le(out, static_cast<uint16_t>(v & 0xFFFF));
    AppendU16Le(out, static_cast<uint16_t>(v >> 16));
}

inline void PutU16Le(std::string& out, size_t at, uint16_t v)
{
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8);
}

inline void PutU32Le(std::string& out, size_t at, uint32_t v)
{
    PutU16Le(out, at, static_cast<uint16_t>(v & 0xFFFF));
    PutU16Le(out, at + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace vornicle::base
