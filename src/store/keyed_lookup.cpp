// Hashed key lookups for the keyed statements (see keyed_lookup.h).
#include "store/keyed_lookup.h"

#include "store/sqlite_handles.h"

#include "base/ascii.h"
#include "base/key_map.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vornicle::store_detail {

using base::KeyArena;
using base::KeyHash;
using base::KeyMap;
using base::RepeatedKeys;

namespace {

enum class Collation { Binary, NoCase };

// Appends the key of one value as `collation` compares it; false for NULL.
// Text under NOCASE: ASCII letters folded; the engine's comparison stops at
// a NUL byte and then compares the lengths, so text holding one keys as the
// folded part before it, a NUL and its whole length.
void AppendLength(size_t n, std::string& out)
{
    while (n >= 0x80) {
        out += static_cast<char>((n & 0x7f) | 0x80);
        n >>= 7;
    }
    out += static_cast<char>(n);
}

bool AppendKey(sqlite3_value* value, Collation collation, std::string& out)
{
    char part[9];
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
        return false;
    case SQLITE_INTEGER: {
        const sqlite3_int64 v = sqlite3_value_int64(value);
        part[0] = 'N';
        std::memcpy(part + 1, &v, 8);
        out.append(part, 9);
        return true;
    }
    case SQLITE_FLOAT: {
        const double d = sqlite3_value_double(value);
        if (d >= -9.2e18 && d <= 9.2e18 && static_cast<double>(static_cast<sqlite3_int64>(d)) == d) {
            const auto v = static_cast<sqlite3_int64>(d);   // equals the integer of that value
            part[0] = 'N';
            std::memcpy(part + 1, &v, 8);
        } else {
            part[0] = 'R';
            std::memcpy(part + 1, &d, 8);
        }
        out.append(part, 9);
        return true;
    }
    case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_value_blob(value));
        const auto n = static_cast<size_t>(sqlite3_value_bytes(value));
        out += 'B';
        AppendLength(n, out);
        if (n != 0)
            out.append(p, n);
        return true;
    }
    default: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
        const auto n = static_cast<size_t>(sqlite3_value_bytes(value));
        out += 'T';
        AppendLength(n, out);
        const size_t at = out.size();
        out.append(p, n);
        if (collation == Collation::Binary)
            return true;
        char* q = out.data() + at;
        for (size_t i = 0; i < n; ++i) {
            if (q[i] == '\0') {
                out.resize(at + i + 1);   // after the length: the whole length already tells the rest
                return true;
            }
            q[i] = base::AsciiLower(q[i]);
        }
        return true;
    }
    }
}

// The collation of a field when the keyed forms may use it: TEXT affinity
// and BINARY or NOCASE; nothing otherwise.
std::optional<Collation> KeyCollation(sqlite3* db, const std::string& table, const std::string& column,
                                      std::string& error)
{
    const char* declared = nullptr;
    const char* collation = nullptr;
    if (sqlite3_table_column_metadata(db, "main", table.c_str(), column.c_str(), &declared, &collation, nullptr,
                                      nullptr, nullptr)
        != SQLITE_OK) {
        error.clear();   // an unknown field: the statement itself fails as written
        return std::nullopt;
    }
    std::string type;
    for (const char* p = declared ? declared : ""; *p != '\0'; ++p)
        type += base::AsciiUpper(*p);
    const bool text = type.find("INT") == std::string::npos
                      && (type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos
                          || type.find("TEXT") != std::string::npos);
    if (!text || collation == nullptr)
        return std::nullopt;
    if (base::EqualIgnoringAsciiCase(collation, "BINARY"))
        return Collation::Binary;
    if (base::EqualIgnoringAsciiCase(collation, "NOCASE"))
        return Collation::NoCase;
    return std::nullopt;
}

}  // namespace

// The partners' values, kept by kind and bytes: a text or BLOB is handed to
// the engine as a static pointer into one arena, so a month's assignments
// make no copy of it before the row is written.
class PartnerValues {
public:
    explicit PartnerValues(size_t width = 0) : width_(width) {}
    size_t Width() const { return width_; }
    size_t Size() const { return width_ == 0 ? 0 : values_.size() / width_; }

