// Jet's multi-table UPDATE, "update T1,T2 set T1.a=T2.b,... where ...", joins
// the listed tables by the WHERE condition and assigns for every joined pair.
// The table whose fields are assigned is the target. For SQLite, a row of it
// takes the values of one partner found by the condition:
// "UPDATE T1 SET (a,...)=(SELECT T2.b,... FROM T2 WHERE ... LIMIT 1) WHERE
// EXISTS (SELECT 1 FROM T2 WHERE ...)" (with more than two tables, "UPDATE T1
// SET a=T2.b,... FROM T2,T3 WHERE ..."). Rows without a partner are not
// touched; with several partners the row ends with the values of one of them,
// as in Jet.
// When the assigned values use only the target's own fields (a flag set to
// a constant), every pair assigns the same, so a semi-join does: with the
// condition "T1.x=T2.y" alone, "UPDATE T1 SET a=... WHERE T1.x IN (SELECT
// T2.y FROM T2)" (the keys are collected once, as "x=y" compares them);
// otherwise "UPDATE T1 SET a=... WHERE EXISTS (SELECT 1 FROM T2 WHERE ...)".
// Either finds one partner per row instead of building every pair.
#include "store/record_store.h"
#include "store/keyed_lookup.h"

#include "base/ascii.h"
#include "base/text_trim.h"

#include <cctype>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace vornicle {

namespace {

using base::EqualIgnoringAsciiCase;
using base::IsAsciiSpace;
using base::TrimAsciiSpace;
using base::Unquoted;

bool WordChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || c == '_' || c == '$' || u >= 0x80;
}

// Index just past a quoted run starting at s[i] ('...', "...", [...], `...`),
// or i when s[i] opens none.
size_t SkipQuoted(std::string_view s, size_t i)
{
    const char open = s[i];
    char close;
    if (open == '\'' || open == '"' || open == '`')
        close = open;
    else if (open == '[')
        close = ']';
    else
        return i;
    for (size_t j = i + 1; j < s.size(); ++j) {
        if (s[j] == close) {
            if (close != ']' && j + 1 < s.size() && s[j + 1] == close) {
                ++j;  // doubled quote inside the run
                continue;
            }
            return j + 1;
        }
    }
    return s.size();
}

// A word outside quotes and brackets at nesting depth 0.
struct Word {
    size_t begin;
    size_t end;
};

std::vector<Word> TopLevelWords(std::string_view s)
{
    std::vector<Word> words;
    int depth = 0;
    size_t i = 0;
    while (i < s.size()) {
        const size_t q = SkipQuoted(s, i);
        if (q != i) {
            i = q;
            continue;
        }
        const char c = s[i];
        if (c == '(') {
            ++depth;
            ++i;
        } else if (c == ')') {
            --depth;
            ++i;
        } else if (WordChar(c)) {
            size_t j = i;
            while (j < s.size() && WordChar(s[j]))
                ++j;
            if (depth == 0)
                words.push_back({i, j});
            i = j;
        } else {
            ++i;
        }
    }
    return words;
}

// Position of the first occurrence of c at or after `from` that stands
// outside quotes and parentheses, or npos.
size_t FindTopLevel(std::string_view s, char c, size_t from = 0)
{
    int depth = 0;
    size_t i = from;
    while (i < s.size()) {
        const size_t q = SkipQuoted(s, i);
        if (q != i) {
            i = q;
            continue;
        }
        if (s[i] == '(')
            ++depth;
        else if (s[i] == ')')
            --depth;
        else if (s[i] == c && depth == 0)
            return i;
        ++i;
    }
    return std::string_view::npos;
}

