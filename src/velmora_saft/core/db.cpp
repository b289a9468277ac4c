/*
 * Wraps DuckDB's C interface in owning C++ objects that turn its error states into DbError.
 * Opening a file goes through a process-wide registry, so connections to one path share one
 * instance, and a reopen waits until a closing instance has let go of the file. Queries run
 * directly or through a prepared statement, and their column chunks become rows, either all at
 * once or in batches. Bulk loads go the other way, value by value or a chunk at a time. Each
 * handle is destroyed by the object that owns it, and error texts are copied before the handle
 * holding them goes.
 */
#include "velmora_saft/core/db.h"

#include <duckdb.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>

// Owns a DuckDB result. A result must be destroyed even when its query failed, so callers set
// valid straight after the call and before they look at the state.
struct _duckdb_result_holder {
    duckdb_result res{};
    bool valid = false;
    ~_duckdb_result_holder() {
        if (valid) duckdb_destroy_result(&res);
    }
};

namespace velmora_saft::core::db {

namespace fs = std::filesystem;

// One open DuckDB instance, shared by its connections through shared_ptr. DatabaseDeleter closes
// it when the last of them lets go.
class Database {
public:
    duckdb_database handle = nullptr;
    std::string key;  // canonical path; empty for in-memory
    // How the instance was opened; open_database compares it with what a later caller asks for.
    bool read_only = false;
    // Connections open on the instance, so that interrupt_all reaches queries of other objects;
    // a handle is disconnected under this lock, never while it is being interrupted.
    std::mutex live_mutex;
    std::set<duckdb_connection> live;
};

namespace {

// Recursive: a handle released while the lock is held (an error path) runs the deleter, which locks too.
std::recursive_mutex& registry_mutex() {
    // Created on first use, so it is ready even when a static object in another source file opens
    // a database during start-up.
    static std::recursive_mutex m;
    return m;
}

// Signalled whenever an instance has finished closing.
std::condition_variable_any& registry_closed() {
    // The _any variant is needed because std::condition_variable works only with std::mutex. Its
    // wait releases one level of the recursive lock, so a waiter must hold the lock exactly once.
    static std::condition_variable_any c;
    return c;
}

// An entry lives from the open until its instance is closed: after the last holder lets go the
// weak pointer is expired, but the file is still held until the deleter has closed it.
struct Entry {
    // Weak, so the registry alone never keeps a database open.
    std::weak_ptr<Database> weak;
    // Identifies the owner of the entry while it is closing, when the weak pointer can no longer
    // be locked.
    Database* instance = nullptr;
};

std::map<std::string, Entry>& registry() {
    static std::map<std::string, Entry> r;
    return r;
}

// Called with the key just before a file instance is closed; empty when no hook is set. Read and
// replaced under the registry lock.
std::function<void(const std::string&)>& close_hook() {
    static std::function<void(const std::string&)> h;
    return h;
}

// Gives different spellings of one path the same registry key. With /data as the current directory
// and a an ordinary directory in it, "a/../x.duckdb" and "x.duckdb" both give "/data/x.duckdb".
// The file need not exist yet; if resolving fails, the plain absolute path is used.
std::string canonical_key(const fs::path& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return (ec ? fs::absolute(path) : p).string();
}

// The entry stays in the registry until the instance has checkpointed and released the file, so
// a reopen of the same file waits for the close instead of opening a second instance over it.
// Other files are not held up by a long checkpoint: the close runs outside the lock.
struct DatabaseDeleter {
    // The order matters: hook, close, removal of the entry, then the signal. Removing the entry
    // before the close would let another thread open the file while it is still held.
    void operator()(Database* db) const {
        if (!db->key.empty()) {
            std::function<void(const std::string&)> hook;
            {
                std::lock_guard<std::recursive_mutex> lock(registry_mutex());
                // Copied under the lock and called outside it, so a slow hook does not block opens
                // of other files.
                hook = close_hook();
            }
            if (hook) hook(db->key);
        }
        if (db->handle) duckdb_close(&db->handle);
        if (!db->key.empty()) {
            std::lock_guard<std::recursive_mutex> lock(registry_mutex());
            auto it = registry().find(db->key);
            // Removes only the entry that belongs to this instance.
            if (it != registry().end() && it->second.instance == db) registry().erase(it);
        }
        // Waiters look the key up again after waking, so a signal for a different file only costs
        // them one more lookup.
        registry_closed().notify_all();
        delete db;
    }
};

// A null path opens an in-memory database. Options that are not set keep DuckDB's defaults.
duckdb_database open_handle(const char* path, const OpenOptions& options) {
    duckdb_config config = nullptr;
    if (duckdb_create_config(&config) != DuckDBSuccess) throw DbError("duckdb_create_config failed");
    duckdb_set_config(config, "access_mode", options.read_only ? "READ_ONLY" : "READ_WRITE");
    if (options.memory_limit) duckdb_set_config(config, "memory_limit", options.memory_limit->c_str());
    if (options.threads) duckdb_set_config(config, "threads", std::to_string(*options.threads).c_str());
    duckdb_database handle = nullptr;
    char* err = nullptr;
    const auto state = duckdb_open_ext(path, &handle, config, &err);
    // The configuration is no longer needed once the open has returned, so it is released here for
    // success and failure alike.
    duckdb_destroy_config(&config);
    if (state != DuckDBSuccess) {
        // The message is copied before DuckDB's own buffer is freed.
        std::string msg = err ? err : "cannot open database";
        if (err) duckdb_free(err);
        throw DbError(msg);
    }
    return handle;
}

// Gives the type shown in a frame's header. Types not listed, such as enums, are reported as Text,
// including some that read_vector then refuses to read.
ValueType value_type_of(duckdb_type t) {
    switch (t) {
        case DUCKDB_TYPE_BOOLEAN: return ValueType::Bool;
        case DUCKDB_TYPE_TINYINT: case DUCKDB_TYPE_SMALLINT: case DUCKDB_TYPE_INTEGER: case DUCKDB_TYPE_BIGINT:
        case DUCKDB_TYPE_UTINYINT: case DUCKDB_TYPE_USMALLINT: case DUCKDB_TYPE_UINTEGER:
            return ValueType::Int;
        case DUCKDB_TYPE_UBIGINT: case DUCKDB_TYPE_HUGEINT: case DUCKDB_TYPE_UHUGEINT:
            return ValueType::Int;  // becomes Decimal(scale 0) per value when it does not fit
        case DUCKDB_TYPE_FLOAT: case DUCKDB_TYPE_DOUBLE: return ValueType::Double;
        case DUCKDB_TYPE_DECIMAL: return ValueType::Decimal;
        case DUCKDB_TYPE_DATE: return ValueType::Date;
        case DUCKDB_TYPE_TIMESTAMP: case DUCKDB_TYPE_TIMESTAMP_S: case DUCKDB_TYPE_TIMESTAMP_MS:
        case DUCKDB_TYPE_TIMESTAMP_NS: case DUCKDB_TYPE_TIMESTAMP_TZ:
            return ValueType::Timestamp;
        case DUCKDB_TYPE_SQLNULL: return ValueType::Null;
        default: return ValueType::Text;
    }
}

// Keeps a value as Int while it fits 64 signed bits. 9223372036854775807 stays Int;
// 9223372036854775808 becomes a Decimal with scale 0, so no digit is lost.
Value from_int128(int128 v) {
    if (v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max())
        return Value(static_cast<std::int64_t>(v));
    return Value(Decimal{v, 0});
}

// DuckDB stores short strings inside the struct and longer ones behind a pointer. Both are copied,
// because the memory belongs to the chunk and goes with it.
std::string string_of(const duckdb_string_t& s) {
    if (duckdb_string_is_inlined(s)) return std::string(s.value.inlined.inlined, s.value.inlined.length);
    return std::string(s.value.pointer.ptr, s.value.pointer.length);
}

// Reads one column vector of a chunk into rows[begin..begin+n).
void read_vector(duckdb_vector vec, idx_t n, std::vector<Row>& rows, std::size_t col) {
    // Must be destroyed on every way out, so the throw in the default branch releases it as well.
    duckdb_logical_type lt = duckdb_vector_get_column_type(vec);
    const duckdb_type t = duckdb_get_type_id(lt);
    void* data = duckdb_vector_get_data(vec);
    uint64_t* validity = duckdb_vector_get_validity(vec);
    std::uint8_t dec_scale = 0;
    duckdb_type dec_internal = DUCKDB_TYPE_INVALID;
    if (t == DUCKDB_TYPE_DECIMAL) {
        dec_scale = duckdb_decimal_scale(lt);
        dec_internal = duckdb_decimal_internal_type(lt);
    }
    for (idx_t i = 0; i < n; ++i) {
        Value& out = rows[i][col];
        // A missing validity mask means that no row is NULL. The data slot of a NULL row has no
        // defined content, so it is skipped without being read.
        if (validity && !duckdb_validity_row_is_valid(validity, i)) {
            out = Value();
            continue;
        }
        switch (t) {
            case DUCKDB_TYPE_BOOLEAN: out = Value(static_cast<bool*>(data)[i]); break;
            case DUCKDB_TYPE_TINYINT: out = Value(static_cast<std::int64_t>(static_cast<int8_t*>(data)[i])); break;
            case DUCKDB_TYPE_SMALLINT: out = Value(static_cast<std::int64_t>(static_cast<int16_t*>(data)[i])); break;
            case DUCKDB_TYPE_INTEGER: out = Value(static_cast<std::int64_t>(static_cast<int32_t*>(data)[i])); break;
            case DUCKDB_TYPE_BIGINT: out = Value(static_cast<int64_t*>(data)[i]); break;
            case DUCKDB_TYPE_UTINYINT: out = Value(static_cast<std::int64_t>(static_cast<uint8_t*>(data)[i])); break;
            case DUCKDB_TYPE_USMALLINT: out = Value(static_cast<std::int64_t>(static_cast<uint16_t*>(data)[i])); break;
            case DUCKDB_TYPE_UINTEGER: out = Value(static_cast<std::int64_t>(static_cast<uint32_t*>(data)[i])); break;
            case DUCKDB_TYPE_UBIGINT: out = from_int128(static_cast<int128>(static_cast<uint64_t*>(data)[i])); break;
            case DUCKDB_TYPE_HUGEINT: {
                const auto h = static_cast<duckdb_hugeint*>(data)[i];
                // The upper half carries the sign and the lower half is unsigned. Upper -1 with
                // lower 18446744073709551615 gives -1.
                out = from_int128((static_cast<int128>(h.upper) << 64) | static_cast<int128>(h.lower));
                break;
            }
            case DUCKDB_TYPE_UHUGEINT: {
                const auto h = static_cast<duckdb_uhugeint*>(data)[i];
                out = from_int128(static_cast<int128>((static_cast<uint128>(h.upper) << 64) | h.lower));
                break;
            }
            case DUCKDB_TYPE_FLOAT: out = Value(static_cast<double>(static_cast<float*>(data)[i])); break;
            case DUCKDB_TYPE_DOUBLE: out = Value(static_cast<double*>(data)[i]); break;
            case DUCKDB_TYPE_DECIMAL: {
                int128 u = 0;
                // DuckDB picks the storage by the declared width. A DECIMAL(5,2) is held as a
                // 32-bit integer, so 123.45 arrives as 12345 with scale 2; the widest ones use the
                // 128-bit form in the default branch.
                switch (dec_internal) {
                    case DUCKDB_TYPE_SMALLINT: u = static_cast<int16_t*>(data)[i]; break;
                    case DUCKDB_TYPE_INTEGER: u = static_cast<int32_t*>(data)[i]; break;
                    case DUCKDB_TYPE_BIGINT: u = static_cast<int64_t*>(data)[i]; break;
                    default: {
                        const auto h = static_cast<duckdb_hugeint*>(data)[i];
                        u = (static_cast<int128>(h.upper) << 64) | static_cast<int128>(h.lower);
                    }
                }
                out = Value(Decimal{u, dec_scale});
                break;
            }
            case DUCKDB_TYPE_DATE: out = Value(Date{static_cast<duckdb_date*>(data)[i].days}); break;
            case DUCKDB_TYPE_TIMESTAMP: case DUCKDB_TYPE_TIMESTAMP_TZ:
                out = Value(Timestamp{static_cast<duckdb_timestamp*>(data)[i].micros}); break;
            // Timestamp counts microseconds, so seconds and milliseconds are scaled up and
            // nanoseconds down. The division drops the rest: 1999 ns become 1 µs.
            case DUCKDB_TYPE_TIMESTAMP_S: out = Value(Timestamp{static_cast<int64_t*>(data)[i] * 1000000}); break;
            case DUCKDB_TYPE_TIMESTAMP_MS: out = Value(Timestamp{static_cast<int64_t*>(data)[i] * 1000}); break;
            case DUCKDB_TYPE_TIMESTAMP_NS: out = Value(Timestamp{static_cast<int64_t*>(data)[i] / 1000}); break;
            case DUCKDB_TYPE_VARCHAR: case DUCKDB_TYPE_BLOB:
                out = Value(string_of(static_cast<duckdb_string_t*>(data)[i])); break;
            case DUCKDB_TYPE_ENUM: {
                idx_t idx = 0;
                // The column holds positions in the enum's dictionary, and the integer width of a
                // position depends on the type, so it must be asked for before reading.
                switch (duckdb_enum_internal_type(lt)) {
                    case DUCKDB_TYPE_UTINYINT: idx = static_cast<uint8_t*>(data)[i]; break;
                    case DUCKDB_TYPE_USMALLINT: idx = static_cast<uint16_t*>(data)[i]; break;
                    default: idx = static_cast<uint32_t*>(data)[i];
                }
                // DuckDB allocates this string for the caller, so it is freed after the copy. A
                // null result becomes an empty text.
                char* s = duckdb_enum_dictionary_value(lt, idx);
                out = Value(std::string(s ? s : ""));
                duckdb_free(s);
                break;
            }
            default:
                // Reached only for a value that is not NULL, so an unsupported column that holds
                // nothing but NULLs is still read without an error.
                duckdb_destroy_logical_type(&lt);
                throw DbError("column type not supported by the reader; cast it in SQL");
        }
    }
    duckdb_destroy_logical_type(&lt);
}

// Replaces whatever both vectors held and copies the names, since DuckDB's pointers end with the
// result.
void header_of(duckdb_result* res, std::vector<std::string>& columns, std::vector<ValueType>& types) {
    const idx_t n = duckdb_column_count(res);
    columns.clear();
    types.clear();
    for (idx_t c = 0; c < n; ++c) {
        columns.emplace_back(duckdb_column_name(res, c));
        types.push_back(value_type_of(duckdb_column_type(res, c)));
    }
}

// Appends the rows of one chunk to frame.rows.
void append_chunk(duckdb_data_chunk chunk, Frame& frame) {
    const idx_t n = duckdb_data_chunk_get_size(chunk);
    const idx_t cols = duckdb_data_chunk_get_column_count(chunk);
    // Chunks are stored by column, so all rows are created first with NULL cells and filled one
    // column at a time. They move into the frame only after the last column, so a failed read adds
    // none of this chunk's rows.
    std::vector<Row> rows(n, Row(cols));
    for (idx_t c = 0; c < cols; ++c) read_vector(duckdb_data_chunk_get_vector(chunk, c), n, rows, c);
    for (auto& r : rows) frame.rows.push_back(std::move(r));
}

// Fetches chunks until DuckDB returns none, holding the complete result in memory. A chunk is
// destroyed on the error path too; the result itself stays with the caller.
Frame materialise(duckdb_result* res) {
    Frame frame;
    header_of(res, frame.columns, frame.types);
    while (duckdb_data_chunk chunk = duckdb_fetch_chunk(*res)) {
        try {
            append_chunk(chunk, frame);
        } catch (...) {
            duckdb_destroy_data_chunk(&chunk);
            throw;
        }
        duckdb_destroy_data_chunk(&chunk);
    }
    return frame;
}

// Positions start at 1, as in DuckDB.
void bind_value(duckdb_prepared_statement stmt, idx_t i, const Value& v) {
    // Starts as an error, so a value type without a case throws instead of leaving the parameter
    // unbound.
    duckdb_state st = DuckDBError;
    switch (v.type()) {
        case ValueType::Null: st = duckdb_bind_null(stmt, i); break;
        case ValueType::Bool: st = duckdb_bind_boolean(stmt, i, v.as_bool()); break;
        case ValueType::Int: st = duckdb_bind_int64(stmt, i, v.as_int()); break;
        case ValueType::Double: st = duckdb_bind_double(stmt, i, v.as_double()); break;
        case ValueType::Decimal: {
            const Decimal& d = v.as_decimal();
            duckdb_decimal dd;
            dd.scale = d.scale;
            // 38 is DuckDB's largest decimal width; the scale comes from the value itself.
            dd.width = 38;
            // Splits the 128-bit number into halves, the reverse of what read_vector does: -1
            // gives a lower half with all bits set and an upper half of -1.
            dd.value.lower = static_cast<uint64_t>(d.units);
            dd.value.upper = static_cast<int64_t>(d.units >> 64);
            st = duckdb_bind_decimal(stmt, i, dd);
            break;
        }
        case ValueType::Date: st = duckdb_bind_date(stmt, i, duckdb_date{v.as_date().days}); break;
        case ValueType::Timestamp: st = duckdb_bind_timestamp(stmt, i, duckdb_timestamp{v.as_timestamp().micros}); break;
        case ValueType::Text: {
            const auto& s = v.as_text();
            // Bound with its length, so a text may contain zero bytes.
            st = duckdb_bind_varchar_length(stmt, i, s.data(), s.size());
            break;
        }
    }
    if (st != DuckDBSuccess) {
        const char* e = duckdb_prepare_error(stmt);
        throw DbError(e ? e : "cannot bind parameter " + std::to_string(i));
    }
}

}  // namespace

// Returns the shared instance for a file, opening it if the process has none. Connections made
// from the returned pointer see the same database.
std::shared_ptr<Database> open_database(const fs::path& path, const OpenOptions& options) {
    const std::string p = path.string();
    if (p.empty() || p == ":memory:") {
        // In-memory databases have no key and skip the registry, so each call creates a separate
        // one.
        duckdb_database handle = open_handle(nullptr, options);
        auto db = std::shared_ptr<Database>(new Database, DatabaseDeleter{});
        db->handle = handle;
        return db;
    }
    const std::string key = canonical_key(path);
    std::unique_lock<std::recursive_mutex> lock(registry_mutex());
    // Looks the key up again after each wait, because another thread may have opened the file in
    // the meantime.
    for (;;) {
        auto it = registry().find(key);
        if (it == registry().end()) break;
        if (auto existing = it->second.weak.lock()) {
            // A read-only instance cannot serve a caller who wants to write. The reverse is
            // allowed: a read-only request receives the existing writable instance. The memory
            // limit and thread count of a later caller have no effect on an instance already open.
            if (existing->read_only && !options.read_only)
                throw DbError("database " + key + " is open read-only in this process");
            return existing;
        }
        registry_closed().wait(lock);  // its last holder is closing it
    }
    // Opened while the registry lock is held, so two threads cannot both find the key missing and
    // open the same file twice.
    duckdb_database handle = open_handle(key.c_str(), options);
    Database* raw = nullptr;
    try {
        raw = new Database;
    } catch (...) {
        // Nothing owns the handle yet, so it is closed by hand before the exception goes on.
        duckdb_close(&handle);
        throw;
    }
    raw->key = key;
    raw->read_only = options.read_only;
    raw->handle = handle;
    // From here the deleter does the clean-up. The key and handle are set before, because it
    // relies on both.
    auto db = std::shared_ptr<Database>(raw, DatabaseDeleter{});
    Entry& entry = registry()[key];
    entry.instance = raw;
    entry.weak = db;
    return db;
}

// Asks DuckDB to stop what is running on each connection of the file and returns how many
// connections were asked, idle ones included. A file that is not open gives 0.
int interrupt_all(const fs::path& path) {
    // Declared before the locks, so it is released after them. If this turns out to be the last
    // holder, the instance is closed with neither lock held and its mutex is already unlocked when
    // it is deleted.
    std::shared_ptr<Database> db;
    {
        std::lock_guard<std::recursive_mutex> lock(registry_mutex());
        auto it = registry().find(canonical_key(path));
        if (it != registry().end()) db = it->second.weak.lock();
    }
    if (!db) return 0;
    std::lock_guard<std::mutex> lock(db->live_mutex);
    for (duckdb_connection c : db->live) duckdb_interrupt(c);
    return static_cast<int>(db->live.size());
}

// Also true while the last instance is still closing, since its entry stays until the file is
// released.
bool is_open_in_process(const fs::path& path) {
    const std::string key = canonical_key(path);
    std::lock_guard<std::recursive_mutex> lock(registry_mutex());
    return registry().count(key) > 0;
}

// Replaces the previous hook; an empty function switches it off.
void _set_close_hook(std::function<void(const std::string& key)> hook) {
    std::lock_guard<std::recursive_mutex> lock(registry_mutex());
    close_hook() = std::move(hook);
}

namespace {

// The text between `q` quotes, each inner `q` doubled.
std::string quoted(std::string_view text, char q) {
    std::string out(1, q);
    for (char c : text) {
        if (c == q) out.push_back(q);
        out.push_back(c);
    }
    out.push_back(q);
    return out;
}

}  // namespace

// For table and column names: a"b becomes "a""b".
std::string quote_ident(std::string_view name) { return quoted(name, '"'); }

// For text values inside SQL: l'an becomes 'l''an'.
std::string quote_literal(std::string_view text) { return quoted(text, '\''); }

// ---- Connection ----

struct Connection::Handle {
    // Null until the connection is complete; the destructor then has nothing to disconnect.
    _duckdb_connection* con = nullptr;
    std::shared_ptr<Database> db;  // the instance outlives every connection on it
    // The lock taken here ends with this body, before the db member is released. That release may
    // delete the Database along with its mutex.
    ~Handle() {
        if (!con) return;
        duckdb_connection c = con;
        // Out of interrupt_all's reach before the handle is gone.
        std::lock_guard<std::mutex> lock(db->live_mutex);
        db->live.erase(c);
        duckdb_disconnect(&c);
    }
};

// Connects first, then hands the raw handle to a shared Handle, and only then lists it as live for
// interrupt_all.
Connection::Connection(std::shared_ptr<Database> database) : db_(std::move(database)) {
    duckdb_connection con = nullptr;
    if (duckdb_connect(db_->handle, &con) != DuckDBSuccess) throw DbError("cannot connect to database");
    try {
        con_ = std::make_shared<Handle>();
    } catch (...) {
        // Without an owner for the handle yet, it must be disconnected here.
        duckdb_disconnect(&con);
        throw;
    }
    con_->con = reinterpret_cast<_duckdb_connection*>(con);
    con_->db = db_;
    std::lock_guard<std::mutex> lock(db_->live_mutex);
    db_->live.insert(con);
}

Connection Connection::open(const fs::path& path, const OpenOptions& options) {
    return Connection(open_database(path, options));
}

// The source is left without instance and handle, the same state as after close.
Connection::Connection(Connection&& o) noexcept : db_(std::move(o.db_)), con_(std::move(o.con_)) {}

Connection& Connection::operator=(Connection&& o) noexcept {
    // Without this test, moving a connection onto itself would close it.
    if (this != &o) {
        close();
        db_ = std::move(o.db_);
        con_ = std::move(o.con_);
    }
    return *this;
}

Connection::~Connection() { close(); }

_duckdb_connection* Connection::raw() const { return con_ ? con_->con : nullptr; }

// Gives up this object's share only. A StreamingResult holds the same Handle, so the real
// disconnect waits until it is gone too. Calling close twice is harmless.
void Connection::close() {
    con_.reset();
    db_.reset();
}

// Opens a second connection on the same instance. It has its own transaction, and temporary tables
// of this connection are not visible in it.
Connection Connection::cursor() const {
    if (!db_) throw DbError("connection is closed");
    return Connection(db_);
}

// Turns the use of a closed connection into a DbError before a null handle can reach DuckDB.
static duckdb_connection handle_of(const Connection& c) {
    if (!c.raw()) throw DbError("connection is closed");
    return c.raw();
}

void Connection::execute(std::string_view sql) {
    _duckdb_result_holder h;
    // DuckDB expects a zero-terminated string, which a string_view does not promise.
    const std::string q(sql);
    const auto st = duckdb_query(handle_of(*this), q.c_str(), &h.res);
    // Set once duckdb_query has returned. If handle_of throws, it stays false and there is no
    // result to destroy.
    h.valid = true;
    if (st != DuckDBSuccess) throw DbError(duckdb_result_error(&h.res));
}

void Connection::execute(std::string_view sql, const std::vector<Value>& params) {
    // The direct path also accepts several statements separated by semicolons; a prepared
    // statement takes just one.
    if (params.empty()) return execute(sql);
    auto stmt = prepare(sql);
    stmt.bind_all(params);
    stmt.execute();
}

// Reads the complete result into memory; stream is the way to read a large one in parts.
Frame Connection::query(std::string_view sql, const std::vector<Value>& params) {
    if (!params.empty()) {
        auto stmt = prepare(sql);
        stmt.bind_all(params);
        return stmt.query();
    }
    _duckdb_result_holder h;
    const std::string q(sql);
    const auto st = duckdb_query(handle_of(*this), q.c_str(), &h.res);
    h.valid = true;
    if (st != DuckDBSuccess) throw DbError(duckdb_result_error(&h.res));
    return materialise(&h.res);
}

// Returns the first cell of the first row. A result without rows gives a NULL value, which the
// caller cannot tell from a stored NULL. All rows are read first, so the SQL should limit them.
Value Connection::scalar(std::string_view sql, const std::vector<Value>& params) {
    Frame f = query(sql, params);
    if (f.rows.empty() || f.columns.empty()) return Value();
    return f.rows.front().front();
}

Statement Connection::prepare(std::string_view sql) {
    duckdb_prepared_statement stmt = nullptr;
    const std::string q(sql);
    if (duckdb_prepare(handle_of(*this), q.c_str(), &stmt) != DuckDBSuccess) {
        // A failed prepare still returns an object that holds the message and must be destroyed,
        // so the text is copied first.
        std::string msg = duckdb_prepare_error(stmt) ? duckdb_prepare_error(stmt) : "prepare failed";
        duckdb_destroy_prepare(&stmt);
        throw DbError(msg);
    }
    return Statement(reinterpret_cast<_duckdb_prepared_statement*>(stmt));
}

// Hands over the shared connection handle as well, so the stream can still be read after this
// Connection is closed.
StreamingResult Connection::stream(std::string_view sql, const std::vector<Value>& params, std::size_t batch_rows) {
    auto stmt = prepare(sql);
    stmt.bind_all(params);
    return StreamingResult(con_, std::move(stmt), batch_rows);
}

Appender Connection::appender(std::string_view table, std::string_view schema, std::string_view catalog) {
    duckdb_appender app = nullptr;
    const std::string t(table), s(schema), c(catalog);
    // An empty catalog or schema is passed as null, which leaves the choice to DuckDB's defaults.
    if (duckdb_appender_create_ext(handle_of(*this), c.empty() ? nullptr : c.c_str(), s.empty() ? nullptr : s.c_str(),
                                   t.c_str(), &app) != DuckDBSuccess) {
        std::string msg = app && duckdb_appender_error(app) ? duckdb_appender_error(app) : "cannot create appender";
        duckdb_appender_destroy(&app);
        throw DbError(msg);
    }
    return Appender(reinterpret_cast<_duckdb_appender*>(app));
}

// Creates an appender that feeds its rows to a query instead of a table; the query refers to them
// by table_name. is_bigint needs an entry for each column: true makes it BIGINT, false VARCHAR.
Appender Connection::query_appender(std::string_view query, std::string_view table_name,
                                    const std::vector<std::string>& columns, const std::vector<bool>& is_bigint) {
    std::vector<duckdb_logical_type> types;
    std::vector<const char*> names;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        types.push_back(duckdb_create_logical_type(is_bigint[i] ? DUCKDB_TYPE_BIGINT : DUCKDB_TYPE_VARCHAR));
        // Only pointers are kept, so the strings in columns must stay unchanged until the create
        // call returns.
        names.push_back(columns[i].c_str());
    }
    const std::string q(query), t(table_name);
    duckdb_appender app = nullptr;
    const auto st = duckdb_appender_create_query(handle_of(*this), q.c_str(), types.size(), types.data(), t.c_str(),
                                                 names.data(), &app);
    // Released before the state is tested, so both outcomes free them.
    for (auto& lt : types) duckdb_destroy_logical_type(&lt);
    if (st != DuckDBSuccess) {
        std::string msg = app && duckdb_appender_error(app) ? duckdb_appender_error(app) : "cannot create appender";
        duckdb_appender_destroy(&app);
        throw DbError(msg);
    }
    return Appender(reinterpret_cast<_duckdb_appender*>(app));
}

