#include "consumption/ambiguous_match.h"

#include "base/ascii.h"
#include "store/record_store.h"

#include <array>
#include <optional>

namespace vornicle {

namespace {

// The keys of each choice held by more than one register entry. GROUP BY
// compares as the fields' collation, as the match's "=" does; an empty key
// (NULL, or an empty text, which the program never stores) is left out.
constexpr std::array<const char*, 3> kMarkStatements = {
    "INSERT INTO dlc_ambiguous(kind,empno) SELECT 1,empno FROM hr_employee WHERE empno<>'' "
    "GROUP BY empno HAVING count(*)>1",
    "INSERT INTO dlc_ambiguous(kind,empname) SELECT 2,empname FROM hr_employee WHERE empname<>'' "
    "GROUP BY empname HAVING count(*)>1",
    "INSERT INTO dlc_ambiguous(kind,empname,deptname) SELECT 3,empname,deptname FROM hr_employee "
    "WHERE empname<>'' AND deptname<>'' GROUP BY empname,deptname HAVING count(*)>1",
};

constexpr const char* kCreateMark =
    "CREATE TABLE IF NOT EXISTS dlc_ambiguous (\n"
    "  kind INTEGER,\n"
    "  empno TEXT COLLATE NOCASE,\n"
    "  empname TEXT COLLATE NOCASE,\n"
    "  deptname TEXT COLLATE NOCASE\n"
    ")";

// A consumption row's key among the marked ones, by the kind that marked it.
constexpr const char* kMarkedRow =
    "empno in (select empno from dlc_ambiguous where kind=1) "
    "or empname in (select empname from dlc_ambiguous where kind=2) "
    "or (empname,deptname) in (select empname,deptname from dlc_ambiguous where kind=3)";

}  // namespace

// Whether the mark's table is there; nothing when that cannot be read.
static std::optional<bool> MarkPresent(RecordStore& store)
{
    std::string found;
    if (!store.QueryValue("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?", {kAmbiguousTable},
                          found))
        return std::nullopt;
    return found != "0";
}

bool AmbiguousMarkExists(RecordStore& store)
{
    return MarkPresent(store).value_or(false);
}

bool MarkAmbiguousKeys(RecordStore& store, int choice, int64_t filledRows)
{
    if (choice < 1 || choice > 3)
        return false;
    // A match that filled no row has no row to mark: only an earlier mark
    // goes, so a match that writes nothing still writes nothing.
    if (filledRows == 0)
        return ClearAmbiguousMark(store);
    return store.Execute(kCreateMark) && store.Execute("DELETE FROM dlc_ambiguous")
           && store.Execute(kMarkStatements[static_cast<size_t>(choice - 1)]);
}

bool ClearAmbiguousMark(RecordStore& store)
{
    const std::optional<bool> present = MarkPresent(store);
    if (!present || !*present)
        return present.has_value();
    std::string any;
    return store.QueryValue("SELECT count(*) FROM dlc_ambiguous", {}, any)
           && (any == "0" || store.Execute("DELETE FROM dlc_ambiguous"));
}

std::string AmbiguousViewStatement(RecordStore& store)
{
    if (!AmbiguousMarkExists(store))
        return "select * from dlc_record_xf where 0";
    return std::string("select * from dlc_record_xf where ") + kMarkedRow;
}

int64_t CountAmbiguousRows(RecordStore& store)
{
    const std::optional<bool> present = MarkPresent(store);
    if (!present || !*present)
        return present ? 0 : -1;
    std::string n;
    if (!store.QueryValue(std::string("select count(*) from dlc_record_xf where ") + kMarkedRow, {}, n))
        return -1;
    return std::stoll(n);
}

QString AmbiguousMatchText(int choice, int64_t rows)
{
    static const std::array<const char*, 3> by = {"按编号", "按姓名", "按姓名和部门"};
    const QString how = choice >= 1 && choice <= 3 ? QString::fromUtf8(by[static_cast<size_t>(choice - 1)]) : QString();
    return QStringLiteral("有%1条消费记录对应多名人员（%2），已按其中一人填入，请核对").arg(rows).arg(how);
}

// The key of a row for a kind, compared as NOCASE compares: ASCII letters
// folded. False when a part is empty (NULL).
static bool KeyOf(int kind, std::string_view empno, std::string_view empname, std::string_view deptname,
                  std::string& key)
{
    key.clear();
    const auto add = [&key](std::string_view part) {
        const size_t from = key.size();
        key.append(part);
        for (size_t i = from; i < key.size(); ++i)
            key[i] = base::AsciiLower(key[i]);
    };
    switch (kind) {
    case 1:
        add(empno);
        return !empno.empty();
    case 2:
        add(empname);
        return !empname.empty();
    case 3:
        add(empname);
        key += '\0';
        add(deptname);
        return !empname.empty() && !deptname.empty();
    default:
        return false;
    }
}

bool AmbiguousKeys::Load(RecordStore& store)
{
    for (int kind = 0; kind < 3; ++kind) {
        keys_[kind] = base::KeyMap();
        counts_[kind] = 0;
    }
    const std::optional<bool> present = MarkPresent(store);
    if (!present || !*present)
        return present.has_value();
    if (!store.Open("SELECT kind,empno,empname,deptname FROM dlc_ambiguous", OpenKind::SqlText))
        return false;
    const std::array<int, 4> columns = {0, 1, 2, 3};
    std::array<std::string_view, 4> cells;
    std::string key;
    bool ok = true;
    while (ok && !store.AtEnd()) {
        ok = store.ReadFieldsAt(columns, cells);
        const int kind = ok && cells[0].size() == 1 ? cells[0][0] - '0' : 0;
        if (ok && KeyOf(kind, cells[1], cells[2], cells[3], key)) {
            bool added = false;
            keys_[kind - 1].Insert(key, added);
            counts_[kind - 1] += added ? 1 : 0;
        }
        ok = ok && store.MoveNext();
    }
    store.Close();
    return ok;
}

bool AmbiguousKeys::Holds(std::string_view empno, std::string_view empname, std::string_view deptname) const
{
    thread_local std::string key;
    for (int kind = 1; kind <= 3; ++kind)
        if (counts_[kind - 1] != 0 && KeyOf(kind, empno, empname, deptname, key) && keys_[kind - 1].Find(key) != nullptr)
            return true;
    return false;
}

}  // namespace vornicle