// Splits at a separator that stands outside quotes and parentheses.
std::vector<std::string_view> SplitTopLevel(std::string_view s, char separator)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t at = FindTopLevel(s, separator); at != std::string_view::npos;
         at = FindTopLevel(s, separator, start)) {
        parts.push_back(s.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(s.substr(start));
    return parts;
}

// An identifier: a run of word characters or one quoted run.
bool Identifier(std::string_view s)
{
    if (s.empty())
        return false;
    if (SkipQuoted(s, 0) == s.size() && s.front() != '\'')
        return s.size() >= 2;
    for (const char c : s)
        if (!WordChar(c))
            return false;
    return true;
}

// "qualifier.column" and nothing else.
bool QualifiedColumn(std::string_view text, std::string_view& qualifier, std::string_view& column)
{
    text = TrimAsciiSpace(text);
    size_t dot = std::string_view::npos;
    for (size_t i = 0; i < text.size();) {
        const size_t q = SkipQuoted(text, i);
        if (q != i) {
            i = q;
            continue;
        }
        if (text[i] == '.') {
            if (dot != std::string_view::npos)
                return false;
            dot = i;
        }
        ++i;
    }
    if (dot == std::string_view::npos)
        return false;
    qualifier = text.substr(0, dot);
    column = text.substr(dot + 1);
    return Identifier(qualifier) && Identifier(column);
}

// One entry of the table list: "name", "name alias" or "name AS alias".
struct TableItem {
    std::string_view text;
    std::string_view name;
    std::string_view alias;
};

bool ParseTableItem(std::string_view text, TableItem& item)
{
    item.text = TrimAsciiSpace(text);
    std::vector<std::string_view> tokens;
    std::string_view rest = item.text;
    while (!rest.empty()) {
        size_t i = 0;
        while (i < rest.size() && !IsAsciiSpace(rest[i])) {
            const size_t q = SkipQuoted(rest, i);
            i = q != i ? q : i + 1;
        }
        tokens.push_back(rest.substr(0, i));
        rest = TrimAsciiSpace(rest.substr(i));
    }
    if (tokens.size() == 1) {
        item.name = tokens[0];
        item.alias = {};
    } else if (tokens.size() == 2) {
        item.name = tokens[0];
        item.alias = tokens[1];
    } else if (tokens.size() == 3 && EqualIgnoringAsciiCase(tokens[1], "as")) {
        item.name = tokens[0];
        item.alias = tokens[2];
    } else {
        return false;
    }
    return !item.name.empty();
}

bool ItemIsCalled(const TableItem& item, std::string_view qualifier)
{
    const std::string_view q = base::TrimAndUnquote(qualifier);
    if (!item.alias.empty())
        return EqualIgnoringAsciiCase(Unquoted(item.alias), q);
    return EqualIgnoringAsciiCase(Unquoted(item.name), q);
}

// A Jet multi-table UPDATE, taken apart: the table list, the one table
// whose fields are assigned, the assignments and the condition.
struct JetUpdate {
    struct Assignment {
        std::string_view column;
        std::string_view value;
    };
    std::vector<TableItem> tables;
    size_t target = 0;
    std::vector<Assignment> assignments;
    bool hasCondition = false;
    std::string_view condition;   // the text after WHERE, its leading blank kept
    bool valuesUseJoined = false; // a value names a field of another table
};

// The position of the first top-level word `word` after word index `from`,
// or 0 when there is none.
size_t FindWord(std::string_view s, const std::vector<Word>& words, std::string_view word, size_t from)
{
    for (size_t i = from; i < words.size(); ++i)
        if (EqualIgnoringAsciiCase(s.substr(words[i].begin, words[i].end - words[i].begin), word))
            return i;
    return 0;
}

// The qualifier of "qualifier.column": what stands before the last
// top-level dot; npos when there is no dot.
size_t LastTopLevelDot(std::string_view lhs)
{
    size_t dot = std::string_view::npos;
    for (size_t i = 0; i < lhs.size();) {
        const size_t q = SkipQuoted(lhs, i);
        if (q != i) {
            i = q;
            continue;
        }
        if (lhs[i] == '.')
            dot = i;
        ++i;
    }
    return dot;
}

// Reads the assignments into u; false when one is not "column=value" or
// they assign to more than one table (SQLite updates one table only).
bool ParseAssignments(std::string_view text, JetUpdate& u)
{
    size_t target = u.tables.size();
    for (const std::string_view part : SplitTopLevel(text, ',')) {
        const size_t eq = FindTopLevel(part, '=');
        if (eq == std::string_view::npos)
            return false;
        const std::string_view lhs = TrimAsciiSpace(part.substr(0, eq));
        const std::string_view value = TrimAsciiSpace(part.substr(eq + 1));
        if (lhs.empty() || value.empty())
            return false;
        const size_t dot = LastTopLevelDot(lhs);
        size_t owner = 0;
        std::string_view column = lhs;
        if (dot != std::string_view::npos) {
            const std::string_view qualifier = lhs.substr(0, dot);
            column = TrimAsciiSpace(lhs.substr(dot + 1));
            owner = u.tables.size();
            for (size_t t = 0; t < u.tables.size(); ++t)
                if (ItemIsCalled(u.tables[t], qualifier)) {
                    owner = t;
                    break;
                }
            if (owner == u.tables.size())
                return false;
        }
        if (target != u.tables.size() && target != owner)
            return false;
        target = owner;
        u.assignments.push_back({column, value});
    }
    u.target = target;
    return !u.assignments.empty();
}

// Whether a value names a field ("t.x") of a table other than the target.
bool ValuesUseJoined(const JetUpdate& u)
{
    for (const JetUpdate::Assignment& a : u.assignments) {
        const std::string_view v = a.value;
        size_t i = 0;
        while (i < v.size()) {
            size_t end = SkipQuoted(v, i);
            if (end != i && v[i] == '\'') {
                i = end;
                continue;
            }
            if (end == i) {
                if (!WordChar(v[i])) {
                    ++i;
                    continue;
                }
                while (end < v.size() && WordChar(v[end]))
                    ++end;
            }
            if (end < v.size() && v[end] == '.') {
                for (size_t t = 0; t < u.tables.size(); ++t)
                    if (t != u.target && ItemIsCalled(u.tables[t], v.substr(i, end - i)))
                        return true;
            }
            i = end;
        }
    }
    return false;
}

// Parses "update T1,T2,... set ... [where ...]"; nothing for any other
// statement (a single-table UPDATE is plain SQL already).
std::optional<JetUpdate> ParseJetUpdate(std::string_view s)
{
    const std::vector<Word> words = TopLevelWords(s);
    if (words.size() < 3)
        return std::nullopt;
    const auto text = [&s](const Word& w) { return s.substr(w.begin, w.end - w.begin); };
    if (!EqualIgnoringAsciiCase(text(words[0]), "update") || !TrimAsciiSpace(s.substr(0, words[0].begin)).empty())
        return std::nullopt;
    const size_t setIndex = FindWord(s, words, "set", 1);
    if (setIndex == 0)
        return std::nullopt;
    const size_t whereIndex = FindWord(s, words, "where", setIndex + 1);

    JetUpdate u;
    const std::string_view tableList = s.substr(words[0].end, words[setIndex].begin - words[0].end);
    const std::vector<std::string_view> tableTexts = SplitTopLevel(tableList, ',');
    if (tableTexts.size() < 2)
        return std::nullopt;
    u.tables.resize(tableTexts.size());
    for (size_t i = 0; i < tableTexts.size(); ++i)
        if (!ParseTableItem(tableTexts[i], u.tables[i]))
            return std::nullopt;

    const size_t assignEnd = whereIndex != 0 ? words[whereIndex].begin : s.size();
    if (!ParseAssignments(s.substr(words[setIndex].end, assignEnd - words[setIndex].end), u))
        return std::nullopt;
    u.hasCondition = whereIndex != 0;
    if (u.hasCondition)
        u.condition = s.substr(words[whereIndex].end);
    u.valuesUseJoined = ValuesUseJoined(u);
    return u;
}

// --- emitting SQLite's UPDATE ------------------------------------------------

// The assignments' columns, values, or "column=value" pairs, by commas.
std::string JoinAssignments(const JetUpdate& u, bool column, bool value)
{
    std::string text;
    for (size_t i = 0; i < u.assignments.size(); ++i) {
        if (i != 0)
            text += ',';
        if (column)
            text.append(u.assignments[i].column);
        if (column && value)
            text += '=';
        if (value)
            text.append(u.assignments[i].value);
    }
    return text;
}

// The tables other than the target, as listed.
std::string OtherTables(const JetUpdate& u)
{
    std::string others;
    for (size_t t = 0; t < u.tables.size(); ++t) {
        if (t == u.target)
            continue;
        if (!others.empty())
            others += ',';
        others.append(u.tables[t].text);
    }
    return others;
}

std::string UpdateTargetSet(const JetUpdate& u)
{
    return "UPDATE " + std::string(u.tables[u.target].text) + " SET " + JoinAssignments(u, true, true);
}

// "T1.x=T2.y" alone as the condition of a two-table update whose values use
// the target only: "... WHERE T1.x IN (SELECT T2.y FROM T2)", the partners'
// keys collected once. Empty when the condition has another shape.
std::string EmitKeyIn(const JetUpdate& u)
{
    if (u.valuesUseJoined || u.tables.size() != 2 || !u.hasCondition)
        return {};
    const size_t eq = FindTopLevel(u.condition, '=');
    std::string_view leftQualifier, leftColumn, rightQualifier, rightColumn;
    if (eq == std::string_view::npos || !QualifiedColumn(u.condition.substr(0, eq), leftQualifier, leftColumn)
        || !QualifiedColumn(u.condition.substr(eq + 1), rightQualifier, rightColumn)
        || !ItemIsCalled(u.tables[u.target], leftQualifier) || !ItemIsCalled(u.tables[1 - u.target], rightQualifier))
        return {};
    return UpdateTargetSet(u) + " WHERE " + std::string(TrimAsciiSpace(u.condition.substr(0, eq))) + " IN (SELECT "
           + std::string(TrimAsciiSpace(u.condition.substr(eq + 1))) + " FROM " + OtherTables(u) + ")";
}

// Values of the target only: "... WHERE EXISTS (SELECT 1 FROM others WHERE ...)".
std::string EmitExists(const JetUpdate& u)
{
    std::string out = UpdateTargetSet(u) + " WHERE EXISTS (SELECT 1 FROM " + OtherTables(u);
    if (u.hasCondition)
        out += " WHERE" + std::string(u.condition);
    return out + ')';
}

// Each target row takes its values from one partner row, looked up once:
// "SET (a,b)=(SELECT T2.x,T2.y FROM T2 WHERE ... LIMIT 1) WHERE EXISTS (...)".
// UPDATE ... FROM would build every joined pair and write a row once per
// partner, which costs a month matched by name (many people share a name)
// about half again the time.
std::string EmitPartnerLookup(const JetUpdate& u)
{
    const std::string others = OtherTables(u);
    const std::string condition(u.condition);
    return "UPDATE " + std::string(u.tables[u.target].text) + " SET (" + JoinAssignments(u, true, false)
           + ")=(SELECT " + JoinAssignments(u, false, true) + " FROM " + others + " WHERE" + condition
           + " LIMIT 1) WHERE EXISTS (SELECT 1 FROM " + others + " WHERE" + condition + ')';
}

// More than two tables: "UPDATE T1 SET ... FROM T2,T3 WHERE ...".
std::string EmitFrom(const JetUpdate& u)
{
    std::string out = UpdateTargetSet(u) + " FROM " + OtherTables(u);
    if (u.hasCondition)
        out += " WHERE" + std::string(u.condition);
    return out;
}

std::string EmitSqliteUpdate(const JetUpdate& u)
{
    if (!u.valuesUseJoined) {
        std::string keyIn = EmitKeyIn(u);
        return keyIn.empty() ? EmitExists(u) : keyIn;
    }
    if (u.tables.size() == 2 && u.hasCondition)
        return EmitPartnerLookup(u);
    return EmitFrom(u);
}

// --- the keyed forms (keyed_lookup.h) ------------------------------------------

// The conjuncts of a condition joined by top-level AND; nothing when it
// holds OR, NOT or anything in parentheses.
std::optional<std::vector<std::string_view>> Conjuncts(std::string_view condition)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (const Word& w : TopLevelWords(condition)) {
        const std::string_view word = condition.substr(w.begin, w.end - w.begin);
        if (EqualIgnoringAsciiCase(word, "or") || EqualIgnoringAsciiCase(word, "not"))
            return std::nullopt;
        if (EqualIgnoringAsciiCase(word, "and")) {
            parts.push_back(condition.substr(start, w.begin - start));
            start = w.end;
        }
    }
    parts.push_back(condition.substr(start));
    for (const std::string_view part : parts)
        if (part.find('(') != std::string_view::npos)
            return std::nullopt;
    return parts;
}