    void Add(sqlite3_value* value)
    {
        Value v;
        v.type = sqlite3_value_type(value);
        switch (v.type) {
        case SQLITE_INTEGER:
            v.integer = sqlite3_value_int64(value);
            break;
        case SQLITE_FLOAT:
            v.real = sqlite3_value_double(value);
            break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            const void* p = v.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(value))
                                                  : sqlite3_value_blob(value);
            v.offset = arena_.size();
            v.size = static_cast<size_t>(sqlite3_value_bytes(value));
            if (v.size != 0)
                arena_.append(static_cast<const char*>(p), v.size);
            break;
        }
        default:
            break;
        }
        values_.push_back(v);
    }

    // Value i of partner `partner` as the function's result.
    void Result(sqlite3_context* context, size_t partner, size_t i) const
    {
        const Value& v = values_[partner * width_ + i];
        switch (v.type) {
        case SQLITE_INTEGER:
            sqlite3_result_int64(context, v.integer);
            return;
        case SQLITE_FLOAT:
            sqlite3_result_double(context, v.real);
            return;
        case SQLITE_TEXT:
            sqlite3_result_text(context, arena_.data() + v.offset, static_cast<int>(v.size), SQLITE_STATIC);
            return;
        case SQLITE_BLOB:
            sqlite3_result_blob(context, arena_.data() + v.offset, static_cast<int>(v.size), SQLITE_STATIC);
            return;
        default:
            sqlite3_result_null(context);
            return;
        }
    }

private:
    struct Value {
        int type = SQLITE_NULL;
        union {
            sqlite3_int64 integer;
            double real = 0;
        };
        size_t offset = 0;
        size_t size = 0;
    };
    size_t width_;
    std::vector<Value> values_;
    std::string arena_;   // only appended to while the table is built
};

class KeyTable {
public:

    // The key of the probing values (argv), or false when one is NULL.
    bool Key(int argc, sqlite3_value** argv, std::string& out) const
    {
        out.clear();
        if (static_cast<size_t>(argc) != collations_.size())
            return false;
        for (int i = 0; i < argc; ++i)
            if (!AppendKey(argv[i], collations_[static_cast<size_t>(i)], out))
                return false;
        return true;
    }

    // Index of the entry of the probing values; -1 for none.
    // The values of one row are probed once for the condition and once per
    // assigned field: the last probe's values, as given, answer again.
    int64_t Find(int argc, sqlite3_value** argv)
    {
        if (SameAsLast(argc, argv))
            return lastFound_;
        const int64_t found = FindOnce(argc, argv);
        haveLast_ = Remember(argc, argv);
        return found;
    }
    // The same for values probed once per row.
    int64_t FindOnce(int argc, sqlite3_value** argv)
    {
        haveLast_ = false;
        if (!Key(argc, argv, probe_))
            return -1;
        const int64_t* found = entries_.Find(probe_);
        lastFound_ = found == nullptr ? -1 : *found;
        return lastFound_;
    }

    std::vector<Collation> collations_;
    KeyMap entries_;                                         // key -> count, or partner index
    PartnerValues partners_;                                 // Partner: the values, by index
    bool repeated_ = false;                                  // only keys counted twice or more

private:
    // The bytes of a text or BLOB value; false for other kinds.
    static bool Bytes(sqlite3_value* value, int& type, std::string_view& bytes)
    {
        type = sqlite3_value_type(value);
        const void* p;
        if (type == SQLITE_TEXT)
            p = sqlite3_value_text(value);
        else if (type == SQLITE_BLOB)
            p = sqlite3_value_blob(value);
        else
            return false;
        bytes = {static_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(value))};
        return true;
    }
    bool SameAsLast(int argc, sqlite3_value** argv) const
    {
        if (!haveLast_)
            return false;
        size_t at = 0;
        for (int i = 0; i < argc; ++i) {
            int type;
            std::string_view bytes;
            if (!Bytes(argv[i], type, bytes) || at + 1 + sizeof(size_t) + bytes.size() > last_.size()
                || last_[at] != static_cast<char>(type))
                return false;
            size_t n;
            std::memcpy(&n, last_.data() + at + 1, sizeof n);
            at += 1 + sizeof n;
            if (n != bytes.size() || (n != 0 && std::memcmp(last_.data() + at, bytes.data(), n) != 0))
                return false;
            at += n;
        }
        return at == last_.size();
    }
    bool Remember(int argc, sqlite3_value** argv)
    {
        last_.clear();
        for (int i = 0; i < argc; ++i) {
            int type;
            std::string_view bytes;
            if (!Bytes(argv[i], type, bytes))
                return false;
            const size_t n = bytes.size();
            last_ += static_cast<char>(type);
            last_.append(reinterpret_cast<const char*>(&n), sizeof n);
            last_.append(bytes);
        }
        return true;
    }

    std::string probe_;
    std::string last_;   // the last probe's values: kind, length, bytes each
    int64_t lastFound_ = -1;
    bool haveLast_ = false;
};