// Does nothing on a closed connection.
void Connection::interrupt() {
    if (con_) duckdb_interrupt(con_->con);
}

// ---- Statement ----

Statement::Statement(Statement&& o) noexcept : stmt_(o.stmt_) { o.stmt_ = nullptr; }
// After the swap the old statement belongs to the source object and is destroyed with it.
Statement& Statement::operator=(Statement&& o) noexcept {
    std::swap(stmt_, o.stmt_);
    return *this;
}
Statement::~Statement() {
    if (stmt_) {
        duckdb_prepared_statement s = stmt_;
        duckdb_destroy_prepare(&s);
    }
}

// The index starts at 1; bind_all shifts its zero-based vector positions to match.
void Statement::bind(std::size_t index, const Value& value) { bind_value(stmt_, index, value); }

void Statement::bind_all(const std::vector<Value>& params) {
    for (std::size_t i = 0; i < params.size(); ++i) bind_value(stmt_, i + 1, params[i]);
}

std::size_t Statement::parameter_count() const { return duckdb_nparams(stmt_); }

Frame Statement::query() {
    _duckdb_result_holder h;
    const auto st = duckdb_execute_prepared(stmt_, &h.res);
    h.valid = true;
    if (st != DuckDBSuccess) throw DbError(duckdb_result_error(&h.res));
    return materialise(&h.res);
}