// Fills the key pairs from a condition of "T1.x=T2.y" conjuncts (either side
// first); false for any other condition.
bool KeyPairs(const JetUpdate& u, store_detail::KeyedStatement& k)
{
    const auto parts = Conjuncts(u.condition);
    if (!parts)
        return false;
    const TableItem& target = u.tables[u.target];
    const TableItem& other = u.tables[1 - u.target];
    for (const std::string_view part : *parts) {
        const size_t eq = FindTopLevel(part, '=');
        std::string_view lq, lc, rq, rc;
        if (eq == std::string_view::npos || !QualifiedColumn(part.substr(0, eq), lq, lc)
            || !QualifiedColumn(part.substr(eq + 1), rq, rc))
            return false;
        if (ItemIsCalled(other, lq) && ItemIsCalled(target, rq)) {
            std::swap(lq, rq);
            std::swap(lc, rc);
        }
        if (!ItemIsCalled(target, lq) || !ItemIsCalled(other, rq))
            return false;
        k.probeColumns.emplace_back(base::TrimAndUnquote(lc));
        k.keyColumns.emplace_back(base::TrimAndUnquote(rc));
        k.probes.push_back(std::string(TrimAsciiSpace(lq)) + '.' + std::string(TrimAsciiSpace(lc)));
    }
    return !k.keyColumns.empty();
}