void KeyTableDeleter::operator()(KeyTable* table) const { delete table; }

namespace {

using Tables = std::vector<KeyTablePtr>;

KeyTable* TableOf(sqlite3_context* context, sqlite3_value* slot)
{
    auto* tables = static_cast<Tables*>(sqlite3_user_data(context));
    const sqlite3_int64 i = sqlite3_value_int64(slot);
    if (i < 0 || static_cast<size_t>(i) >= tables->size() || !(*tables)[static_cast<size_t>(i)]) {
        sqlite3_result_error(context, "no key table", -1);
        return nullptr;
    }
    return (*tables)[static_cast<size_t>(i)].get();
}

// vornicle_key_in(slot, x...): 1 when the key is held (more than once for
// the repeated keys), else 0.
void KeyIn(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    KeyTable* table = TableOf(context, argv[0]);
    if (table == nullptr)
        return;
    const int64_t found = table->FindOnce(argc - 1, argv + 1);
    sqlite3_result_int(context, found >= (table->repeated_ ? 2 : 1) ? 1 : 0);
}

// vornicle_partner(slot, i, x...): value i of the partner (i = -1: 1 when
// there is one, else 0).
void Partner(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    KeyTable* table = TableOf(context, argv[0]);
    if (table == nullptr)
        return;
    const sqlite3_int64 i = sqlite3_value_int64(argv[1]);
    const int64_t found = table->Find(argc - 2, argv + 2);
    if (i < 0) {
        sqlite3_result_int(context, found >= 0 ? 1 : 0);
        return;
    }
    if (found < 0) {
        sqlite3_result_null(context);
        return;
    }
    if (static_cast<size_t>(i) >= table->partners_.Width()) {
        sqlite3_result_error(context, "no such partner value", -1);
        return;
    }
    table->partners_.Result(context, static_cast<size_t>(found), static_cast<size_t>(i));
}

}  // namespace

bool RegisterKeyFunctions(sqlite3* db, std::vector<KeyTablePtr>* tables)
{
    const int flags = SQLITE_UTF8 | SQLITE_DIRECTONLY;
    return sqlite3_create_function_v2(db, "vornicle_key_in", -1, flags, tables, KeyIn, nullptr, nullptr, nullptr)
               == SQLITE_OK
           && sqlite3_create_function_v2(db, "vornicle_partner", -1, flags, tables, Partner, nullptr, nullptr,
                                         nullptr)
                  == SQLITE_OK;
}

