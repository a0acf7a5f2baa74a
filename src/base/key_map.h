#pragma once
// Many short keys (a month's employee numbers, a register's names) to 64-bit
// values, without an allocation per key: the keys' bytes lie one after
// another in one arena, and an open-addressing table holds 32 bits of each
// key's hash and its number. The keyed statements of the store and the
// check's summary count and look up keys with it.
//
// | type / routine | contract                                                        |
// |----------------|-----------------------------------------------------------------|
// | KeyHash        | a 64-bit hash of the bytes                                      |
// | KeyArena       | Add(key) gives the key's number (0, 1, ...); Key(n) its bytes;  |
// |                | Full() once another number would not fit 32 bits                |
// | KeyMap::Find   | the value of the key, or null                                   |
// | KeyMap::Insert | the value of the key, added as 0 when missing (added says so)   |
// | KeyMap::Full   | whether another key would not fit                                |
// | RepeatedKeys   | Add(key) for many keys (Append: another's after them), then      |
// |                | Collect(map): every key added twice or more, with its count,    |
// |                | into map; or Mark: which of the keys added are such keys        |
//
// Keys compare byte for byte: a caller that compares without regard to case
// folds its keys first.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornicle::base {

inline uint64_t KeyHash(std::string_view key)
{
    uint64_t h = 0x243f6a8885a308d3ULL ^ key.size();
    size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
        uint64_t chunk;
        std::memcpy(&chunk, key.data() + i, 8);
        h = (h ^ chunk) * 0x9e3779b97f4a7c15ULL;
        h ^= h >> 29;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, key.data() + i, key.size() - i);
    h = (h ^ tail) * 0x9e3779b97f4a7c15ULL;
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ULL;
    h ^= h >> 32;
    h *= 0x9e3779b97f4a7c15ULL;
    return h;
}

// Keys' bytes one after another in one arena, numbered in the order added:
// a million keys take no allocation each.
class KeyArena {
public:
    void Reserve(size_t n) { offsets_.reserve(n); }
    size_t Size() const { return offsets_.size(); }
    // Whether another key fits a 32-bit key number.
    bool Full() const { return offsets_.size() >= UINT32_MAX; }
    // Adds key; returns its number.
    uint32_t Add(std::string_view key)
    {
        offsets_.push_back(arena_.size());
        arena_.append(key);
        return static_cast<uint32_t>(offsets_.size() - 1);
    }
    std::string_view Key(uint32_t number) const
    {
        const size_t begin = offsets_[number];
        const size_t end = number + 1u < offsets_.size() ? offsets_[number + 1u] : arena_.size();
        return {arena_.data() + begin, end - begin};
    }
    // Adds later's keys after these, numbered on from Size() in their order.
    void Append(const KeyArena& later)
    {
        const size_t base = arena_.size();
        offsets_.reserve(offsets_.size() + later.offsets_.size());
        for (const size_t offset : later.offsets_)
            offsets_.push_back(base + offset);
        arena_.append(later.arena_);
    }

private:
    std::vector<size_t> offsets_;   // where each key's bytes begin in arena_
    std::string arena_;
};

// Keys to 64-bit counts or indexes, by open addressing. A slot holds 32
// bits of the key's hash and the key's number; the keys' bytes lie in one
// arena. A month's million keys take no allocation each, and the slots of a
// million keys (16 bytes each) stay few enough for the caches: a new key
// touches one slot, a key's bytes are compared only when the hash bits agree.
class KeyMap {
public:
    // The value of key, or null.
    const int64_t* Find(std::string_view key) const
    {
        if (slots_.empty())
            return nullptr;
        const uint64_t h = Hash(key);
        const auto tag = Tag(h);
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.tag == 0)
                return nullptr;
            if (slot.tag == tag && keys_.Key(slot.key) == key)
                return &slot.value;
        }
    }
    // The value of key, added as 0 when missing.
    int64_t& Insert(std::string_view key, bool& added)
    {
        if ((keys_.Size() + 1) * 4 > slots_.size() * 3)
            Rehash(slots_.empty() ? 1024 : slots_.size() * 2);
        const uint64_t h = Hash(key);
        const auto tag = Tag(h);
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.tag == 0) {
                slot.tag = tag;
                slot.key = keys_.Add(key);
                slot.value = 0;
                added = true;
                return slot.value;
            }
            if (slot.tag == tag && keys_.Key(slot.key) == key) {
                added = false;
                return slot.value;
            }
        }
    }
    // Whether another key fits the slots' key numbers.
    bool Full() const { return keys_.Full(); }

