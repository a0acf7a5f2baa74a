/*
 * Collects the sharedStrings part into SharedStrings, which stores the strings end to end in one
 * block, string i being the bytes between offsets i and i+1. SharedStringsHandler gathers the t
 * text of each si outside phonetic runs, decodes escapes when the si closes and adds the result.
 * The parse fails if one string passes kMaxText or the table passes its byte or count limit.
 */
#pragma once
// The shared strings of an xlsx workbook, read once on opening in linear
// time and kept as one text block with offsets into it.
#include "workbook/cell_text.h"
#include "workbook/xlsx_xml_pump.h"

#include <string>
#include <string_view>
#include <vector>

namespace vornicle::workbook::xlsx {

constexpr uint64_t kMaxSharedStringBytes = uint64_t(256) << 20;
constexpr size_t kMaxSharedStrings = size_t(1) << 24;
constexpr size_t kMaxText = size_t(1) << 20;  // one cell's text

inline std::string longTextDetail() { return "单个单元格的文本超过1MB"; }

// The shared-string table: one text block and the offsets into it.
class SharedStrings {
public:
    // offsets_ has one entry more than there are strings once anything is added, and is empty
    // before.
    size_t size() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
    std::string_view at(size_t i) const
    {
        // No bounds check: i must be below size().
        return std::string_view(pool_).substr(offsets_[i], offsets_[i + 1] - offsets_[i]);
    }
    bool add(const std::string& s)
    {
        // The leading 0 goes in on the first add, so an unused table reports size 0.
        if (offsets_.empty())
            offsets_.push_back(0);
        // Both limits are checked before appending, so a refused string leaves the table
        // unchanged.
        if (size() >= kMaxSharedStrings || pool_.size() + s.size() > kMaxSharedStringBytes)
            return false;
        pool_ += s;
        offsets_.push_back(pool_.size());
        return true;
    }
    void shrink()
    {
        pool_.shrink_to_fit();
        offsets_.shrink_to_fit();
    }

private:
    std::string pool_;
    std::vector<uint64_t> offsets_;
};

class SharedStringsHandler : public XmlHandler {
public:
    explicit SharedStringsHandler(SharedStrings& table) : table_(table) {}
    void start(const char* name, const char**) override
    {
        const char* l = localName(name);
        if (std::strcmp(l, "si") == 0) {
            inSi_ = true;
            cur_.clear();
        } else if (std::strcmp(l, "rPh") == 0) {
            ++phonetic_;
        } else if (std::strcmp(l, "t") == 0 && inSi_ && phonetic_ == 0) {
            inT_ = true;
        }
    }
    void end(const char* name) override
    {
        const char* l = localName(name);
        if (std::strcmp(l, "si") == 0) {
            inSi_ = false;
            // Decoded only once the whole item is in, as its text may arrive in several pieces.
            decodeXmlEscapes(cur_);
            if (!table_.add(cur_))
                fail(ReadError::tooLarge("共享字符串表超过" + std::to_string(kMaxSharedStringBytes >> 20) +
                                         "MB或" + std::to_string(kMaxSharedStrings) + "条"));
        } else if (std::strcmp(l, "rPh") == 0) {
            --phonetic_;
        } else if (std::strcmp(l, "t") == 0) {
            inT_ = false;
        }
    }
    void text(const char* s, int len) override
    {
        if (!inT_)
            return;
        // The limit applies to the text before escapes are decoded.
        if (cur_.size() + static_cast<size_t>(len) > kMaxText) {
            fail(ReadError::tooLarge(longTextDetail()));
            return;
        }
        cur_.append(s, static_cast<size_t>(len));
    }

private:
    SharedStrings& table_;
    std::string cur_;
    bool inSi_ = false;
    bool inT_ = false;
    int phonetic_ = 0;
};

}  // namespace vornicle::workbook::xlsx