std::optional<store_detail::KeyedStatement> KeyedJetUpdate(const JetUpdate& u)
{
    if (u.tables.size() != 2 || !u.hasCondition)
        return std::nullopt;
    for (const TableItem& t : u.tables)
        if (!t.alias.empty())
            return std::nullopt;
    store_detail::KeyedStatement k;
    k.probeTable = std::string(Unquoted(u.tables[u.target].name));
    k.keyTable = std::string(Unquoted(u.tables[1 - u.target].name));
    if (!KeyPairs(u, k))
        return std::nullopt;
    if (!u.valuesUseJoined) {
        if (k.keyColumns.size() != 1)
            return std::nullopt;
        k.kind = store_detail::KeyedStatement::Kind::KeyIn;
        k.head = UpdateTargetSet(u) + " WHERE ";
        return k;
    }
    // Every value a plain field of the joined table.
    k.kind = store_detail::KeyedStatement::Kind::Partner;
    for (const JetUpdate::Assignment& a : u.assignments) {
        std::string_view q, c;
        if (!QualifiedColumn(a.value, q, c) || !ItemIsCalled(u.tables[1 - u.target], q))
            return std::nullopt;
        k.assignColumns.emplace_back(a.column);
        k.values.emplace_back(TrimAsciiSpace(a.value));
    }
    return k;
}

