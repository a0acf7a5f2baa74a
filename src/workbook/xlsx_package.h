/*
 * Parses the small parts read before the sheet, each as an XmlHandler fed element events.
 * RelsHandler keeps a part's internal relationships with targets resolved against that part, and
 * finds them by Id or by type suffix. WorkbookHandler records the 1904 flag and the sheet ids in
 * workbook order. StylesHandler collects custom number formats and, by position, the numFmtId of
 * each cellXfs entry, which together tell which style indexes show dates.
 */
#pragma once
// The package parts of an xlsx workbook around its sheet: relationships,
// the workbook part (date system, sheet order) and the styles (which cell
// formats show dates).
#include "workbook/cell_text.h"
#include "workbook/xlsx_xml_pump.h"

#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

namespace vornicle::workbook::xlsx {

// Relationship types are matched by their tail, so "/worksheet" matches whatever type URI comes
// before it.
inline bool endsWith(const std::string& s, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Part name of a relationship target, relative to the folder of its source part.
std::string resolveTarget(const std::string& sourcePart, std::string target);

// The relationships part of a part ("xl/_rels/workbook.xml.rels").
std::string relsPartOf(const std::string& part);

struct Relationship {
    std::string id, type, target;
};

class RelsHandler : public XmlHandler {
public:
    // source is the part these relationships belong to (empty for the package's own), the base for
    // relative targets.
    explicit RelsHandler(std::string source) : source_(std::move(source)) {}
    void start(const char* name, const char** attrs) override
    {
        if (!is(name, "Relationship"))
            return;
        // External targets name nothing inside the package, so they are not kept.
        const char* mode = attr(attrs, "TargetMode");
        if (mode && std::strcmp(mode, "External") == 0)
            return;
        const char* id = attr(attrs, "Id");
        const char* type = attr(attrs, "Type");
        const char* target = attr(attrs, "Target");
        // A Relationship missing any of the three attributes is dropped without error.
        if (id && type && target) {
            ids_.emplace(id, rels.size());  // the first of duplicate ids wins
            rels.push_back({id, type, resolveTarget(source_, target)});
        }
    }
    void end(const char*) override {}

    const Relationship* byId(const std::string& id) const
    {
        auto it = ids_.find(id);
        return it == ids_.end() ? nullptr : &rels[it->second];
    }
    const Relationship* byType(const char* suffix) const
    {
        for (const auto& r : rels)
            if (endsWith(r.type, suffix))
                return &r;
        return nullptr;
    }

    std::vector<Relationship> rels;

private:
    std::string source_;
    // Id to index into rels; indexes stay valid while rels grows and reallocates.
    std::unordered_map<std::string, size_t> ids_;
};

class WorkbookHandler : public XmlHandler {
public:
    void start(const char* name, const char** attrs) override
    {
        const char* l = localName(name);
        // Elements are matched by local name, so any namespace prefix is accepted.
        if (std::strcmp(l, "workbookPr") == 0) {
            const char* v = attr(attrs, "date1904");
            // Any other value or a missing attribute means the 1900 system; each workbookPr sets
            // the flag anew.
            date1904 = v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0);
        } else if (std::strcmp(l, "sheet") == 0) {
            const char* id = attr(attrs, "id");
            // A sheet without this attribute is left out, so sheetIds keeps the order of the
            // remaining sheets only.
            if (id)
                sheetIds.emplace_back(id);
        }
    }
    void end(const char*) override {}

    bool date1904 = false;
    std::vector<std::string> sheetIds;
};

class StylesHandler : public XmlHandler {
public:
    void start(const char* name, const char** attrs) override
    {
        const char* l = localName(name);
        // Only xf elements inside cellXfs are collected; the position of each is the style index
        // that a cell's s attribute refers to.
        if (std::strcmp(l, "cellXfs") == 0) {
            inCellXfs_ = true;
        } else if (std::strcmp(l, "numFmt") == 0) {
            const char* id = attr(attrs, "numFmtId");
            const char* code = attr(attrs, "formatCode");
            if (id && code)
                customFormats[std::atoi(id)] = isDateFormatCode(code);  // the last of duplicate ids wins
        } else if (inCellXfs_ && std::strcmp(l, "xf") == 0) {
            const char* id = attr(attrs, "numFmtId");
            // An xf without numFmtId counts as format 0, so every entry keeps its position.
            xfFormats.push_back(id ? std::atoi(id) : 0);
            if (xfFormats.size() > 1000000)
                fail(ReadError::tooLarge("单元格格式超过100万个"));
        }
    }
    void end(const char* name) override
    {
        if (is(name, "cellXfs"))
            inCellXfs_ = false;
    }

    std::unordered_map<int, bool> customFormats;  // numFmtId -> shows a date
    std::vector<int> xfFormats;

private:
    bool inCellXfs_ = false;
};

}  // namespace vornicle::workbook::xlsx