KeyTablePtr BuildKeyTable(sqlite3* db, const KeyedStatement& k, std::string& error)
{
    error.clear();
    KeyTablePtr table(new KeyTable);
    for (size_t i = 0; i < k.keyColumns.size(); ++i) {
        const auto key = KeyCollation(db, k.keyTable, k.keyColumns[i], error);
        const auto probe = KeyCollation(db, k.probeTable, k.probeColumns[i], error);
        if (!key || !probe || *key != *probe)
            return nullptr;
        table->collations_.push_back(*key);
    }
    const auto fail = [db, &error](const char* what) -> KeyTablePtr {
        error = std::string(what) + ": " + sqlite3_errmsg(db);
        return nullptr;
    };

    std::string sql = "SELECT ";
    for (size_t i = 0; i < k.keyColumns.size(); ++i)
    {
        if (i != 0)
            sql += ',';
        sql += QuoteIdentifier(k.keyColumns[i]);
    }
    const bool counted = k.kind == KeyedStatement::Kind::Repeated;
    if (counted) {
        sql += ',';
        sql += k.countedColumn == "*" ? std::string("1") : QuoteIdentifier(k.countedColumn);
    }
    sql += " FROM " + QuoteIdentifier(k.keyTable);
    Statement scan;
    if (!scan.Prepare(db, sql))
        return fail("read the keys");

    // Partner: the lookup the statement itself makes, once per distinct key.
    Statement lookup;
    if (k.kind == KeyedStatement::Kind::Partner) {
        std::string text = "SELECT ";
        for (size_t i = 0; i < k.values.size(); ++i) {
            if (i != 0)
                text += ',';
            text += k.values[i];
        }
        text += " FROM " + QuoteIdentifier(k.keyTable) + " WHERE ";
        for (size_t i = 0; i < k.keyColumns.size(); ++i) {
            text += i != 0 ? " AND ?=" : "?=";
            text += QuoteIdentifier(k.keyTable);
            text += '.';
            text += QuoteIdentifier(k.keyColumns[i]);
        }
        text += " LIMIT 1";
        if (!lookup.Prepare(db, text))
            return fail("look up the partners");
        table->partners_ = PartnerValues(static_cast<size_t>(sqlite3_column_count(lookup.stmt)));
    }
    table->repeated_ = counted;
    size_t expected = 0;
    if (counted) {
        // The largest row id bounds the keys of most tables, at the cost of
        // one step down the table: the keys are stored without regrowing.
        Statement last;
        const std::string text = "SELECT max(rowid) FROM " + QuoteIdentifier(k.keyTable);
        if (last.Prepare(db, text)
            && sqlite3_step(last.stmt) == SQLITE_ROW) {
            const sqlite3_int64 rows = sqlite3_column_int64(last.stmt, 0);
            if (rows > 0)
                expected = static_cast<size_t>(std::min<sqlite3_int64>(rows, sqlite3_int64(1) << 26));
        }
    }
    // The map of the other forms grows with the distinct keys, which are
    // often far fewer than the rows: a smaller map is probed faster.
    RepeatedKeys repeated;
    if (counted)
        repeated.Reserve(expected);
    const int keys = static_cast<int>(k.keyColumns.size());
    std::vector<sqlite3_value*> row(static_cast<size_t>(keys));
    std::string key;
    int rc;
    while ((rc = sqlite3_step(scan.stmt)) == SQLITE_ROW) {
        for (int i = 0; i < keys; ++i)
            row[static_cast<size_t>(i)] = sqlite3_column_value(scan.stmt, i);
        if (!table->Key(keys, row.data(), key))
            continue;   // NULL never matches
        if (table->entries_.Full() || repeated.Full()) {
            error.clear();   // beyond the maps' reach: run as written
            return nullptr;
        }
        if (counted) {
            if (sqlite3_column_type(scan.stmt, keys) != SQLITE_NULL)
                repeated.Add(key);
            continue;
        }
        bool added = false;
        int64_t& entry = table->entries_.Insert(key, added);
        if (k.kind == KeyedStatement::Kind::KeyIn) {
            entry = 1;
            continue;
        }
        if (!added)
            continue;
        entry = -1;   // no partner until the lookup finds one
        sqlite3_reset(lookup.stmt);
        for (int i = 0; i < keys; ++i)
            sqlite3_bind_value(lookup.stmt, i + 1, row[static_cast<size_t>(i)]);
        const int found = sqlite3_step(lookup.stmt);
        if (found == SQLITE_ROW) {
            entry = static_cast<int64_t>(table->partners_.Size());
            for (size_t c = 0; c < table->partners_.Width(); ++c)
                table->partners_.Add(sqlite3_column_value(lookup.stmt, static_cast<int>(c)));
        } else if (found != SQLITE_DONE) {
            return fail("look up a partner");
        }
    }
    if (rc != SQLITE_DONE)
        return fail("read the keys");
    // Only the repeated keys are probed for: a small map stays in the cache.
    if (counted)
        repeated.Collect(table->entries_);
    return table;
}

std::string KeyedSql(const KeyedStatement& k, size_t slot)
{
    std::string probes;
    for (const std::string& p : k.probes) {
        probes += ',';
        probes += p;
    }
    const std::string s = std::to_string(slot);
    if (k.kind != KeyedStatement::Kind::Partner)
        return k.head + "vornicle_key_in(" + s + probes + ")";
    std::string sql = "UPDATE " + QuoteIdentifier(k.probeTable) + " SET ";
    for (size_t i = 0; i < k.assignColumns.size(); ++i) {
        if (i != 0)
            sql += ',';
        sql += k.assignColumns[i];
        sql += "=vornicle_partner(";
        sql += s;
        sql += ',';
        sql += std::to_string(i);
        sql += probes;
        sql += ')';
    }
    sql += " WHERE vornicle_partner(";
    sql += s;
    sql += ",-1";
    sql += probes;
    sql += ')';
    return sql;
}

}  // namespace vornicle::store_detail