// Runs with the current bindings and discards the rows, so one statement can be bound and run
// repeatedly.
void Statement::execute() {
    _duckdb_result_holder h;
    const auto st = duckdb_execute_prepared(stmt_, &h.res);
    h.valid = true;
    if (st != DuckDBSuccess) throw DbError(duckdb_result_error(&h.res));
}

// ---- StreamingResult ----

StreamingResult::StreamingResult(std::shared_ptr<Connection::Handle> con, Statement stmt, std::size_t batch_rows)
    : con_(std::move(con)), stmt_(std::move(stmt)), res_(std::make_unique<_duckdb_result_holder>()), batch_rows_(batch_rows ? batch_rows : 1) {
    // The query is started in streaming mode: rows are produced as chunks are fetched, and the
    // connection must stay open until the end.
    duckdb_pending_result pending = nullptr;
    if (duckdb_pending_prepared_streaming(stmt_.stmt_, &pending) != DuckDBSuccess) {
        std::string msg = duckdb_pending_error(pending) ? duckdb_pending_error(pending) : "cannot stream query";
        duckdb_destroy_pending(&pending);
        throw DbError(msg);
    }
    const auto st = duckdb_execute_pending(pending, &res_->res);
    res_->valid = true;
    // No longer needed once executed, and released before the state is tested so that the throw
    // does not leak it.
    duckdb_destroy_pending(&pending);
    if (st != DuckDBSuccess) throw DbError(duckdb_result_error(&res_->res));
    // Names and types are known before the first fetch, so next can fill in the header even when
    // there are no rows.
    header_of(&res_->res, columns_, types_);
    pending_.columns = columns_;
    pending_.types = types_;
}