private:
    struct Slot {
        uint32_t tag;   // 0: empty
        uint32_t key;   // the key's number in keys_
        int64_t value;
    };

    static uint32_t Tag(uint64_t h) { return static_cast<uint32_t>(h >> 32) | 1; }
    static uint64_t Hash(std::string_view key) { return KeyHash(key); }
    void Rehash(size_t capacity)
    {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(capacity, Slot{0, 0, 0});
        mask_ = capacity - 1;
        for (const Slot& slot : old) {
            if (slot.tag == 0)
                continue;
            const uint64_t h = Hash(keys_.Key(slot.key));
            size_t i = h & mask_;
            while (slots_[i].tag != 0)
                i = (i + 1) & mask_;
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    KeyArena keys_;
    size_t mask_ = 0;
};

// Finds the keys held more than once among many (a month's numbers): each
// key's bytes go to one arena and 32 bits of its hash beside its number; the
// numbers are sorted by those bits (two radix passes) and only keys of equal
// bits are compared. Sequential work instead of a random probe per key.
// Keys are numbered as added (0, 1, ...), as in KeyArena.
class RepeatedKeys {
public:
    void Reserve(size_t n)
    {
        order_.reserve(n);
        keys_.Reserve(n);
    }
    size_t Size() const { return keys_.Size(); }
    bool Full() const { return keys_.Full(); }
    void Add(std::string_view key)
    {
        const uint64_t bits = KeyHash(key) >> 32;
        order_.push_back(bits << 32 | keys_.Add(key));
    }
    // Adds later's keys after these, numbered on from Size() in their order
    // (their hashes are not computed again). Together they must fit 32-bit
    // numbers, as for Add.
    void Append(const RepeatedKeys& later)
    {
        const uint64_t base = keys_.Size();
        keys_.Append(later.keys_);
        order_.reserve(order_.size() + later.order_.size());
        for (const uint64_t v : later.order_)
            order_.push_back((v >> 32) << 32 | ((v & 0xffffffffu) + base));
    }
    // Puts every key added twice or more into map, with its count.
    void Collect(KeyMap& map)
    {
        ForEachRepeated([&map](std::string_view key, std::span<const uint32_t> numbers) {
            bool added = false;
            map.Insert(key, added) = static_cast<int64_t>(numbers.size());
        });
    }
    // repeated[n]: 1 when the key added as number n was added twice or more,
    // else 0; one entry per key added.
    void Mark(std::vector<char>& repeated)
    {
        repeated.assign(Size(), 0);
        ForEachRepeated([&repeated](std::string_view, std::span<const uint32_t> numbers) {
            for (const uint32_t n : numbers)
                repeated[n] = 1;
        });
    }

private:
    std::string_view KeyOf(size_t position) const { return keys_.Key(static_cast<uint32_t>(order_[position])); }
    // found(key, numbers) for every key added twice or more, with the numbers
    // it was added as.
    template <class Found>
    void ForEachRepeated(Found&& found)
    {
        SortByHash();
        std::vector<char> counted;
        std::vector<uint32_t> numbers;
        for (size_t begin = 0; begin < order_.size();) {
            size_t end = begin + 1;
            while (end < order_.size() && order_[end] >> 32 == order_[begin] >> 32)
                ++end;
            if (end - begin >= 2) {
                counted.assign(end - begin, 0);
                for (size_t i = begin; i < end; ++i) {
                    if (counted[i - begin])
                        continue;
                    const std::string_view key = KeyOf(i);
                    numbers.assign(1, static_cast<uint32_t>(order_[i]));
                    for (size_t j = i + 1; j < end; ++j) {
                        if (!counted[j - begin] && KeyOf(j) == key) {
                            counted[j - begin] = 1;
                            numbers.push_back(static_cast<uint32_t>(order_[j]));
                        }
                    }
                    if (numbers.size() >= 2)
                        found(key, std::span<const uint32_t>(numbers));
                }
            }
            begin = end;
        }
    }
    void SortByHash()
    {
        std::vector<uint64_t> other(order_.size());
        std::vector<size_t> count(size_t(1) << 16);
        for (const int shift : {32, 48}) {
            std::fill(count.begin(), count.end(), 0);
            for (const uint64_t v : order_)
                ++count[(v >> shift) & 0xffff];
            size_t sum = 0;
            for (size_t& c : count) {
                const size_t n = c;
                c = sum;
                sum += n;
            }
            for (const uint64_t v : order_)
                other[count[(v >> shift) & 0xffff]++] = v;
            order_.swap(other);
        }
    }

    std::vector<uint64_t> order_;   // hash bits << 32 | key number
    KeyArena keys_;
};

}  // namespace vornicle::base
