// The pre-update hook is declared only where asked for; Debian's library
// (and the Windows build, made with Debian's options) has it.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include "store/content_watch.h"

#include "base/key_map.h"

#include <cstring>

namespace vornicle::store_detail {

// Clears both sums and the unreadable flag, then hooks db with this watch as context; Stop first
// unhooks any earlier connection, so a watch follows one connection at a time, and a null db only
// stops it.
void ContentWatch::Start(sqlite3* db)
{
    Stop();
    sum_[0] = sum_[1] = 0;
    unreadable_ = false;
    db_ = db;
    if (db_ != nullptr)
        sqlite3_preupdate_hook(db_, &ContentWatch::Hook, this);
}

// Unhooks only the connection hooked in Start; the sums and the flag are left as they are.
void ContentWatch::Stop()
{
    if (db_ != nullptr)
        sqlite3_preupdate_hook(db_, nullptr, nullptr);
    db_ = nullptr;
}

// Whether the row being updated keeps every value (type and bytes).
static bool SameValues(sqlite3* db)
{
    // A value that cannot be read counts as a difference, so the row is then summed as a removal
    // and an addition.
    const int columns = sqlite3_preupdate_count(db);
    for (int i = 0; i < columns; ++i) {
        sqlite3_value* before = nullptr;
        sqlite3_value* after = nullptr;
        if (sqlite3_preupdate_old(db, i, &before) != SQLITE_OK || sqlite3_preupdate_new(db, i, &after) != SQLITE_OK
            || before == nullptr || after == nullptr)
            return false;
        const int type = sqlite3_value_type(before);
        if (type != sqlite3_value_type(after))
            return false;
        switch (type) {
        case SQLITE_NULL:
            break;
        case SQLITE_INTEGER:
            if (sqlite3_value_int64(before) != sqlite3_value_int64(after))
                return false;
            break;
        case SQLITE_FLOAT: {
            const double x = sqlite3_value_double(before);
            const double y = sqlite3_value_double(after);
            // Bits are compared, not numbers: 0.0 and -0.0 differ here, so an update between them
            // is summed.
            if (std::memcmp(&x, &y, sizeof x) != 0)
                return false;
            break;
        }
        default: {
            const void* a = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(before))
                                                : sqlite3_value_blob(before);
            const int na = sqlite3_value_bytes(before);
            const void* b = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(after))
                                                : sqlite3_value_blob(after);
            const int nb = sqlite3_value_bytes(after);
            // The length check comes first, and memcmp runs only for non-empty values, whose
            // pointers hold bytes.
            if (na != nb || (na > 0 && std::memcmp(a, b, static_cast<size_t>(na)) != 0))
                return false;
        }
        }
    }
    return true;
}

void ContentWatch::Hook(void* self, sqlite3* db, int op, const char* schema, const char* table, sqlite3_int64 oldKey,
                        sqlite3_int64 newKey)
{
    auto& watch = *static_cast<ContentWatch*>(self);
    // The temporary tables are the connection's own scratch, not stored data.
    if (schema != nullptr && std::strcmp(schema, "temp") == 0)
        return;
    // A row written with the values it holds adds and takes away the same:
    // told apart at the cost of a comparison (a match run again writes a
    // month of such rows).
    if (op == SQLITE_UPDATE && oldKey == newKey && SameValues(db))
        return;
    // An update counts as removing the old row image and adding the new one; a delete only
    // removes, an insert only adds, so inserting a row and deleting it again leaves both sums
    // where they were.
    if (op == SQLITE_DELETE || op == SQLITE_UPDATE)
        watch.AddRow(db, table, oldKey, true, false);
    if (op == SQLITE_INSERT || op == SQLITE_UPDATE)
        watch.AddRow(db, table, newKey, false, true);
}

// Each field carries an 8-byte length, so neighbouring fields cannot run together: "ab" then "c"
// encodes differently from "a" then "bc".
static void Append(std::string& row, const void* bytes, size_t size)
{
    const auto length = static_cast<uint64_t>(size);
    row.append(reinterpret_cast<const char*>(&length), sizeof length);
    row.append(static_cast<const char*>(bytes), size);
}

void ContentWatch::AddRow(sqlite3* db, const char* table, sqlite3_int64 key, bool old, bool adding)
{
    // row_ is a reused buffer holding the encoding of one row image: table name, key, then each
    // column.
    row_.clear();
    Append(row_, table, std::strlen(table));
    Append(row_, &key, sizeof key);
    const int columns = sqlite3_preupdate_count(db);
    for (int i = 0; i < columns; ++i) {
        sqlite3_value* value = nullptr;
        if ((old ? sqlite3_preupdate_old(db, i, &value) : sqlite3_preupdate_new(db, i, &value)) != SQLITE_OK
            || value == nullptr) {
            unreadable_ = true;
            return;
        }
        const int type = sqlite3_value_type(value);
        // A type byte goes before each value, so integer 1 and text "1" encode differently; a NULL
        // adds only its type byte.
        row_.push_back(static_cast<char>(type));
        switch (type) {
        case SQLITE_INTEGER: {
            const sqlite3_int64 n = sqlite3_value_int64(value);
            Append(row_, &n, sizeof n);
            break;
        }
        case SQLITE_FLOAT: {
            const double x = sqlite3_value_double(value);
            Append(row_, &x, sizeof x);
            break;
        }
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            const void* bytes = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(value))
                                                   : sqlite3_value_blob(value);
            Append(row_, bytes, static_cast<size_t>(sqlite3_value_bytes(value)));
            break;
        }
        default:
            break;
        }
    }
    // Two hashes of the row, the second over one more fixed byte, feed two separate sums, so a
    // change goes unnoticed only if both sums miss it.
    const uint64_t first = base::KeyHash(row_);
    row_.push_back('\x5a');
    const uint64_t second = base::KeyHash(row_);
    // Added rows raise both sums and removed rows lower them by the same hashes, so the order of
    // changes does not matter.
    if (adding) {
        sum_[0] += first;
        sum_[1] += second;
    } else {
        sum_[0] -= first;
        sum_[1] -= second;
    }
}

}  // namespace vornicle::store_detail