StreamingResult::StreamingResult(StreamingResult&&) noexcept = default;
// Swapped, so the old result, statement and connection go with `o`, in their own order.
StreamingResult& StreamingResult::operator=(StreamingResult&& o) noexcept {
    std::swap(con_, o.con_);
    std::swap(stmt_, o.stmt_);
    std::swap(res_, o.res_);
    std::swap(batch_rows_, o.batch_rows_);
    std::swap(columns_, o.columns_);
    std::swap(types_, o.types_);
    std::swap(pending_, o.pending_);
    std::swap(pending_pos_, o.pending_pos_);
    std::swap(done_, o.done_);
    return *this;
}
// Defined here because the unique_ptr needs the complete result holder type, which exists only in
// this source file.
StreamingResult::~StreamingResult() = default;

// Cuts DuckDB's chunks into batches of batch_rows_. With 3000 and chunks of 2048 rows, the first
// batch takes 2048 + 952, and the next begins with the remaining 1096 and takes 1904 from the
// third chunk.
bool StreamingResult::next(Frame& batch) {
    batch.columns = columns_;
    batch.types = types_;
    batch.rows.clear();
    // The constructor raises a batch size of 0 to 1; with 0 this loop would never run and the
    // result would seem empty.
    while (batch.rows.size() < batch_rows_) {
        if (pending_pos_ >= pending_.rows.size()) {
            if (done_) break;
            pending_.rows.clear();
            pending_pos_ = 0;
            duckdb_data_chunk chunk = duckdb_fetch_chunk(res_->res);
            if (!chunk) {
                // A missing chunk can mean the end or a failure during streaming; only the
                // result's error text tells them apart.
                if (const char* e = duckdb_result_error(&res_->res); e && *e) throw DbError(e);
                done_ = true;
                break;
            }
            try {
                append_chunk(chunk, pending_);
            } catch (...) {
                duckdb_destroy_data_chunk(&chunk);
                throw;
            }
            duckdb_destroy_data_chunk(&chunk);
            // Goes back to the test above, since a fetched chunk may hold no rows.
            continue;
        }
        const std::size_t take = std::min(batch_rows_ - batch.rows.size(), pending_.rows.size() - pending_pos_);
        // Rows are moved, not copied. pending_pos_ then steps past the emptied ones, and the
        // vector is cleared before the next fetch.
        for (std::size_t i = 0; i < take; ++i) batch.rows.push_back(std::move(pending_.rows[pending_pos_ + i]));
        pending_pos_ += take;
    }
    // A last, shorter batch still returns true; false comes only when no row was left.
    return !batch.rows.empty();
}