// "insert into C(..) select .. from T where x in (select x from T group by x
// having count (c) > 1)", plain names throughout.
std::optional<store_detail::KeyedStatement> KeyedRepeatedKeys(const std::string& sql)
{
    static const std::regex form(
        R"(^(\s*insert\s+into\s+\w+\s*\(\s*\w+(?:\s*,\s*\w+)*\s*\)\s*select\s+\w+(?:\s*,\s*\w+)*\s+from\s+(\w+)\s+where\s+))"
        R"((\w+)\s+in\s*\(\s*select\s+(\w+)\s+from\s+(\w+)\s+group\s+by\s+(\w+)\s+having\s+count\s*\(\s*(\w+|\*)\s*\)\s*>\s*1\s*\)[\s;]*$)",
        std::regex::icase | std::regex::ECMAScript | std::regex::optimize);
    std::smatch m;
    if (sql.size() > 4096 || !std::regex_match(sql, m, form))
        return std::nullopt;
    const std::string column = m[3];
    if (!EqualIgnoringAsciiCase(m[4].str(), column) || !EqualIgnoringAsciiCase(m[6].str(), column)
        || !EqualIgnoringAsciiCase(m[2].str(), m[5].str()))
        return std::nullopt;
    store_detail::KeyedStatement k;
    k.kind = store_detail::KeyedStatement::Kind::Repeated;
    k.keyTable = k.probeTable = m[2];
    k.keyColumns = k.probeColumns = k.probes = {column};
    k.countedColumn = m[7];
    k.head = m[1];
    return k;
}

}  // namespace

std::string RewriteJetStatement(const std::string& sql)
{
    const std::optional<JetUpdate> update = ParseJetUpdate(sql);
    return update ? EmitSqliteUpdate(*update) : sql;
}

}  // namespace vornicle

namespace vornicle::store_detail {

std::optional<KeyedStatement> ParseKeyedStatement(const std::string& sql)
{
    if (const std::optional<JetUpdate> update = ParseJetUpdate(sql))
        return KeyedJetUpdate(*update);
    return KeyedRepeatedKeys(sql);
}

}  // namespace vornicle::store_detail
