/*
 * Turns relationship targets into package part names and names the relationships part of a part.
 * resolveTarget turns backslashes into slashes and takes a leading slash as the package root;
 * otherwise it joins the target to the source part's folder, then folds the segments before
 * XlsxZip::normalise.
 */
#include "workbook/xlsx_package.h"

namespace vornicle::workbook::xlsx {

std::string resolveTarget(const std::string& sourcePart, std::string target)
{
    for (char& c : target)
        if (c == '\\')
            c = '/';
    std::string path;
    if (!target.empty() && target[0] == '/') {
        path = target.substr(1);
    } else {
        const size_t slash = sourcePart.rfind('/');
        // A source without a slash gives no folder; "xl/workbook.xml" with "worksheets/sheet1.xml"
        // gives "xl/worksheets/sheet1.xml".
        path = (slash == std::string::npos ? std::string() : sourcePart.substr(0, slash + 1)) + target;
    }
    std::vector<std::string> segs;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string seg = path.substr(start, end - start);
        // ".." drops the last kept segment but never climbs past the root, so "../a" gives "a";
        // empty and "." segments are dropped.
        if (seg == "..") {
            if (!segs.empty())
                segs.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segs.push_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& s : segs)
        out += (out.empty() ? "" : "/") + s;
    return XlsxZip::normalise(out);
}

std::string relsPartOf(const std::string& part)
{
    const size_t slash = part.rfind('/');
    if (slash == std::string::npos)
        return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

}  // namespace vornicle::workbook::xlsx