// ---- Appender ----

Appender::Appender(Appender&& o) noexcept : app_(o.app_) { o.app_ = nullptr; }
// After the swap the source holds the old appender and its destructor flushes it, where errors are
// lost.
Appender& Appender::operator=(Appender&& o) noexcept {
    std::swap(app_, o.app_);
    return *this;
}
Appender::~Appender() {
    if (app_) {
        duckdb_appender a = app_;
        duckdb_appender_destroy(&a);  // flushes; errors here are lost, so callers close() first
    }
}

// The message is read from the appender itself, so this can be called only while app_ still
// exists.
void Appender::check(int state) {
    if (state != DuckDBSuccess) {
        const char* e = duckdb_appender_error(app_);
        throw DbError(e ? e : "appender error");
    }
}

void Appender::append_null() { check(duckdb_append_null(app_)); }

void Appender::append_text(std::string_view text) {
    check(duckdb_append_varchar_length(app_, text.data(), text.size()));
}

// Each value goes to the next column of the current row, so the calls must follow the column order
// and finish with end_row.
void Appender::append(const Value& v) {
    switch (v.type()) {
        case ValueType::Null: return append_null();
        case ValueType::Bool: return check(duckdb_append_bool(app_, v.as_bool()));
        case ValueType::Int: return check(duckdb_append_int64(app_, v.as_int()));
        case ValueType::Double: return check(duckdb_append_double(app_, v.as_double()));
        case ValueType::Decimal: {
            const Decimal& d = v.as_decimal();
            duckdb_decimal dd;
            dd.scale = d.scale;
            dd.width = 38;
            dd.value.lower = static_cast<uint64_t>(d.units);
            dd.value.upper = static_cast<int64_t>(d.units >> 64);
            // Decimals are appended through a temporary DuckDB value. It is destroyed before the
            // state is checked, because check may throw.
            duckdb_value val = duckdb_create_decimal(dd);
            const auto st = duckdb_append_value(app_, val);
            duckdb_destroy_value(&val);
            return check(st);
        }
        case ValueType::Date: return check(duckdb_append_date(app_, duckdb_date{v.as_date().days}));
        case ValueType::Timestamp: return check(duckdb_append_timestamp(app_, duckdb_timestamp{v.as_timestamp().micros}));
        case ValueType::Text: return append_text(v.as_text());
    }
}

