#pragma once
// RAII over DuckDB's C API. One database instance per file in the process: every project, worker
// and cursor on a file shares it (two independent opens of one file would not see each other's
// tables). The instance closes when its last connection closes.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_saft/core/value.h"

struct _duckdb_connection;
struct _duckdb_prepared_statement;
struct _duckdb_appender;
struct _duckdb_result_holder;
struct _chunk_state;

namespace velmora_saft::core::db {

// A database error; the message is DuckDB's, word for word.
class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OpenOptions {
    bool read_only = false;
    std::optional<std::string> memory_limit;  // e.g. "4GB"; applies when the instance is created
    std::optional<int> threads;
};

class Database;  // a shared instance, owned through std::shared_ptr

// Opens (or joins) the instance of a file; ":memory:" or "" gives a private in-memory database.
// Joining an instance opened read-only with read_only=false throws DbError.
std::shared_ptr<Database> open_database(const std::filesystem::path& path, const OpenOptions& options = {});

// True while some connection in this process holds the instance of this file, and until that
// instance has been closed after its last holder let go.
bool is_open_in_process(const std::filesystem::path& path);

// Asks the running query of every connection on the instance of this file to stop (any thread,
// any owner); returns how many connections were asked, 0 when the file is not open here.
int interrupt_all(const std::filesystem::path& path);

// For tests: called with the file's key when its instance is about to close (after its last holder
// let go, before the file is released), on the thread that let go.
void _set_close_hook(std::function<void(const std::string& key)> hook);

// Identifier quoted for SQL: wrapped in double quotes, inner quotes doubled.
std::string quote_ident(std::string_view name);
// Text literal quoted for SQL (single quotes doubled); for DDL where parameters cannot be bound.
std::string quote_literal(std::string_view text);

class StreamingResult;
class Statement;
class Appender;

class Connection {
public:
    Connection() = default;
    explicit Connection(std::shared_ptr<Database> database);
    static Connection open(const std::filesystem::path& path, const OpenOptions& options = {});
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // A new connection on the same instance (its own transactions and temporary objects).
    Connection cursor() const;

    // Runs one or more statements, discarding results.
    void execute(std::string_view sql);
    // Runs one statement with bound parameters ($1, ? …), discarding the result.
    void execute(std::string_view sql, const std::vector<Value>& params);
    // Runs a query and materialises its result.
    Frame query(std::string_view sql, const std::vector<Value>& params = {});
    // First column of the first row; null when there is no row.
    Value scalar(std::string_view sql, const std::vector<Value>& params = {});
    Statement prepare(std::string_view sql);
    // Streams a result in batches of batch_rows rows without materialising it.
    StreamingResult stream(std::string_view sql, const std::vector<Value>& params, std::size_t batch_rows);
    // Appender on a table; temporary tables live in the catalog "temp".
    Appender appender(std::string_view table, std::string_view schema = {}, std::string_view catalog = {});
    // An appender whose rows are handed, a chunk at a time, to `query` (an INSERT … SELECT … FROM
    // `table_name`), with the appended columns named `columns` and typed BIGINT or VARCHAR.
    Appender query_appender(std::string_view query, std::string_view table_name,
                            const std::vector<std::string>& columns, const std::vector<bool>& is_bigint);
    // Asks a running query on this connection to stop (from another thread).
    void interrupt();

    bool is_open() const { return con_ != nullptr; }
    // Lets go of the connection; a streaming result still reading keeps it (and the instance) open.
    void close();
    _duckdb_connection* raw() const;
    const std::shared_ptr<Database>& database() const { return db_; }

    struct Handle;  // the DuckDB connection and the instance it needs, disconnected when the last holder goes

private:
    std::shared_ptr<Database> db_;
    std::shared_ptr<Handle> con_;
};

class Statement {
public:
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    ~Statement();
    void bind(std::size_t index_from_1, const Value& value);
    void bind_all(const std::vector<Value>& params);
    Frame query();
    void execute();
    std::size_t parameter_count() const;

private:
    friend class Connection;
    friend class StreamingResult;
    explicit Statement(_duckdb_prepared_statement* s) : stmt_(s) {}
    _duckdb_prepared_statement* stmt_ = nullptr;
};

// Rows handed out in batches of exactly batch_rows (the last may be shorter).
class StreamingResult {
public:
    StreamingResult(StreamingResult&&) noexcept;
    StreamingResult& operator=(StreamingResult&&) noexcept;
    ~StreamingResult();
    const std::vector<std::string>& columns() const { return columns_; }
    const std::vector<ValueType>& types() const { return types_; }
    // Replaces batch.rows with the next rows; false when none were left.
    bool next(Frame& batch);

private:
    friend class Connection;
    StreamingResult(std::shared_ptr<Connection::Handle> con, Statement stmt, std::size_t batch_rows);
    std::shared_ptr<Connection::Handle> con_;  // declared first: released after the statement and result
    Statement stmt_;
    std::unique_ptr<_duckdb_result_holder> res_;
    std::size_t batch_rows_;
    std::vector<std::string> columns_;
    std::vector<ValueType> types_;
    Frame pending_;          // rows of the current chunk not yet handed out
    std::size_t pending_pos_ = 0;
    bool done_ = false;
};

class Appender {
public:
    Appender(Appender&&) noexcept;
    Appender& operator=(Appender&&) noexcept;
    ~Appender();
    void append(const Value& v);
    void append_text(std::string_view text);
    void append_null();
    void end_row();
    void append_row(const Row& row);
    void flush();
    void close();

private:
    friend class Connection;
    friend class ChunkAppender;
    explicit Appender(_duckdb_appender* a) : app_(a) {}
    void check(int state);
    _duckdb_appender* app_ = nullptr;
};

// Fills whole vectors of BIGINT and VARCHAR columns and hands them to an appender a chunk at a
// time: much cheaper per value than Appender::append for bulk loads.
class ChunkAppender {
public:
    enum class Type { BigInt, Text };
    ChunkAppender(Appender& appender, const std::vector<Type>& types);
    ChunkAppender(const ChunkAppender&) = delete;
    ChunkAppender& operator=(const ChunkAppender&) = delete;
    ~ChunkAppender();
    void set_int(std::size_t col, std::int64_t v);
    void set_text(std::size_t col, std::string_view v);  // copied at once
    void set_null(std::size_t col);
    void end_row();  // hands the chunk over when it is full
    void flush();    // hands over what is pending

private:
    void reset();
    Appender& app_;
    std::vector<Type> types_;
    ::_chunk_state* chunk_ = nullptr;
    std::size_t row_ = 0;
    std::size_t capacity_ = 0;
};

// Rolls back unless committed.
class Transaction {
public:
    explicit Transaction(Connection& con);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();
    void rollback();

private:
    Connection* con_;
    bool open_ = true;
};

// A temporary table on one connection, dropped when the object goes.
class TempTable {
public:
    // Creates TEMP table `name` from `definition`: a column list "(a INT, b VARCHAR)" or "AS SELECT …".
    TempTable(Connection& con, std::string name, std::string_view definition);
    TempTable(const TempTable&) = delete;
    TempTable& operator=(const TempTable&) = delete;
    ~TempTable();
    const std::string& name() const { return name_; }

private:
    Connection* con_;
    std::string name_;
};

}  // namespace velmora_saft::core::db
