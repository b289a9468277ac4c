/*
 * Runs the DuckDB wrapper against real files in the temporary folder and against in-memory
 * databases. The file tests take a clean path from temp_db and watch which instances the process
 * holds, so their connections live in inner blocks that fix the moment the last holder goes. The
 * other tests mostly write known data and read it back through SQL, comparing with results worked
 * out by hand. The close hook is set through a free function and not on a connection, so the test
 * that uses it clears it again.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "velmora_saft/core/db.h"

namespace db = velmora_saft::core::db;
using velmora_saft::core::Decimal;
using velmora_saft::core::Frame;
using velmora_saft::core::Value;
using velmora_saft::core::ValueType;
namespace fs = std::filesystem;

namespace {

fs::path temp_db(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("saft-db-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path p = dir / name;
    fs::remove(p);
    // DuckDB replays a leftover write-ahead log when it opens the database, so a stale one could
    // bring old rows into a file that should start empty.
    fs::remove(p.string() + ".wal");
    return p;
}

// ru_maxrss is a high-water mark that never falls, in kilobytes on Linux. The difference of two
// readings therefore shows only growth past the earlier peak, not current use.
long peak_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

TEST(DbInstanceCache, ConnectionsOnOneFileShareOneInstance) {
    const fs::path file = temp_db("shared.duckdb");
    {
        auto a = db::Connection::open(file);
        // A second open through another spelling of the same path joins the same instance.
        auto b = db::Connection::open(file.parent_path() / "." / file.filename());
        EXPECT_EQ(a.database(), b.database());
        a.execute("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (1), (2)");
        EXPECT_EQ(b.scalar("SELECT sum(x) FROM t").as_int(), 3);
        auto c = b.cursor();
        EXPECT_EQ(c.scalar("SELECT count(*) FROM t").as_int(), 2);
        EXPECT_TRUE(db::is_open_in_process(file));
        a.close();
        EXPECT_TRUE(db::is_open_in_process(file));  // b and c still hold it
    }
    EXPECT_FALSE(db::is_open_in_process(file));
    // Released and checkpointed: a new instance reads what the old one wrote.
    auto again = db::Connection::open(file, {.read_only = true});
    EXPECT_EQ(again.scalar("SELECT count(*) FROM t").as_int(), 2);
    EXPECT_THROW(db::Connection::open(file), db::DbError);  // read-write cannot join read-only
}

TEST(DbInstanceCache, ParallelOpensOfOneFileGetOneInstance) {
    const fs::path file = temp_db("parallel.duckdb");
    // All eight slots exist before the threads start, so each thread writes its own element
    // without a lock. The handles also stay held until the comparison; were they dropped at once,
    // a late open could rightly get a new instance.
    std::vector<std::shared_ptr<db::Database>> got(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = db::open_database(file); });
    for (auto& t : threads) t.join();
    for (auto& g : got) EXPECT_EQ(g, got[0]);
}

// The window stops an analysis it cannot reach (its worker's own project) through the file.
TEST(DbInstanceCache, InterruptAllStopsQueriesOfOtherConnectionsOnTheFile) {
    const fs::path file = temp_db("interrupt.duckdb");
    EXPECT_EQ(db::interrupt_all(file), 0);  // not open here: nothing to ask
    auto owner = db::Connection::open(file);
    std::string error;
    std::atomic<bool> stopped{false};
    std::thread runner([&] {
        auto mine = owner.cursor();
        try {
            // A remainder by 7 lies between 0 and 6, so no row equals 99 and the query has to work
            // through 100 billion values. It ends in time only if it is interrupted.
            mine.scalar("SELECT count(*) FROM range(100000000000) a WHERE hash(a.range) % 7 = 99");
        } catch (const db::DbError& e) {
            error = e.what();
        }
        stopped = true;
    });
    // Keep asking until the query has started and stopped.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool asked = false;
    while (!stopped && std::chrono::steady_clock::now() < until) {
        // The call stands left of || so that it runs on every round; the other way round it would
        // stop after the first success, perhaps before the query had begun. Two means the owner
        // plus the runner's cursor.
        asked = db::interrupt_all(file.parent_path() / "." / file.filename()) >= 2 || asked;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    runner.join();
    EXPECT_TRUE(asked);
    EXPECT_NE(error.find("INTERRUPT"), std::string::npos) << error;
    // A new connection on the file works afterwards.
    EXPECT_EQ(owner.cursor().scalar("SELECT 41 + 1").as_int(), 42);
}

// The last holder lets go while another thread reopens the file: the reopen must wait for the old
// instance to close (two instances on one file overwrite each other's checkpoints), and the file
// counts as open until then.
TEST(DbInstanceCache, ReopenDuringCloseWaitsForTheCloseAndLosesNothing) {
    const fs::path file = temp_db("reopen.duckdb");
    {
        auto con = db::Connection::open(file);
        con.execute("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (1)");
    }
    std::atomic<bool> fired{false};
    bool open_while_closing = false;
    bool reopen_finished_early = true;
    std::future<void> reopen;
    db::_set_close_hook([&](const std::string&) {
        // Only the first close goes on from here. The reopening thread closes its own connection
        // later and may call the hook again, which must not start another reopen.
        if (fired.exchange(true)) return;
        open_while_closing = db::is_open_in_process(file);
        // The future has to live outside the hook, since one from std::async waits in its
        // destructor for its task. Dropped here, it would block the hook, the hook would hold up
        // the close, and the reopen waits for exactly that close.
        reopen = std::async(std::launch::async, [&] {
            auto con = db::Connection::open(file);
            con.execute("INSERT INTO t VALUES (2)");
        });
        // A timeout after 300 ms is the expected outcome, as the open cannot finish while this
        // hook holds the close back. Ready would mean that the open did not wait.
        reopen_finished_early = reopen.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
    });
    {
        auto con = db::Connection::open(file);
        con.execute("INSERT INTO t VALUES (3)");
    }  // the last holder goes: the hook runs before the instance closes
    db::_set_close_hook(nullptr);
    ASSERT_TRUE(fired.load());
    // get waits for the second insert and rethrows what went wrong in the thread. It needs a valid
    // future, so the check on fired has to come first.
    reopen.get();
    EXPECT_TRUE(open_while_closing);
    EXPECT_FALSE(reopen_finished_early);
    auto con = db::Connection::open(file);
    std::vector<std::int64_t> rows;
    for (const auto& r : con.query("SELECT x FROM t ORDER BY x").rows) rows.push_back(r[0].as_int());
    EXPECT_EQ(rows, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(DbStreaming, HandsOutExactBatchesWithoutMaterialising) {
    auto con = db::Connection::open(":memory:");
    const long before = peak_rss_kb();
    auto res = con.stream("SELECT range AS n FROM range(10000000)", {}, 65536);
    ASSERT_EQ(res.columns(), std::vector<std::string>{"n"});
    Frame batch;
    std::size_t total = 0, batches = 0;
    long long sum = 0;
    while (res.next(batch)) {
        ++batches;
        // 10,000,000 is 152 full batches of 65,536 plus 38,528, so only the batch that brings the
        // total to the end may be short. The rounded-up division below gives the same 153.
        if (total + batch.size() < 10000000) {
            ASSERT_EQ(batch.size(), 65536u);
        }
        for (const auto& r : batch.rows) sum += r[0].as_int();
        total += batch.size();
    }
    EXPECT_EQ(total, 10000000u);
    EXPECT_EQ(batches, (10000000u + 65535) / 65536);
    EXPECT_EQ(sum, 10000000LL * 9999999 / 2);
    // Materialised, 10 million values would take several hundred MB.
    EXPECT_LT(peak_rss_kb() - before, 150 * 1024);
    EXPECT_FALSE(res.next(batch));
}

// The connection and the instance stay open under a streaming result still being read.
TEST(DbStreaming, ResultKeepsItsConnectionAndInstanceAlive) {
    const fs::path file = temp_db("stream-alive.duckdb");
    std::optional<db::StreamingResult> res;
    {
        auto con = db::Connection::open(file);
        con.execute("CREATE TABLE t AS SELECT range AS x FROM range(10000)");
        res.emplace(con.stream("SELECT x FROM t ORDER BY x", {}, 3000));
    }  // the last connection is gone
    EXPECT_TRUE(db::is_open_in_process(file));
    Frame batch;
    std::int64_t rows = 0, sum = 0;
    while (res->next(batch))
        for (const auto& r : batch.rows) {
            ++rows;
            sum += r[0].as_int();
        }
    EXPECT_EQ(rows, 10000);
    EXPECT_EQ(sum, 10000LL * 9999 / 2);
    // Moving another result over it releases the old one, connection included.
    {
        auto other = db::Connection::open(":memory:");
        *res = other.stream("SELECT 1", {}, 1);
    }
    EXPECT_FALSE(db::is_open_in_process(file));
    EXPECT_TRUE(res->next(batch));
    res.reset();
}

TEST(DbValues, Decimal20_2RoundTripsExactly) {
    auto con = db::Connection::open(":memory:");
    con.execute("CREATE TABLE m(v DECIMAL(20,2))");
    // Scaled by 100, the largest value is a 20-digit integer, beyond the 64-bit range of about
    // 9.2e18, while 1234567890123456.78 still fits. Wide and narrow values of both signs are
    // covered.
    const std::vector<std::string> texts = {
        "0.00", "0.01", "-0.01", "123456789012345678.99", "-123456789012345678.99",
        "999999999999999999.99", "-999999999999999999.99", "1234567890123456.78", "-0.50"};
    {
        auto app = con.appender("m");
        for (const auto& t : texts) app.append_row({Value(*Decimal::parse(t))});
        app.close();
    }
    // The same nine values go in a second time as bound parameters, so rows 0 to 8 come from the
    // appender and rows 9 to 17 from here; the modulo below maps both halves to texts.
    for (const auto& t : texts) con.execute("INSERT INTO m VALUES (?)", {Value(*Decimal::parse(t))});
    Frame f = con.query("SELECT v, v::VARCHAR AS txt FROM m");
    ASSERT_EQ(f.size(), texts.size() * 2);
    EXPECT_EQ(f.types[0], ValueType::Decimal);
    for (std::size_t i = 0; i < f.size(); ++i) {
        EXPECT_EQ(f.rows[i][0].as_decimal().to_string(), texts[i % texts.size()]);
        EXPECT_EQ(f.rows[i][1].as_text(), texts[i % texts.size()]);
    }
    // HUGEINT sums come back as whole numbers; past int64 as exact decimals.
    EXPECT_EQ(con.scalar("SELECT sum(x)::HUGEINT FROM range(10) t(x)").type(), ValueType::Int);
    EXPECT_EQ(con.scalar("SELECT 170141183460469231731687303715884105727::HUGEINT").to_string(),
              "170141183460469231731687303715884105727");
    // The values of opposite sign cancel out, leaving 1234567890123456.78 - 0.50 =
    // 1234567890123456.28, and the table holds every value twice.
    EXPECT_EQ(con.scalar("SELECT sum(v) FROM m").as_decimal().to_string(), "2469135780246912.56");
}

TEST(DbValues, KindsReadAsTheirValueTypes) {
    auto con = db::Connection::open(":memory:");
    Frame f = con.query(
        "SELECT true AS b, 42::INTEGER AS i, 2.5::DOUBLE AS d, DATE '2024-02-29' AS dt, "
        "TIMESTAMP '2024-01-02 03:04:05.25' AS ts, 'Știință'::VARCHAR AS s, NULL AS n, "
        "'a long text that is not inlined'::VARCHAR AS l");
    ASSERT_EQ(f.size(), 1u);
    const auto& r = f.rows[0];
    EXPECT_TRUE(r[0].as_bool());
    EXPECT_EQ(r[1].as_int(), 42);
    EXPECT_EQ(r[2].as_double(), 2.5);
    EXPECT_EQ(r[3].as_date().iso(), "2024-02-29");
    EXPECT_EQ(r[4].as_timestamp().iso(), "2024-01-02 03:04:05.25");
    EXPECT_EQ(r[5].as_text(), "Știință");
    EXPECT_TRUE(r[6].is_null());
    // DuckDB keeps strings of up to 12 bytes inside the value and longer ones behind a pointer.
    // Știință takes 10 bytes in UTF-8 and this text 31, so both layouts are read.
    EXPECT_EQ(r[7].as_text(), "a long text that is not inlined");
    EXPECT_EQ(f.at(0, "s").as_text(), "Știință");
}

TEST(DbParameters, QuotesAndBackslashesStayData) {
    auto con = db::Connection::open(":memory:");
    con.execute("CREATE TABLE p(s VARCHAR)");
    const std::vector<std::string> nasty = {"O'Brien", "a\\b\\'c", "\"; DROP TABLE p; --", "x''y", "ț\\n"};
    for (const auto& s : nasty) con.execute("INSERT INTO p VALUES ($1)", {Value(s)});
    // OR true lets every row through while the parameter is still bound, so one query checks the ?
    // form and returns all texts. rowid gives them in insertion order.
    Frame f = con.query("SELECT s FROM p WHERE s = ? OR true ORDER BY rowid", {Value(nasty[0])});
    ASSERT_EQ(f.size(), nasty.size());
    for (std::size_t i = 0; i < nasty.size(); ++i) EXPECT_EQ(f.rows[i][0].as_text(), nasty[i]);
    EXPECT_EQ(con.scalar("SELECT count(*) FROM p WHERE s = ?", {Value(nasty[2])}).as_int(), 1);
}

TEST(DbHelpers, QuotingTransactionsAndTemporaryTables) {
    auto con = db::Connection::open(":memory:");
    EXPECT_EQ(db::quote_ident("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(db::quote_literal("it's"), "'it''s'");
    con.execute("CREATE TABLE " + db::quote_ident("we\"ird") + "(x INT)");
    {
        db::Transaction tx(con);
        con.execute("INSERT INTO \"we\"\"ird\" VALUES (1)");
    }  // rolled back
    EXPECT_EQ(con.scalar("SELECT count(*) FROM \"we\"\"ird\"").as_int(), 0);
    {
        db::Transaction tx(con);
        con.execute("INSERT INTO \"we\"\"ird\" VALUES (1)");
        tx.commit();
    }
    EXPECT_EQ(con.scalar("SELECT count(*) FROM \"we\"\"ird\"").as_int(), 1);
    {
        db::TempTable tmp(con, "_scratch", "AS SELECT 1 AS a");
        EXPECT_EQ(con.scalar("SELECT a FROM _scratch").as_int(), 1);
    }
    EXPECT_EQ(con.scalar("SELECT count(*) FROM duckdb_tables() WHERE table_name = '_scratch'").as_int(), 0);
    try {
        con.query("SELECT * FROM nowhere_table");
        FAIL();
    } catch (const db::DbError& e) {
        EXPECT_NE(std::string(e.what()).find("nowhere_table"), std::string::npos);
    }
}

TEST(DbAppender, ChunksCarryIntsTextsAndNullsAcrossChunkBoundaries) {
    auto con = db::Connection::open(":memory:");
    con.execute("CREATE TEMP TABLE c(i BIGINT, s VARCHAR, t VARCHAR)");
    auto app = con.appender("c", "main", "temp");
    {
        using T = db::ChunkAppender::Type;
        db::ChunkAppender chunk(app, {T::BigInt, T::Text, T::Text});
        // 5,000 rows are more than two of DuckDB's standard vectors of 2,048, so full chunks have
        // to be handed over on the way and the next one started without stale values or nulls.
        for (int r = 0; r < 5000; ++r) {
            chunk.set_int(0, r);
            chunk.set_text(1, r % 7 == 0 ? std::string("un text mai lung de douăsprezece octeți ") + std::to_string(r)
                                         : std::to_string(r));
            // Multiples of 3 from 0 to 4,998 number 1,667, which leaves 3,333 rows with text; the
            // counts below rest on this.
            if (r % 3 == 0) chunk.set_null(2);
            else chunk.set_text(2, "ț");
            chunk.end_row();
        }
        chunk.flush();
    }
    app.close();
    EXPECT_EQ(con.scalar("SELECT count(*) FROM c").as_int(), 5000);
    EXPECT_EQ(con.scalar("SELECT count(*) FROM c WHERE t IS NULL").as_int(), 1667);
    EXPECT_EQ(con.scalar("SELECT count(*) FROM c WHERE t = 'ț'").as_int(), 3333);
    EXPECT_EQ(con.scalar("SELECT s FROM c WHERE i = 4998").as_text(),
              "un text mai lung de douăsprezece octeți 4998");
    EXPECT_EQ(con.scalar("SELECT sum(i) FROM c").as_int(), 4999 * 5000 / 2);
}