// DuckDB reports an error here when the row has fewer values than the table has columns.
void Appender::end_row() { check(duckdb_appender_end_row(app_)); }

void Appender::append_row(const Row& row) {
    for (const auto& v : row) append(v);
    end_row();
}

// Sends the buffered rows on, so errors such as a violated constraint may show up only here and
// not at the append that caused them.
void Appender::flush() { check(duckdb_appender_flush(app_)); }

// Flushes, destroys the appender and only then throws, so a failed close leaks nothing and the
// destructor does not try again. A second call returns at once.
void Appender::close() {
    if (!app_) return;
    const auto st = duckdb_appender_close(app_);
    std::string msg = st != DuckDBSuccess && duckdb_appender_error(app_) ? duckdb_appender_error(app_) : "";
    duckdb_appender a = app_;
    duckdb_appender_destroy(&a);
    app_ = nullptr;
    if (st != DuckDBSuccess) throw DbError(msg.empty() ? "appender error" : msg);
}

// ---- ChunkAppender ----

}  // namespace velmora_saft::core::db

// The chunk being filled, with the vector, data and validity pointers of each column. reset
// fetches the pointers again, so none may be kept across a flush.
struct _chunk_state {
    duckdb_data_chunk chunk = nullptr;
    std::vector<duckdb_vector> vectors;
    std::vector<void*> data;
    std::vector<uint64_t*> validity;
};

