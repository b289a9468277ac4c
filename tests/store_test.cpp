/*
 * Exercises the on-disk project store: where it lives, how a set of input files maps to one
 * database, and when that database is reused, rebuilt, refused, set aside or pruned. The StoreTest
 * cases share one pattern: the fixture points an environment variable at an empty folder, the test
 * writes small XML inputs there, and Project::build or a directly opened Project works below that
 * root. Results are checked through SQL on the project and through the files left on disk. Several
 * tests close a project before damaging, reopening or rebuilding it, because an open handle
 * changes the outcome. Low-level tests skip the build and feed rows with add_row, then flush.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "any_user.h"
#include "d406_fixture.h"
#include "velmora_saft/core/db.h"
#include "velmora_saft/core/digest.h"
#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/outputs.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/rules/engine.h"
#include "other_process.h"

namespace store = velmora_saft::core::store;
namespace S = velmora_saft::core::schema;
namespace db = velmora_saft::core::db;
using velmora_saft::core::Frame;
using velmora_saft::core::Value;
namespace fs = std::filesystem;
using saft_test::d406_xml;
using saft_test::D406Spec;
using saft_test::fresh_dir;
using saft_test::write_text;

namespace {

using saft_test::OtherProcessLock;

// Points the data root at a fresh folder for one test.
class StoreTest : public ::testing::Test {
protected:
    // The variable is process-wide, so two of these tests must not run at the same time inside one
    // process.
    void SetUp() override {
        home_ = fresh_dir(std::string("store-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        setenv("VELMORA_SAFT_HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VELMORA_SAFT_HOME");
        // With an error code passed in, a folder that cannot be removed does not throw and so does
        // not fail a test that has already passed.
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    // Writes one generated input file under the test's "in" folder and returns its full path.
    // Tests that need two different files vary the spec or the name.
    fs::path xml(const std::string& name, const D406Spec& spec = {}) {
        const fs::path p = home_ / "in" / name;
        write_text(p, d406_xml(spec));
        return p;
    }
    fs::path home_;
};

// Independent calculation of the key format: SHA-1 of the text, cut to its first 8 bytes and
// written as 16 lowercase hex digits. It lets the key test compare against something the store did
// not compute itself.
std::string sha1_hex16(const std::string& data) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), d, &n, EVP_sha1(), nullptr);
    std::string out;
    for (int i = 0; i < 8; ++i) {
        // Two hex digits and the terminating zero that snprintf writes.
        char b[3];
        std::snprintf(b, sizeof b, "%02x", d[i]);
        out += b;
    }
    return out;
}

// Negative seconds put the file in the past. The file system's own clock is used because its epoch
// may differ from that of the system clock.
void set_mtime(const fs::path& p, std::int64_t seconds_from_now) {
    fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::seconds(seconds_from_now));
}

// Hands one row to the project's buffer as the reader would, taking the next id of that table. The
// entries of data follow the order of the table's data columns, and a missing entry becomes a null
// value. Nothing need be visible to SQL until the buffer is full or flush is called.
void add_row(store::Project& p, const S::Table& t, std::int64_t line, const std::vector<std::optional<std::string>>& data) {
    std::vector<velmora_saft::core::parser::Value> values;
    for (const auto& d : data) values.push_back(d ? velmora_saft::core::parser::Value(*d) : std::nullopt);
    velmora_saft::core::parser::Row r{p.next_id(t), 0, line, std::nullopt, values};
    p.add(t, r);
}

}  // namespace

TEST_F(StoreTest, DataRootFollowsTheEnvironment) {
    EXPECT_EQ(store::data_root(), home_ / "Velmora SAF-T");
    EXPECT_TRUE(fs::is_directory(home_ / "Velmora SAF-T"));
    // Neither folder exists yet, so this shows that asking for the root creates the whole chain.
    setenv("VELMORA_SAFT_HOME", (home_ / "new" / "deeper").c_str(), 1);
    EXPECT_TRUE(fs::is_directory(store::data_root()));
    // An empty variable counts as not set. It stays empty for the rest of the test, so the next
    // two lookups fall through to the other variables.
    setenv("VELMORA_SAFT_HOME", "", 1);
    setenv("LOCALAPPDATA", (home_ / "local").c_str(), 1);
    EXPECT_EQ(store::data_root(), home_ / "local" / "Velmora SAF-T");
    // Has to go before the next check, because LOCALAPPDATA was just shown to be used when it is
    // set.
    unsetenv("LOCALAPPDATA");
    setenv("XDG_DATA_HOME", (home_ / "xdg").c_str(), 1);  // Linux stands in for the local app-data folder
    EXPECT_EQ(store::data_root(), home_ / "xdg" / "Velmora SAF-T");
    unsetenv("XDG_DATA_HOME");
}

TEST_F(StoreTest, ProjectKeyDependsOnPathsSizesAndSeconds) {
    // Two inputs with the same content: the key has to tell them apart by path.
    const fs::path a = xml("a.xml"), b = xml("b.xml");
    const std::string k = store::project_key({a, b});
    EXPECT_EQ(k.size(), 16u);
    // The order in which the user picks the files does not matter.
    EXPECT_EQ(k, store::project_key({b, a}));
    const fs::path cwd = fs::current_path();  // put back: later tests must not run in a removed folder
    fs::current_path(home_ / "in");
    // A relative path and one with ".." name the same two files, so both must be resolved before
    // they enter the key.
    EXPECT_EQ(k, store::project_key({"a.xml", home_ / "in" / ".." / "in" / "b.xml"}));
    fs::current_path(cwd);
    // A file listed twice is not collapsed into one entry.
    EXPECT_NE(k, store::project_key({a, b, a}));
    // The layout's version is part of the key: a project stored in an earlier layout is not reused.
    EXPECT_EQ(store::project_key({}), sha1_hex16("4"));

    // Keeps the exact original time, so that putting it back must also bring back the original
    // key.
    const auto t = fs::last_write_time(a);
    fs::last_write_time(a, t + std::chrono::seconds(1));
    EXPECT_NE(k, store::project_key({a, b}));
    fs::last_write_time(a, t);
    EXPECT_EQ(k, store::project_key({a, b}));
    // One added space makes the file a byte longer. Restoring the time afterwards leaves the
    // content and its size as the only difference.
    write_text(a, d406_xml({}) + " ");
    fs::last_write_time(a, t);
    EXPECT_NE(k, store::project_key({a, b}));
    EXPECT_THROW(store::project_key({home_ / "missing.xml"}), velmora_saft::core::outputs::InputError);
}

// A file changed within the same second, or under a kept modification time, gets a new key.
TEST_F(StoreTest, ProjectKeySeesNanosecondsAndTheEndsOfTheFile) {
    // Sets access and modification time to one fixed second with the given nanoseconds. It has to
    // run after each write, since writing moves the modification time.
    const auto set_time = [](const fs::path& p, long nsec) {
        const timespec times[2] = {{1744970400, nsec}, {1744970400, nsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    };
    const std::string small = d406_xml({});
    std::string big(3 << 20, ' ');  // 3 MiB: the middle MiB is read by neither end
    // Replaces as many characters as it inserts, so the body stays at exactly 3 MiB, with the XML
    // at the front and spaces behind it.
    big.replace(0, small.size(), small);
    for (const std::string& body : {small, big}) {
        SCOPED_TRACE(body.size());
        const fs::path f = home_ / "in" / "f.xml";
        write_text(f, body);
        // 0.1 s and, below, 0.9 s within the same second: a key built from whole seconds would not
        // see the change.
        set_time(f, 100000000);
        const std::string k = store::project_key({f});
        set_time(f, 900000000);  // the same whole second
        EXPECT_NE(store::project_key({f}), k);
        // Going back to the first time gives the first key again, so the key depends on the file's
        // state and not on how often it was asked for.
        set_time(f, 100000000);
        EXPECT_EQ(store::project_key({f}), k);
        // One position near the start and one near the end. In the large body these fall in the
        // first and last MiB, the parts that are read.
        for (const std::size_t at : {std::size_t{10}, body.size() - 2}) {
            std::string changed = body;
            // Picks a letter that differs from the present one, so the byte is sure to change
            // while the length does not.
            changed[at] = changed[at] == 'x' ? 'y' : 'x';  // same size, same time
            write_text(f, changed);
            set_time(f, 100000000);
            EXPECT_NE(store::project_key({f}), k) << at;
        }
    }
}

TEST(StoreMemory, HalfThePhysicalMemoryInMegabytes) {
    // When the memory size is unknown (0) there is no statement to run.
    EXPECT_EQ(store::_memory_statement(0), "");
    // Half of one byte would round down to 0 MB, so the result is raised to 1 MB.
    EXPECT_EQ(store::_memory_statement(1), "SET memory_limit = '1MB'");
    // Rounding is downwards: 4194303 / 2 = 2097151 bytes, one byte short of 2 MiB, gives 1 MB. One
    // byte more of memory, below, gives 2 MB.
    EXPECT_EQ(store::_memory_statement(4194303), "SET memory_limit = '1MB'");
    EXPECT_EQ(store::_memory_statement(4194304), "SET memory_limit = '2MB'");
    // 17179869184 bytes are 16 GiB; half of that is 8192 MB. The value does not fit in 32 bits,
    // hence the ull suffix.
    EXPECT_EQ(store::_memory_statement(17179869184ull), "SET memory_limit = '8192MB'");
}

TEST_F(StoreTest, PruningDeletesOldProjectsAndTheirLogsOnly) {
    EXPECT_EQ(store::prune_old_projects(), 0);  // no project folder yet
    const fs::path dir = store::data_root() / "proiecte";
    // Asking for the root does not create the projects folder, so the test makes it.
    fs::create_directories(dir);
    write_text(dir / "old.duckdb", "x");
    write_text(dir / "old.duckdb.wal", "x");
    write_text(dir / "old2.duckdb", "x");
    write_text(dir / "new.duckdb", "x");
    write_text(dir / "orphan.duckdb.wal", "x");
    // A directory with a project's ending: its name and age match, but it is not a file and must
    // stay.
    fs::create_directories(dir / "folder.duckdb");
    // The times are set after everything is created, since creating an entry would give it the
    // present time. 31 days is past the default limit, and the 29 days given to new.duckdb are
    // within it.
    for (const char* f : {"old.duckdb", "old.duckdb.wal", "old2.duckdb", "folder.duckdb", "orphan.duckdb.wal"})
        set_mtime(dir / f, -31 * 86400);
    set_mtime(dir / "new.duckdb", -29 * 86400);
    // Counts databases, not files: old.duckdb and old2.duckdb make 2, although the log beside the
    // first goes too.
    EXPECT_EQ(store::prune_old_projects(), 2);
    EXPECT_FALSE(fs::exists(dir / "old.duckdb"));
    EXPECT_FALSE(fs::exists(dir / "old.duckdb.wal"));
    EXPECT_FALSE(fs::exists(dir / "old2.duckdb"));
    EXPECT_TRUE(fs::exists(dir / "new.duckdb"));
    // A log is removed along with its database; one without a database is left alone, however old.
    EXPECT_TRUE(fs::exists(dir / "orphan.duckdb.wal"));
    EXPECT_TRUE(fs::exists(dir / "folder.duckdb"));
    // Only new.duckdb is left to count. The folder and the orphan log are passed over here as
    // well.
    EXPECT_EQ(store::prune_old_projects(-1), 1);  // a limit in the future takes everything
}

TEST_F(StoreTest, TablesAreCreatedWithTheStoredLayout) {
    // Each table starts with the bookkeeping columns for row id, file, line and position, followed
    // by its own columns. The statement may be run again on an existing project because of IF NOT
    // EXISTS.
    EXPECT_EQ(store::Project::_create_table_sql(S::UOM),
              "CREATE TABLE IF NOT EXISTS \"uom\" (_row BIGINT, _file INTEGER, _line BIGINT, _nth BIGINT, "
              "\"UnitOfMeasure\" VARCHAR, \"Description\" VARCHAR)");
    // A tax row also carries _parent and _ptable between the bookkeeping and the data columns.
    const std::string tax = store::Project::_create_table_sql(S::TAX_INFO);
    EXPECT_TRUE(tax.starts_with("CREATE TABLE IF NOT EXISTS \"tax_info\" (_row BIGINT, _file INTEGER, _line BIGINT, "
                                "_nth BIGINT, _parent BIGINT, _ptable VARCHAR, \"TaxType\" VARCHAR"));
    EXPECT_TRUE(store::Project::_create_table_sql(S::GL_ENTRIES)
                    .starts_with("CREATE TABLE IF NOT EXISTS \"gl_entries\" (_row BIGINT, _file INTEGER, _line BIGINT, "
                                 "_nth BIGINT, _note_line BIGINT, _note_nth BIGINT, \"JournalID\" VARCHAR"));
    store::Project p(home_ / "layout.duckdb");
    // Compares the real database with the schema for every table, names and order alike, so a
    // column added to one but not the other is caught here.
    for (const S::Table* t : S::ALL_TABLES) {
        Frame cols = p.sql("SELECT column_name FROM information_schema.columns WHERE table_name = ? ORDER BY ordinal_position",
                           {Value(t->name)});
        std::vector<std::string> names;
        for (const auto& r : cols.rows) names.push_back(r[0].as_text());
        EXPECT_EQ(names, t->all_columns()) << t->name;
    }
}

// Money is first cast to DECIMAL(18,2), which DuckDB keeps in 64 bits, and only what fails there
// goes through the wider DECIMAL(20,2). This shortcut may be used only if it gives the same result
// as the wide cast for every input.
TEST_F(StoreTest, MoneyCastMatchesTheWideCastOnTrickyInputs) {
    store::Project p(home_ / "casts.duckdb");
    // The narrow type has 16 digits before the point, the wide one 18. "9999999999999999.994"
    // rounds down and fits the narrow type, while "9999999999999999.999" rounds up to 17 digits
    // and needs the fallback. "1234567890123456789.99" has 19 digits and is null in both. The rest
    // covers rounding at half a cent, exponents, spaces, signs and text that is no number.
    const std::vector<std::string> inputs = {
        "12,50", "1.234,56", "1,234.56", "", " 12.5 ", "-0.005", "0.005", "0.015", "0.025", "-0.015", "1e3", "1E-2",
        "+5", "-12.345", "12.345", "12.355", "2.675", "99999999999999999.995", "999999999999999999.99",
        "-999999999999999999.99", "123456789012345678.99", "1234567890123456789.99", "9999999999999999.999",
        "9999999999999999.994", "99999999999999999.99", "abc", "1_000", "0x10", "  ", "1.", ".5", "-.5", "1e20",
        "1e16", "1.5e15", "NaN", "inf", "12 34", "1.2.3", "0", "-0", "00012.10", "\t7\n", "1,", ",5", "--1", "1e", "e1"};
    for (const auto& in : inputs) {
        const Value wide = p.scalar("SELECT TRY_CAST(replace(?, ',', '.') AS DECIMAL(20,2))", {Value(in)});
        // The inner cast rounds to two decimals, and the second one only widens its type so that
        // both branches of COALESCE match.
        const Value fast = p.scalar(
            "SELECT COALESCE(TRY_CAST(TRY_CAST(replace($1, ',', '.') AS DECIMAL(18,2)) AS DECIMAL(20,2)), "
            "TRY_CAST(replace($1, ',', '.') AS DECIMAL(20,2)))",
            {Value(in)});
        EXPECT_EQ(wide.to_string(), fast.to_string()) << "input '" << in << "'";
        // Compared separately from the text, so that a null cannot pass as equal to a value that
        // prints the same way.
        EXPECT_EQ(wide.is_null(), fast.is_null()) << "input '" << in << "'";
    }
}

TEST_F(StoreTest, BufferedRowsAreTypedOnInsert) {
    store::Project p(home_ / "insert.duckdb");
    auto row = [&](const S::Table& t, const std::vector<std::optional<std::string>>& data) { add_row(p, t, 7, data); };
    // MONEY, NUM, INT, DATE, TEXT conversions of the gl_entries and header columns.
    std::vector<std::optional<std::string>> gl(S::GL_ENTRIES.cols.size());
    // Finds the field by column name, so the cases do not depend on column positions. The name
    // must be a column of the table, because the index is dereferenced without a check.
    auto set = [&](std::vector<std::optional<std::string>>& v, const S::Table& t, const char* col, std::string val) {
        v[*t.col_index(col)] = std::move(val);
    };
    const std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>> cases = {
        // DebitAmount, DebitExchangeRate, Period, TransactionDate, Description
        {"12,50", "19,5", "12", "2025-01-31", "12,50"},
        {"1.234,56", "4.9", "12,5", "2025-13-01", "x"},
        {"1,234.56", "", "", "31.01.2025", ""},
        {"", "abc", "3", "", " spaced "},
    };
    // Each case starts from a copy of the all-null row, so the columns it does not set are stored
    // as null.
    for (const auto& [money, num, i, d, txt] : cases) {
        auto v = gl;
        set(v, S::GL_ENTRIES, "DebitAmount", money);
        set(v, S::GL_ENTRIES, "DebitExchangeRate", num);
        set(v, S::GL_ENTRIES, "Period", i);
        set(v, S::GL_ENTRIES, "TransactionDate", d);
        set(v, S::GL_ENTRIES, "Description", txt);
        row(S::GL_ENTRIES, v);
    }
    p.flush();
    Frame f = p.sql(
        "SELECT _row, _line, DebitAmount::VARCHAR, DebitExchangeRate, Period, TransactionDate::VARCHAR, Description "
        "FROM gl_entries ORDER BY _row");
    // An ASSERT, because the lines below index the rows and must not run with fewer than four.
    ASSERT_EQ(f.size(), 4u);
    // The comma is taken as the decimal sign in a money column, but the same "12,50" in
    // Description, checked below, stays as written.
    EXPECT_EQ(f.rows[0][2].to_string(), "12.50");
    EXPECT_EQ(f.rows[0][3].as_double(), 19.5);
    EXPECT_EQ(f.rows[0][4].as_int(), 12);
    EXPECT_EQ(f.rows[0][5].to_string(), "2025-01-31");
    EXPECT_EQ(f.rows[0][6].to_string(), "12,50");
    // "1.234,56" becomes "1.234.56" once the comma is replaced, which is no number. A value that
    // cannot be converted is stored as null and the row is kept.
    EXPECT_TRUE(f.rows[1][2].is_null());
    EXPECT_TRUE(f.rows[1][4].is_null());
    // Month 13 does not exist. In the next row, "31.01.2025" is a real day but not in the
    // year-month-day form.
    EXPECT_TRUE(f.rows[1][5].is_null());
    EXPECT_TRUE(f.rows[2][2].is_null());
    EXPECT_TRUE(f.rows[2][5].is_null());
    EXPECT_TRUE(f.rows[3][2].is_null());
    EXPECT_TRUE(f.rows[3][3].is_null());
    // Text is not trimmed.
    EXPECT_EQ(f.rows[3][6].to_string(), " spaced ");
    // Ids start at 1, so the fourth row has 4. The 7 below is the source line passed to add_row.
    EXPECT_EQ(f.rows[3][0].as_int(), 4);
    EXPECT_EQ(f.rows[3][1].as_int(), 7);
}

TEST_F(StoreTest, IdsCountPerTableAndFullBuffersAreWrittenAtOnce) {
    store::Project p(home_ / "batches.duckdb");
    // Ids are handed out even if no row follows, and each table has its own sequence: UOM reaches
    // 2 while OWNERS starts at 1.
    EXPECT_EQ(p.next_id(S::UOM), 1);
    EXPECT_EQ(p.next_id(S::UOM), 2);
    EXPECT_EQ(p.next_id(S::OWNERS), 1);
    store::Project fresh(home_ / "batches2.duckdb");
    const std::vector<std::optional<std::string>> data = {std::string("KGM"), std::string("kilogram")};
    // Starts at 1, so it adds one row fewer than a full buffer: 49999 of 50000.
    for (std::size_t i = 1; i < store::FLUSH_ROWS; ++i)
        add_row(fresh, S::UOM, 1, data);
    // Reading does not flush. Rows still in the buffer are invisible to queries, so a caller has
    // to flush before it counts them.
    EXPECT_EQ(fresh.count("uom"), 0);
    // The 50000th row fills the buffer, which is written without a call to flush.
    add_row(fresh, S::UOM, 1, data);
    EXPECT_EQ(fresh.count("uom"), 50000);
    add_row(fresh, S::UOM, 1, data);
    fresh.flush();
    // Flushing an empty buffer must add nothing: the count stays 50001, the full buffer plus the
    // one row after it.
    fresh.flush();
    EXPECT_EQ(fresh.count("uom"), 50001);
    EXPECT_EQ(fresh.scalar("SELECT max(_row) FROM uom").as_int(), 50001);
    // The helper table used for writing must not stay in the project.
    EXPECT_EQ(fresh.scalar("SELECT count(*) FROM duckdb_tables() WHERE table_name = '_buf'").as_int(), 0);
}

TEST_F(StoreTest, MetaRoundTripsAndMissingMetaIsEmpty) {
    const fs::path file = home_ / "meta.duckdb";
    // Fills the record with non-ASCII text, a list and a map, so that the comparison after
    // reopening covers each kind of field.
    S::Meta m;
    m.namespace_ = "mfp:anaf:dgti:d406:declaratie:v1";
    m.declaration = "D406";
    m.files = {"/date/ianuarie ș.xml"};
    m.bytes_total = 1234;
    m.seconds = 1.5;
    m.rows = {{"header", 1}, {"gl_entries", 10}};
    m.warnings = {"Atenție: „ț”"};
    {
        store::Project p(file);
        p.meta() = m;
        // Changing the record through meta() touches memory only; save_meta writes it to the _meta
        // table.
        p.save_meta();
        const std::string stored = p.scalar("SELECT v FROM _meta WHERE k = 'meta'").as_text();
        EXPECT_TRUE(stored.starts_with("{\"namespace\": \"mfp:anaf:dgti:d406:declaratie:v1\", \"declaration\": \"D406\""));
        EXPECT_NE(stored.find("\\u0219"), std::string::npos);  // ș escaped
        // A second key in the same table. The record lives under 'meta' alone, and opening the
        // project again must leave other keys as they are.
        p.con.execute("INSERT OR REPLACE INTO _meta VALUES ('other', 'kept')");
    }
    {
        store::Project p(file);
        EXPECT_EQ(p.meta(), m);
        // A record with just one field. Read back below, the fields it lacks take their empty
        // defaults instead of making the record unreadable.
        p.con.execute("INSERT OR REPLACE INTO _meta VALUES ('meta', '{\"files\": [\"/a\"]}')");
    }
    store::Project p(file, {.read_only = true});
    EXPECT_EQ(p.meta().files, std::vector<std::string>{"/a"});
    EXPECT_TRUE(p.meta().warnings.empty());
    EXPECT_EQ(p.scalar("SELECT v FROM _meta WHERE k = 'other'").as_text(), "kept");
    // A database without _meta, opened read-only, keeps the empty record.
    {
        // The inner scope closes this connection before the file is opened again as a project.
        auto c = db::Connection::open(home_ / "bare.duckdb");
        c.execute("CREATE TABLE x(a INT)");
    }
    store::Project bare(home_ / "bare.duckdb", {.read_only = true});
    EXPECT_TRUE(bare.meta().files.empty());
}

TEST_F(StoreTest, BuildReadsOnceAndReusesTheCompleteProject) {
    const fs::path f = xml("ianuarie.xml");
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>> calls;
    store::BuildOptions o;
    // Collects every progress report, so the last one can be checked: it must name the file and
    // have done equal to total.
    o.progress = [&](const std::string& name, std::int64_t done, std::int64_t total, std::int64_t rows) {
        calls.emplace_back(name, done, total, rows);
    };
    fs::path path;
    {
        auto p = store::Project::build({f}, o);
        path = p->db_path;
        EXPECT_FALSE(p->reused);
        // The file name is the key, which is how a later build with the same inputs finds this
        // project.
        EXPECT_EQ(path, store::data_root() / "proiecte" / (store::project_key({f}) + ".duckdb"));
        EXPECT_EQ(p->meta().files.size(), 1u);
        EXPECT_EQ(p->count("header"), 1);
        EXPECT_EQ(p->count("gl_entries"), 2);
        EXPECT_EQ(p->meta().rows.at("gl_entries"), 2);
        p->con.execute("DELETE FROM gl_entries WHERE _row = 1");  // a marker: reuse must not re-read
    }
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(std::get<0>(calls.back()), "ianuarie.xml");
    EXPECT_EQ(std::get<1>(calls.back()), std::get<2>(calls.back()));
    // Makes the closed project an hour old, so that the reuse below can be seen to renew its time.
    // Pruning goes by that time, so a project in use does not age out.
    set_mtime(path, -3600);
    {
        auto p = store::Project::build({f});
        EXPECT_TRUE(p->reused);
        // 1 rather than 2: the row deleted above is still missing, so the input was not read
        // again.
        EXPECT_EQ(p->count("gl_entries"), 1);
        EXPECT_GT(fs::last_write_time(path), fs::file_time_type::clock::now() - std::chrono::minutes(5));
    }
    {
        store::BuildOptions fresh;
        // Switching reuse off builds from the inputs even though a complete project exists, and
        // the deleted row is back.
        fresh.reuse = false;
        auto p = store::Project::build({f}, fresh);
        EXPECT_FALSE(p->reused);
        EXPECT_EQ(p->count("gl_entries"), 2);
    }
}

// A file name that is not UTF-8 is stored as it is: the reused project still finds its input.
TEST_F(StoreTest, AFileNameThatIsNotUtf8IsStoredLosslessly) {
    // The literal is split in two because a hex escape takes in every hex digit that follows it:
    // "\xFEa" would be read as one larger number.
    const fs::path f = home_ / "in" / "balan\xFE" "a.xml";  // a Latin-2 name
    write_text(f, d406_xml({}));
    const std::string expected = store::resolved(f).string();
    // Closes the project at once, so the next build has to take the name from the file and not
    // from memory.
    store::Project::build({f}).reset();
    auto p = store::Project::build({f});  // reused: the metadata read back from the file
    ASSERT_EQ(p->meta().files.size(), 1u);
    EXPECT_EQ(p->meta().files[0], expected);
    EXPECT_TRUE(fs::exists(fs::path(p->meta().files[0])));
}

TEST_F(StoreTest, IncompleteOrDamagedProjectsAreRebuilt) {
    const fs::path f = xml("f.xml");
    const fs::path target = store::default_project_path({f});
    struct Case { const char* what; std::function<void()> damage; };
    // Each case writes its own broken file at the place where build looks for a project. The third
    // has valid JSON but no header rows, so a record that can be read is not enough to count as
    // complete.
    const std::vector<Case> cases = {
        {"not a database", [&] { write_text(target, "garbage, not duckdb"); }},
        {"no meta", [&] { auto c = db::Connection::open(target); c.execute("CREATE TABLE _meta (k VARCHAR, v VARCHAR)"); }},
        {"meta without header rows", [&] {
             auto c = db::Connection::open(target);
             c.execute("CREATE TABLE _meta (k VARCHAR PRIMARY KEY, v VARCHAR);"
                       "INSERT INTO _meta VALUES ('meta', '{\"files\": [\"x\"], \"rows\": {\"gl_entries\": 3}}')");
         }},
        {"damaged meta", [&] {
             auto c = db::Connection::open(target);
             c.execute("CREATE TABLE _meta (k VARCHAR PRIMARY KEY, v VARCHAR);"
                       "INSERT INTO _meta VALUES ('meta', '{not json')");
         }},
    };
    for (const auto& c : cases) {
        // Every case starts with no database and no log. A log left from the case before would
        // belong to a different database.
        fs::remove(target);
        fs::remove(target.string() + ".wal");
        // No build has run before the first case, so the projects folder may not exist yet.
        fs::create_directories(target.parent_path());
        c.damage();
        auto p = store::Project::build({f});
        EXPECT_FALSE(p->reused) << c.what;
        EXPECT_EQ(p->count("header"), 1) << c.what;
        EXPECT_EQ(p->meta().files.size(), 1u) << c.what;
    }
}

// Only a damaged project is built again: another failure while opening it for reuse reaches the
// caller and leaves the project as it is.
TEST_F(StoreTest, OnlyDamageInTheReuseStepLeadsToARebuild) {
    const fs::path f = xml("reuse.xml");
    const fs::path target = store::default_project_path({f});
    {
        auto p = store::Project::build({f});
        p->con.execute("CREATE TABLE marker AS SELECT 1 AS x");  // gone if the project is rebuilt
    }
    struct Case { const char* what; std::function<void()> fail; bool rebuilt; };
    // The order matters: the case that rebuilds comes last, because it removes the marker table
    // that the others expect to find.
    const std::vector<Case> cases = {
        {"no damage", [] { throw velmora_saft::core::SaftError("Resursa lipsește."); }, false},
        {"system", [] { throw std::system_error(std::make_error_code(std::errc::too_many_files_open)); }, false},
        {"damaged database", [] { throw db::DbError("Corrupt database file"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The hook runs while an existing project is being opened for reuse and throws the case's
        // error there.
        store::_set_reuse_hook([&](store::Project&) { c.fail(); });
        std::unique_ptr<store::Project> p;
        if (c.rebuilt) EXPECT_NO_THROW(p = store::Project::build({f}));
        else EXPECT_ANY_THROW(p = store::Project::build({f}));
        // Must be cleared before the next build, which would otherwise run into the same error.
        store::_set_reuse_hook(nullptr);
        // When the first attempt threw, p is still empty. This second build shows that the project
        // left behind can be opened.
        if (!p) p = store::Project::build({f});
        EXPECT_EQ(p->count("header"), 1);
        // The marker is there (1) when the old project was kept and gone (0) when a new one was
        // built.
        EXPECT_EQ(p->scalar("SELECT count(*) FROM information_schema.tables WHERE table_name = 'marker'").as_int(),
                  c.rebuilt ? 0 : 1);
    }
}

TEST_F(StoreTest, FailedAndCancelledBuildsLeaveNothingBehind) {
    const fs::path good = xml("good.xml");
    const fs::path bad = home_ / "in" / "bad.xml";
    write_text(bad, "this is not xml at all");
    {
        // The first file is good and the second is not, so the failure comes from one file of a
        // set, and still no database or log may remain.
        const fs::path target = store::default_project_path({good, bad});
        try {
            store::Project::build({good, bad});
            FAIL() << "a file that is not XML must fail the build";
        } catch (const velmora_saft::core::SaftError& e) {
            EXPECT_FALSE(std::string(e.what()).empty());
        }
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(fs::exists(target.string() + ".wal"));
    }
    {
        const fs::path second = xml("second.xml", D406Spec{.gl_transactions = 50});
        const fs::path target = store::default_project_path({good, second});
        std::size_t calls = 0;
        std::string current;
        store::BuildOptions o;
        o.progress = [&](const std::string& name, std::int64_t, std::int64_t, std::int64_t) { current = name; };
        // True from the first check after progress has moved on to second.xml. The build is
        // therefore stopped part way and not before it began.
        o.cancelled = [&] { return current == "second.xml" && ++calls > 0; };
        EXPECT_THROW(store::Project::build({good, second}, o), velmora_saft::core::InterruptedError);
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(fs::exists(target.string() + ".wal"));
    }
    {
        // Different companies: refused after both files were read, nothing left.
        const fs::path other = xml("other.xml", D406Spec{.cui = "RO18547290"});
        const fs::path target = store::default_project_path({good, other});
        try {
            store::Project::build({good, other});
            FAIL();
        } catch (const velmora_saft::core::SaftError& e) {
            // Only the start is compared, as the message goes on after the colon.
            EXPECT_TRUE(std::string(e.what()).starts_with("Fișierele încărcate împreună sunt ale unor societăți diferite:"));
        }
        EXPECT_FALSE(fs::exists(target));
    }
}

TEST_F(StoreTest, ARebuildNeverDeletesAProjectThatIsStillOpen) {
    const fs::path f = xml("held.xml");
    // Holds the project open for the next steps, as a window of the application would.
    auto window = store::Project::build({f});
    store::BuildOptions o;
    o.reuse = false;
    // A rebuild has to replace the file, which is refused while a handle in this process is open.
    EXPECT_THROW(store::Project::build({f}, o), velmora_saft::core::SaftError);
    EXPECT_EQ(window->count("header"), 1);  // still intact and usable
    // Reuse of the same complete project is fine while it is open elsewhere.
    auto again = store::Project::build({f});
    EXPECT_EQ(again->count("header"), 1);
    // Both handles have to go before the forced build that follows can succeed.
    window.reset();
    again.reset();
    auto rebuilt = store::Project::build({f}, o);
    EXPECT_EQ(rebuilt->count("header"), 1);
}

TEST_F(StoreTest, AProjectOpenInAnotherProcessIsRefusedAndKept) {
    const fs::path f = xml("other-window.xml");
    const fs::path target = store::default_project_path({f});
    // Built and closed here, so the other process is the only holder while its lock lasts.
    store::Project::build({f}).reset();
    const auto size = fs::file_size(target);
    {
        OtherProcessLock other(target);
        ASSERT_TRUE(other.locked());
        // Refused either way: with reuse the file cannot be opened, and without it the file must
        // not be replaced. The user gets the same message.
        for (const bool reuse : {true, false}) {
            SCOPED_TRACE(reuse);
            store::BuildOptions o;
            o.reuse = reuse;
            try {
                store::Project::build({f}, o);
                FAIL() << "the build must refuse";
            } catch (const velmora_saft::core::SaftError& e) {
                EXPECT_STREQ(e.what(),
                             "Analiza acestui fișier este deschisă în altă fereastră a aplicației. "
                             "Închideți-o acolo și încercați din nou.");
            }
            EXPECT_TRUE(fs::exists(target));
            // An unchanged size, together with the file still being there, shows that the refusal
            // did not start a new project in its place.
            EXPECT_EQ(fs::file_size(target), size);
        }
    }
    auto p = store::Project::build({f});  // released: reused as it was
    EXPECT_EQ(p->count("header"), 1);
}

namespace {

// Pending corrections and reviewed tests, as the window stores them.
void add_work(store::Project& p, int edits, int reviews) {
    velmora_saft::editor::model::count_edits(p);  // creates the table
    // One statement makes the requested number of corrections with ids from 1; with 2 they hold
    // the new values X0 and X1. With 0, range is empty and no row is added.
    p.con.execute("INSERT INTO _edits (id, tbl, row_id, col, old, new, file) SELECT range + 1, 'gl_entries', 1, "
                  "'Description', 'D', 'X' || range, 0 FROM range(" + std::to_string(edits) + ")");
    p.con.execute("CREATE TABLE IF NOT EXISTS _review (rule_id VARCHAR PRIMARY KEY, decision VARCHAR, comment VARCHAR, "
                  "reviewed_at TIMESTAMP)");  // as a run of the tests makes it
    for (int i = 0; i < reviews; ++i)
        velmora_saft::rules::engine::set_review(p, "T" + std::to_string(i), "Fals pozitiv", "");
    // A review that is still "Neverificat" does not count as the user's work. That is why a
    // project with 0 reviews can be deleted and one with 1 review reports 1 and not 2.
    velmora_saft::rules::engine::set_review(p, "NEATINS", "Neverificat", "");  // looked at only
}

// Reads the whole file in binary mode for an exact comparison. A file that cannot be opened gives
// an empty string.
std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Undamaged but not the user's to write (3 pending corrections): nothing is deleted or built, the
// user is told why.
TEST_F(StoreTest, AProjectTheUserMayNotWriteIsKeptAndSaidSo) {
    const fs::path f = xml("ro.xml");
    const fs::path target = store::default_project_path({f});
    {
        auto p = store::Project::build({f});
        add_work(*p, 3, 0);
    }
    const std::string before = bytes_of(target);
    // Everyone may still read the file, so its content can be checked, but it cannot be opened for
    // writing.
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    {
        saft_test::AsAnyUser user;
        // Permission bits do not stop root, so the test is skipped when the process cannot be made
        // subject to them.
        if (!user.held()) GTEST_SKIP() << "file permissions cannot be made to hold for this process";
        try {
            store::Project::build({f});
            // Records the failure without leaving the test, so the check that the file is
            // unchanged still runs.
            ADD_FAILURE() << "built over it";
        } catch (const velmora_saft::core::SaftError& e) {
            EXPECT_EQ(e.what(), std::string(store::DENIED_TEXT) + "\n" + target.string());
        }
    }
    EXPECT_EQ(bytes_of(target), before);
    // With write permission back, the same project is reused and its 3 corrections are still
    // there.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    auto p = store::Project::build({f});
    EXPECT_TRUE(p->reused);
    EXPECT_EQ(velmora_saft::editor::model::count_edits(*p), 3);
}

// A damaged project holding the user's work is kept beside the new one under a name pruning knows;
// the new project tells what it held, as far as it reads, once. One without work is deleted. A
// build that fails puts it back.
TEST_F(StoreTest, ADamagedProjectHoldingTheUsersWorkIsSetAside) {
    const fs::path f = xml("damaged.xml");
    const fs::path target = store::default_project_path({f});
    // The ending stays .duckdb, so pruning treats the kept file like any other project. The number
    // is 1 because the loop removes earlier copies.
    const fs::path aside = target.parent_path() / (target.stem().string() + ".deteriorat-1.duckdb");
    using Held = std::optional<store::HeldWork>;
    // What each case expects: whether the old file is kept and, if so, what could be read from it.
    // The truncated file is kept although nothing can be read from it, so the new project knows of
    // it but gives no counts.
    const struct {
        const char* what;
        int edits, reviews;
        std::function<void()> damage;
        bool set_aside;
        Held held;
    } cases[] = {
        {"damaged record, no work", 0, 0,
         [&] { db::Connection::open(target).execute("UPDATE _meta SET v = '{not json' WHERE k = 'meta'"); }, false,
         std::nullopt},
        {"truncated to half", 3, 0, [&] { fs::resize_file(target, fs::file_size(target) / 2); }, true, std::nullopt},
        {"damaged record, work read", 2, 1,
         [&] { db::Connection::open(target).execute("UPDATE _meta SET v = '{not json' WHERE k = 'meta'"); }, true,
         store::HeldWork{2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears both files and their logs. A copy left from the case before would take the name
        // that the test expects.
        for (const fs::path& p : {target, aside}) {
            fs::remove(p);
            fs::remove(p.string() + ".wal");
        }
        {
            auto p = store::Project::build({f});
            add_work(*p, c.edits, c.reviews);
        }
        // Runs after the project has been closed by the scope above. The damaged bytes are then
        // saved, to recognise the file wherever it is moved.
        c.damage();
        const std::string damaged = bytes_of(target);

        store::BuildOptions cancel;
        // Cancels at the first check, which comes after the damaged file was moved away, so the
        // move has to be undone.
        cancel.cancelled = [] { return true; };
        EXPECT_THROW(store::Project::build({f}, cancel), velmora_saft::core::InterruptedError);
        // Checked only where the user's work is at stake; a damaged project without work need not
        // come back.
        if (c.set_aside) {
            EXPECT_EQ(bytes_of(target), damaged) << "put back";
        }
        EXPECT_FALSE(fs::exists(aside));

        auto p = store::Project::build({f});
        EXPECT_FALSE(p->reused);
        EXPECT_EQ(p->count("header"), 1);
        // Taking the notice also clears it, so the second call on the same project finds nothing.
        const auto told = store::take_set_aside(*p);
        EXPECT_FALSE(store::take_set_aside(*p)) << "told once";
        EXPECT_EQ(fs::exists(aside), c.set_aside);
        ASSERT_EQ(told.has_value(), c.set_aside);
        // In the case without work there is no kept file to compare, and the remaining checks
        // would dereference an empty result.
        if (!told) continue;
        EXPECT_EQ(told->path, aside);
        EXPECT_EQ(bytes_of(aside), damaged);
        // First whether there are counts at all, then the counts: 2 corrections and 1 review in
        // the last case, none for the truncated file.
        ASSERT_EQ(told->held.has_value(), c.held.has_value());
        if (c.held) {
            EXPECT_EQ(told->held->edits, c.held->edits);
            EXPECT_EQ(told->held->reviews, c.held->reviews);
        }
    }
    // Pruned with the others, counting from when it was set aside.
    EXPECT_EQ(store::prune_old_projects(), 0);
    // 40 days is past the default limit. The new project beside it is still young, so exactly one
    // file goes.
    fs::last_write_time(aside, fs::file_time_type::clock::now() - std::chrono::hours(24 * 40));
    EXPECT_EQ(store::prune_old_projects(), 1);
    EXPECT_FALSE(fs::exists(aside));
}

TEST_F(StoreTest, ViewsAndQueryHelpers) {
    D406Spec spec;
    // Spaces and lower case on purpose: tax_basis, checked further down, returns "I".
    spec.basis = " i ";
    // Two tax entries for the same line, the second without an amount.
    spec.gl_line_extra =
        "<TaxInformation><TaxType>300</TaxType><TaxCode>310309</TaxCode><TaxAmount><Amount>19</Amount></TaxAmount>"
        "</TaxInformation><TaxInformation><TaxType>300</TaxType><TaxCode>310310</TaxCode></TaxInformation>";
    auto p = store::Project::build({xml("v.xml", spec)});
    // The first line has two tax rows, the second none.
    EXPECT_EQ(p->scalar("SELECT count(*) FROM gl_tax").as_int(), 3);
    // A line without tax still appears once in the view with its tax columns null, so the total is
    // 2 + 1 = 3.
    EXPECT_EQ(p->scalar("SELECT count(*) FROM gl_tax WHERE _tax_row IS NULL AND TaxCode IS NULL").as_int(), 1);
    EXPECT_EQ(p->scalar("SELECT count(*) FROM sales_invoices_tax WHERE TaxCode = '310309'").as_int(), 1);
    // The side that does not apply reads as 0.00 and not as null, so sums and differences of the
    // two columns work.
    EXPECT_EQ(p->scalar("SELECT Debit FROM gl_movements WHERE AccountID = '707'").to_string(), "0.00");
    EXPECT_EQ(p->scalar("SELECT Credit FROM gl_movements WHERE AccountID = '707'").to_string(), "119.00");
    // A query without rows gives a null value instead of an error.
    EXPECT_TRUE(p->scalar("SELECT 1 WHERE false").is_null());
    EXPECT_EQ(p->count("owners"), 0);
    const auto h = p->header();
    ASSERT_FALSE(h.empty());
    // The header comes back as name and value pairs in column order, which is why the first one
    // can be checked by position.
    EXPECT_EQ(h.front().first, "AuditFileVersion");
    EXPECT_EQ(store::header_value(h, "Name")->as_text(), "Societatea Test SRL");
    EXPECT_EQ(p->tax_basis(), "I");

    // A worker reads on its own connection, with the tax-code view attached; a plain cursor lacks it.
    auto w = p->worker();
    // Starts below any possible count, so 0 or more proves that the query in the thread ran. It is
    // read only after join.
    std::int64_t seen = -1;
    std::thread t([&] { seen = w->scalar("SELECT count(*) FROM nomen_tax_codes").as_int(); });
    t.join();
    EXPECT_GE(seen, 0);
    // Compares addresses: the worker refers to the project's own record and holds no copy.
    EXPECT_EQ(&w->meta(), &p->meta());
    auto plain = p->con.cursor();
    EXPECT_THROW(plain.query("SELECT * FROM nomen_tax_codes"), db::DbError);
    // Closing the worker must leave the project's own connection open, as the next query shows.
    w->close();
    EXPECT_EQ(p->count("header"), 1);

    // Views survive a read-only reopening.
    const fs::path path = p->db_path;
    // Both handles are released first, because DuckDB does not open a file read-only in a process
    // that already has it open for writing.
    p.reset();
    w.reset();
    store::Project ro(path, {.read_only = true});
    EXPECT_EQ(ro.scalar("SELECT count(*) FROM gl_tax").as_int(), 3);
}

TEST_F(StoreTest, TaxBasisDefaultsAndEmptyHeader) {
    store::Project p(home_ / "empty.duckdb");
    EXPECT_TRUE(p.header().empty());
    // "A" stands in only when there is no header row. A row whose value is blank, below, gives an
    // empty string after trimming and not the default.
    EXPECT_EQ(p.tax_basis(), "A");
    p.con.execute("INSERT INTO header (_row, _file, _line, TaxAccountingBasis) VALUES (1, 0, 2, '   ')");
    EXPECT_EQ(p.tax_basis(), "");
}

TEST_F(StoreTest, EmptyFileListBuildsAnEmptyProject) {
    // No input is a valid case, with its own key. The views and the currency list are there all
    // the same, while the tables filled from files are empty.
    auto p = store::Project::build({});
    EXPECT_EQ(p->count("header"), 0);
    EXPECT_TRUE(p->meta().files.empty());
    EXPECT_GT(p->count("nomen_currency"), 0);
    EXPECT_EQ(p->count("gl_tax"), 0);
}

TEST_F(StoreTest, AWriterErrorReachesTheCallerAndNothingIsLeftRunning) {
    store::Project p(home_ / "writer.duckdb");
    // From here full buffers are written by a separate writer, so a failed insert does not surface
    // in the call that added the row.
    p._start_pipeline();
    p.con.execute("DROP TABLE uom");  // the writer's insert will find no table
    const std::vector<std::optional<std::string>> data = {std::string("KGM"), std::string("kilogram")};
    bool thrown = false;
    try {
        // Three full buffers, 150000 rows, give the writer time to fail while rows are still
        // coming. The error may come out of add or of the final flush, so both are inside the try
        // block.
        for (std::size_t i = 0; i < 3 * store::FLUSH_ROWS; ++i) add_row(p, S::UOM, 1, data);
        p.flush();
    } catch (const db::DbError& e) {
        thrown = true;
        EXPECT_NE(std::string(e.what()).find("uom"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(thrown);
    // Stops the writer before the project's connection is used again.
    p._stop_pipeline();
    // The project's own connection is still usable after the failed writer is gone.
    EXPECT_EQ(p.count("owners"), 0);
}

// The build keeps, beside each file's stamp, the digest of every byte the reader parsed: the same
// digest a separate read of the file gives, one per file in load order.
TEST(StoreSources, TheBuildKeepsTheDigestOfEveryByteParsed) {
    saft_test::TempDir dir("whole");
    saft_test::D406Spec feb;
    // Another period makes the second file's content differ from the first, so the two digests
    // differ too.
    feb.start = "2025-02-01";
    feb.end = "2025-02-28";
    const fs::path a = dir.path / "a.xml", b = dir.path / "b.xml";
    saft_test::write_text(a, saft_test::d406_xml({}));
    saft_test::write_text(b, saft_test::d406_xml(feb));
    store::BuildOptions o;
    // An explicit path puts the project in the test's own folder, so this test needs neither the
    // fixture nor the environment variable.
    o.db_path = dir.path / "p.duckdb";
    o.reuse = false;
    auto p = store::Project::build({a, b}, o);
    namespace digest = velmora_saft::core::digest;
    const std::vector<std::string> want{digest::of_file(a), digest::of_file(b)};
    EXPECT_EQ(want[0].size(), 32u);
    // Without this, digests stored in the wrong order would pass the comparison below.
    EXPECT_NE(want[0], want[1]);
    EXPECT_EQ(p->source_digests(), want);
    // Closed first, so the digests checked next come from the database file and not from the
    // memory of the build.
    p.reset();
    store::Project reopened(dir.path / "p.duckdb");
    EXPECT_EQ(reopened.source_digests(), want);
    // The inputs were not touched after the build, so none is reported as changed.
    EXPECT_TRUE(reopened.changed_sources().empty());
}