namespace velmora_saft::core::db {

ChunkAppender::ChunkAppender(Appender& appender, const std::vector<Type>& types)
    : app_(appender), types_(types), chunk_(new _chunk_state), capacity_(duckdb_vector_size()) {
    // The chunk's column types must match the target's, in the same order. The chunk is created
    // before the temporary type objects are released.
    std::vector<duckdb_logical_type> lt;
    for (auto t : types_) lt.push_back(duckdb_create_logical_type(t == Type::BigInt ? DUCKDB_TYPE_BIGINT : DUCKDB_TYPE_VARCHAR));
    chunk_->chunk = duckdb_create_data_chunk(lt.data(), lt.size());
    for (auto& t : lt) duckdb_destroy_logical_type(&t);
    reset();
}

// Rows not yet flushed are dropped here, so callers must call flush after the last row.
ChunkAppender::~ChunkAppender() {
    if (chunk_->chunk) duckdb_destroy_data_chunk(&chunk_->chunk);
    delete chunk_;
}

// Empties the chunk and makes each row valid again, so a cell becomes NULL only through set_null.
void ChunkAppender::reset() {
    duckdb_data_chunk_reset(chunk_->chunk);
    chunk_->vectors.clear();
    chunk_->data.clear();
    chunk_->validity.clear();
    for (std::size_t c = 0; c < types_.size(); ++c) {
        duckdb_vector v = duckdb_data_chunk_get_vector(chunk_->chunk, c);
        // DuckDB creates the validity mask only on demand; without this call the pointer fetched
        // below could be null and set_null would write through it.
        duckdb_vector_ensure_validity_writable(v);
        chunk_->vectors.push_back(v);
        chunk_->data.push_back(duckdb_vector_get_data(v));
        chunk_->validity.push_back(duckdb_vector_get_validity(v));
    }
    row_ = 0;
}

// Writes straight into the column's memory without a check: the column must be BigInt, and
// set_text needs a text column. Each cell of a row must be set or made NULL before end_row.
void ChunkAppender::set_int(std::size_t col, std::int64_t v) { static_cast<int64_t*>(chunk_->data[col])[row_] = v; }

void ChunkAppender::set_text(std::size_t col, std::string_view v) {
    // DuckDB copies the text into the vector, so the caller's buffer may be reused at once.
    duckdb_vector_assign_string_element_len(chunk_->vectors[col], row_, v.data(), v.size());
}

void ChunkAppender::set_null(std::size_t col) { duckdb_validity_set_row_invalid(chunk_->validity[col], row_); }

void ChunkAppender::end_row() {
    // A full chunk is handed over immediately, so row_ stays below capacity_ for the next write.
    if (++row_ == capacity_) flush();
}

// Hands the rows to the Appender, which may still buffer them; they are in the table for certain
// only after its own flush or close.
void ChunkAppender::flush() {
    if (row_ == 0) return;
    // The chunk does not count rows written through raw pointers, so it must be told how many
    // there are.
    duckdb_data_chunk_set_size(chunk_->chunk, row_);
    const auto st = duckdb_append_data_chunk(app_.app_, chunk_->chunk);
    // Runs before the check, so the chunk is empty and usable even when the append failed; its
    // rows are then lost.
    reset();
    app_.check(st);
}

// ---- Transaction, TempTable ----

Transaction::Transaction(Connection& con) : con_(&con) { con_->execute("BEGIN TRANSACTION"); }

// Rolls back when neither commit nor rollback was called, for instance when an exception leaves
// the scope. A failure is swallowed, because a destructor must not throw. The Connection must
// outlive this object.
Transaction::~Transaction() {
    if (open_) {
        try {
            con_->execute("ROLLBACK");
        } catch (...) {
        }
    }
}

void Transaction::commit() {
    // Cleared first, so that the destructor sends no ROLLBACK after a COMMIT, even one that threw.
    open_ = false;
    con_->execute("COMMIT");
}

void Transaction::rollback() {
    open_ = false;
    con_->execute("ROLLBACK");
}

TempTable::TempTable(Connection& con, std::string name, std::string_view definition)
    : con_(&con), name_(std::move(name)) {
    // The definition follows the name as it stands, for example "AS SELECT 1 AS x" or "(x
    // BIGINT)". OR REPLACE removes a temporary table of the same name left on this connection.
    con_->execute("CREATE OR REPLACE TEMP TABLE " + quote_ident(name_) + " " + std::string(definition));
}

TempTable::~TempTable() {
    try {
        // The temp prefix limits the drop to the temporary table, so a permanent one with the same
        // name is not touched. On a closed connection there is nothing to do, since temporary
        // tables end with it.
        if (con_->is_open()) con_->execute("DROP TABLE IF EXISTS temp." + quote_ident(name_));
    } catch (...) {
    }
}

}  // namespace velmora_saft::core::db
