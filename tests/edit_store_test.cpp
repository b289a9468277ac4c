// The correction store and the correction builders, on a small project.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules_fixture.h"
#include "velmora_saft/editor/model.h"

namespace {

using namespace velmora_saft::editor::model;
using saft_test::ProjectTest;

// Builds a gl_entries correction by hand. Nothing is read from the project, so row can be a number
// that no ledger row has; anchor_line is made up as 100 + row, which gives 107 for row 7. The old
// value is always present here, even when it is "", so tests that need an absent one call
// old.reset() afterwards.
Edit cell(std::int64_t row, std::string old, std::string value, std::string path = "DebitAmount/Amount") {
    Edit e{"gl_entries", row, "DebitAmount", std::move(old), std::move(value)};
    e.file = 0;
    e.anchor_line = 100 + row;
    e.anchor_tag = "TransactionLine";
    e.path = std::move(path);
    e.kind = "MONEY";
    return e;
}

class EditStore : public ProjectTest {
protected:
    // The climb (up) is not selected, so two corrections that differ only in it look alike here
    // except for id and values. Ordering by id makes the comparison exact.
    std::vector<std::vector<std::string>> stored() {
        return rows("SELECT id, row_id, col, old, new, path FROM _edits ORDER BY id");
    }
};

// Follows save_edit through new targets and repeated ones. A target is the table, row, climb and
// path; the column name, kind and source are not part of it, which is why an expert correction can
// take over an ordinary one.
TEST_F(EditStore, EmptyStoreAndSingleSaves) {
    EXPECT_EQ(count_edits(*p_), 0);  // creates the table
    EXPECT_TRUE(load_edits(*p_).empty());

    const Edit a = save_edit(*p_, cell(1, "10.00", "11.00"));
    EXPECT_EQ(a.id, 1);
    const Edit b = save_edit(*p_, cell(2, "5.00", "6.00"));
    EXPECT_EQ(b.id, 2);
    // The same cell again: the first id and the file's original value stay, the latest value wins.
    const Edit again = save_edit(*p_, cell(1, "11.00", "12.00"));
    EXPECT_EQ(again.id, 1);
    EXPECT_EQ(again.old, "10.00");
    // An expert correction of the same leaf is the same target.
    Edit expert = cell(1, "12.00", "13.00");
    expert.column = "expert:DebitAmount/Amount";
    expert.kind = "TEXT";
    expert.source = "expert";
    // The column now reads "expert:DebitAmount/Amount", yet path and climb are unchanged, so id 1
    // comes back instead of a new id 3.
    EXPECT_EQ(save_edit(*p_, expert).id, 1);
    // Another field of the same row, or the same path at another climb, is another target.
    save_edit(*p_, cell(1, "x", "y", "Description"));
    // Same row and path as the correction just saved, but one level further up in the XML. If the
    // climb were left out of the comparison, this save would overwrite id 3 and the count below
    // would be 3.
    Edit climbed = cell(1, "a", "b", "Description");
    climbed.up = 1;
    save_edit(*p_, climbed);
    // Row 1 was saved three times with old values 10.00, 11.00 and 12.00. Only the first is what
    // the file holds, so 10.00 must survive while new ends at 13.00. Everything else, the column
    // included, comes from the latest save.
    EXPECT_EQ(stored(), (std::vector<std::vector<std::string>>{
                            {"1", "1", "expert:DebitAmount/Amount", "10.00", "13.00", "DebitAmount/Amount"},
                            {"2", "2", "DebitAmount", "5.00", "6.00", "DebitAmount/Amount"},
                            {"3", "1", "DebitAmount", "x", "y", "Description"},
                            {"4", "1", "DebitAmount", "a", "b", "Description"}}));
    EXPECT_EQ(count_edits(*p_), 4);
}

// Round trip of a correction with every optional field filled, then of one with an absent old
// value. The two must stay apart after storage: an absent old value means the element has to be
// inserted, not replaced.
TEST_F(EditStore, LoadKeepsEveryField) {
    Edit e = cell(7, "1.00", "2.00");
    e.file = 2;
    e.up = 1;
    e.note = "notă";
    e.source = "ANAF-II.04";
    save_edit(*p_, e);
    Edit ins = cell(8, "", "3.00");
    // An empty text would be an existing value; only an absent optional makes inserts() true after
    // loading.
    ins.old.reset();
    save_edit(*p_, ins);
    // Puts NULL where a save writes text, to show that loading turns a NULL note or source into an
    // empty string and does not fail on it.
    exec("UPDATE _edits SET note = NULL, source = NULL WHERE id = 2");
    const auto all = load_edits(*p_);
    ASSERT_EQ(all.size(), 2u);
    // save_edit returns the stored record and leaves its argument alone, so the local copy needs
    // its id set before the two can be compared field by field.
    e.id = 1;
    EXPECT_EQ(all[0], e);
    EXPECT_TRUE(all[1].inserts());
    EXPECT_EQ(all[1].note, "");
    EXPECT_EQ(all[1].source, "");
}

// save_edits differs from save_edit in two ways: it returns how many corrections it was given, and
// a target already stored gets a new id instead of keeping its own.
TEST_F(EditStore, BulkSaves) {
    EXPECT_EQ(save_edits(*p_, {}), 0);
    // An empty batch returns before the table is created, unlike count_edits, which creates it.
    EXPECT_EQ(p_->scalar("SELECT COUNT(*) FROM duckdb_tables() WHERE table_name = '_edits'").as_int(), 0);

    EXPECT_EQ(save_edits(*p_, {cell(1, "1.00", "2.00"), cell(2, "1.00", "2.00"), cell(3, "1.00", "2.00")}), 3);
    EXPECT_EQ(rows("SELECT id FROM _edits ORDER BY id"), (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"3"}}));

    // A stored target is replaced: a new id, the stored old value; a stored NULL old takes the new one.
    Edit missing = cell(4, "", "1.00");
    missing.old.reset();
    save_edit(*p_, missing);
    // Ids 1 to 4 are taken, so the batch gets 5 and 6. Row 2 keeps its stored old value 1.00
    // although the batch says 2.00; row 4 was stored with a NULL old value, so there is nothing to
    // keep and 7.00 from the batch is used.
    std::vector<Edit> batch{cell(2, "2.00", "9.00"), cell(4, "7.00", "8.00")};
    const std::vector<Edit> before = batch;
    EXPECT_EQ(save_edits(*p_, batch), 2);
    EXPECT_EQ(batch, before);  // the records given are not changed
    EXPECT_EQ(stored(), (std::vector<std::vector<std::string>>{
                            {"1", "1", "DebitAmount", "1.00", "2.00", "DebitAmount/Amount"},
                            {"3", "3", "DebitAmount", "1.00", "2.00", "DebitAmount/Amount"},
                            {"5", "2", "DebitAmount", "1.00", "9.00", "DebitAmount/Amount"},
                            {"6", "4", "DebitAmount", "7.00", "8.00", "DebitAmount/Amount"}}));
}

// Covers targets that occur twice, first inside one batch and then inside the store. In both cases
// one row per target must remain.
TEST_F(EditStore, BulkSaveCollapsesTargetsAndMendsDuplicates) {
    // Two corrections of one target in one batch: the last one wins, and no primary-key failure.
    EXPECT_EQ(save_edits(*p_, {cell(1, "1.00", "2.00"), cell(2, "1.00", "5.00"), cell(1, "2.00", "3.00")}), 3);
    // The call returned 3, the number given, but two rows are stored. The surviving corrections
    // are numbered in batch order: row 2 gets id 1, and the later correction of row 1 gets id 2
    // with its own old value 2.00, not the 1.00 of the one it displaced.
    EXPECT_EQ(rows("SELECT id, row_id, old, new FROM _edits ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"1", "2", "1.00", "5.00"}, {"2", "1", "2.00", "3.00"}}));
    // A store that already holds two rows of one target (written by an earlier version) ends with one.
    exec("INSERT INTO _edits SELECT 10, tbl, row_id, col, '0.50', '4.00', file, anchor_line, anchor_tag, up, path, "
         "kind, note, source, now(), anchor_nth, note_line, note_nth FROM _edits WHERE id = 2");
    exec("UPDATE _edits SET id = 0 WHERE id = 2");  // the older row: its old value is the original
    // The store now holds row 1 twice, as id 0 with old 2.00 and as id 10 with old 0.50. Both are
    // removed, the old value of the lowest id is kept, and the new row gets the highest id plus
    // one, 11.
    save_edits(*p_, {cell(1, "4.00", "6.00")});
    EXPECT_EQ(rows("SELECT id, old, new FROM _edits WHERE row_id = 1"),
              (std::vector<std::vector<std::string>>{{"11", "2.00", "6.00"}}));
    exec("INSERT INTO _edits SELECT 20, tbl, row_id, col, '0.10', '4.00', file, anchor_line, anchor_tag, up, path, "
         "kind, note, source, now(), anchor_nth, note_line, note_nth FROM _edits WHERE id = 11");
    // A single save mends duplicates too, but keeps the lowest id instead of giving a new one: id
    // 11 stays with old 2.00, and the copy with id 20 and old 0.10 goes.
    const Edit single = save_edit(*p_, cell(1, "4.00", "7.00"));
    EXPECT_EQ(single.id, 11);
    EXPECT_EQ(single.old, "2.00");
    EXPECT_EQ(rows("SELECT id, old, new FROM _edits WHERE row_id = 1"),
              (std::vector<std::vector<std::string>>{{"11", "2.00", "7.00"}}));
}

// A bulk save deletes the stored targets before it inserts their replacements, so both steps must
// sit in one transaction. Otherwise a failed insertion would lose corrections the user had already
// made.
TEST_F(EditStore, FailedBulkSaveRollsBackAndReleasesNames) {
    save_edits(*p_, {cell(1, "1.00", "2.00"), cell(2, "1.00", "2.00")});
    // A value that does not fit its column fails the insertion after the deletion ran.
    Edit bad = cell(1, "1.00", "3.00");
    bad.file = std::int64_t{1} << 40;  // beyond INTEGER
    // The first correction of the batch is valid and still must not be stored: the batch goes in
    // whole or not at all.
    EXPECT_THROW(save_edits(*p_, {cell(2, "2.00", "5.00"), bad}), std::exception);
    EXPECT_EQ(rows("SELECT id, row_id, new FROM _edits ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"1", "1", "2.00"}, {"2", "2", "2.00"}}));
    // The same connection accepts the next batch, so the failed one left neither an open
    // transaction nor a registered name behind. The new id is 3, counted from the restored ids 1
    // and 2.
    EXPECT_EQ(save_edits(*p_, {cell(2, "2.00", "5.00")}), 1);
    EXPECT_EQ(rows("SELECT id, row_id, new FROM _edits ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"1", "1", "2.00"}, {"3", "2", "5.00"}}));
}

TEST_F(EditStore, Deletes) {
    save_edits(*p_, {cell(1, "1", "2"), cell(2, "1", "2"), cell(3, "1", "2"), cell(4, "1", "2")});
    // An empty list must delete nothing. It is the opposite of the call without a list further
    // down, which clears the whole store, so the two must never be merged into one default.
    delete_edits(*p_, std::vector<std::int64_t>{});
    EXPECT_EQ(count_edits(*p_), 4);
    // Id 99 does not exist and is passed over; the ids that do exist are still deleted.
    delete_edits(*p_, std::vector<std::int64_t>{2, 4, 99});
    EXPECT_EQ(rows("SELECT id FROM _edits ORDER BY id"), (std::vector<std::vector<std::string>>{{"1"}, {"3"}}));
    delete_edits(*p_);
    EXPECT_EQ(count_edits(*p_), 0);
}

// A small ledger for the builders. Row numbers have gaps (1, 2, 3, 5, 9), so a row number cannot
// pass for a position, and each _line is the row number plus 39, which makes a wrong anchor easy
// to spot.
class EditBuild : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        // Each row serves a case: row 1 has a value in each corrected column and the text 'nan' as
        // a real description, row 2 lies in file 1 with empty cells, row 5 holds a plain zero and
        // row 9 an amount that rounds to zero.
        exec("INSERT INTO gl_entries (_row, _file, _line, TransactionID, AccountID, DebitAmount, TransactionDate, "
             "Description) VALUES (1, 0, 40, 'T1', '4111', 1234.5, DATE '2024-01-31', 'nan'), "
             "(2, 1, 41, 'T1', '707', NULL, NULL, NULL), (3, 0, 42, 'T2', '707', 10, NULL, 'x'), "
             "(5, 0, 44, 'T3', '707', 0, NULL, 'y'), (9, 0, 48, 'T4', '707', -0.001, NULL, 'z')");
        exec("INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxType, TaxAmount) "
             "VALUES (7, 0, 55, 1, 'gl_entries', '301', 12.5)");
    }
    // Passes only when f throws an EditError with exactly this text. A call that returns is
    // recorded as a failure, and an exception of another type is not caught here, so it fails the
    // test as well.
    template <class F>
    void refused(F&& f, const std::string& text) {
        try {
            f();
            ADD_FAILURE() << "no refusal, expected: " << text;
        } catch (const EditError& e) { EXPECT_EQ(e.what(), text); }
    }
};

TEST_F(EditBuild, MakeEdit) {
    // The typed "1.234,56" has a point for thousands and a decimal comma; it is stored as 1234.56.
    // The old value is read from the row and written with two decimals, so 1234.5 becomes 1234.50
    // and both texts can be compared directly.
    const Edit e = make_edit(*p_, "gl_entries", 1, "DebitAmount", "1.234,56", {.source = "manual", .note = "n"});
    EXPECT_EQ(e.old, "1234.50");
    EXPECT_EQ(e.new_, "1234.56");
    EXPECT_EQ(e.file, 0);
    EXPECT_EQ(e.anchor_line, 40);
    EXPECT_EQ(e.anchor_tag, "TransactionLine");
    EXPECT_EQ(e.path, "DebitAmount/Amount");
    EXPECT_EQ(e.kind, "MONEY");
    EXPECT_EQ(e.note, "n");

    EXPECT_EQ(make_edit(*p_, "gl_entries", 1, "TransactionDate", "01.02.2024").old, "2024-01-31");
    EXPECT_EQ(make_edit(*p_, "gl_entries", 1, "Description", "a").old, "nan");  // a real value
    EXPECT_EQ(make_edit(*p_, "gl_entries", 1, "DebitAmount", "1234.50").new_, "1234.50");  // unchanged still given

    // The cell of row 2 is NULL, so the result has no old value and asks for an insertion. File
    // and anchor line still come from the row, here 1 and 41.
    const Edit ins = make_edit(*p_, "gl_entries", 2, "DebitAmount", "5");
    EXPECT_TRUE(ins.inserts());
    EXPECT_EQ(ins.file, 1);
    EXPECT_EQ(ins.anchor_line, 41);

    // TransactionID belongs to the element around the ledger line, so the anchor stays on the line
    // and up says how many levels to climb before the path applies. The typed value is trimmed.
    const Edit up = make_edit(*p_, "gl_entries", 1, "TransactionID", " T9 ");
    EXPECT_EQ(up.up, 1);
    EXPECT_EQ(up.path, "TransactionID");
    EXPECT_EQ(up.new_, "T9");

    const Edit tax = make_edit(*p_, "tax_info", 7, "TaxType", "300");
    EXPECT_EQ(tax.anchor_tag, "TaxInformation");
    EXPECT_EQ(tax.anchor_line, 55);
}

TEST_F(EditBuild, Refusals) {
    // The column is unknown as well, but the section is checked first and its message wins.
    refused([&] { make_edit(*p_, "section_totals", 1, "NoSuchColumn", "1"); }, "Această secțiune nu se poate corecta.");
    refused([&] { make_edit(*p_, "gl_entries", 1, "JournalID", "1"); },
            "Câmpurile jurnalului (JournalID, descrierea jurnalului) se corectează o singură dată pentru tot "
            "jurnalul; folosiți modul expert.");
    // _line is a real column of the table, but one the project keeps for itself. It is reported as
    // non-existent, so bookkeeping columns cannot be corrected.
    refused([&] { make_edit(*p_, "gl_entries", 1, "_line", "1"); },
            "Coloana _line nu există în Registru jurnal (GeneralLedgerEntries).");
    refused([&] { make_edit(*p_, "gl_entries", 77, "DebitAmount", "1"); }, "Rândul nu mai există în analiză.");
    refused([&] { make_expert_edit(*p_, "gl_entries", 77, 0, "AccountID", "1", "2"); },
            "Rândul nu mai există în analiză.");
    refused([&] { make_edits(*p_, "section_totals", "TotalDebit", {{1, "1"}}); },
            "Această secțiune nu se poate corecta.");
    refused([&] { make_expert_edit(*p_, "section_totals", 1, 0, "TotalDebit", "1", "2"); },
            "Această secțiune nu se poate corecta.");
    // The column is checked even when no rows are given, so a wrong name is refused rather than
    // answered with an empty result.
    refused([&] { make_edits(*p_, "gl_entries", "Nope", {}); },
            "Coloana Nope nu există în Registru jurnal (GeneralLedgerEntries).");
}

// The bulk builder reads all the rows in one query and returns corrections sorted by row. Unlike
// make_edit, it leaves out rows that are gone and values that change nothing, without an
// exception.
TEST_F(EditBuild, MakeEditsInBulk) {
    EXPECT_TRUE(make_edits(*p_, "gl_entries", "DebitAmount", {}).edits.empty());
    // Rows 9, 3, 5 given in that order; 77 is gone; row 5 already holds 0.00; row 2 is empty.
    const auto built = make_edits(*p_, "gl_entries", "DebitAmount",
                                  {{9, "1,5"}, {3, "11"}, {77, "1"}, {5, "0"}, {2, "0"}, {3, "12"}},
                                  {.source = "ANAF-II.04", .note = "t"});
    EXPECT_TRUE(built.problems.empty());
    // Six pairs give four corrections: row 77 is not found and row 5 already equals 0.00. Row 2
    // with the same typed "0" stays, because there the cell is empty and zero is a new value.
    ASSERT_EQ(built.edits.size(), 4u);
    EXPECT_EQ(built.edits[0].row, 2);
    EXPECT_TRUE(built.edits[0].inserts());
    EXPECT_EQ(built.edits[1].row, 3);
    EXPECT_EQ(built.edits[1].new_, "11.00");
    EXPECT_EQ(built.edits[2].new_, "12.00");  // a row named twice gives two, in the given order
    EXPECT_EQ(built.edits[3].row, 9);
    EXPECT_EQ(built.edits[3].old, "0.00");  // the column holds no negative zero
    EXPECT_EQ(built.edits[3].new_, "1.50");
    EXPECT_EQ(built.edits[3].source, "ANAF-II.04");
    EXPECT_EQ(built.edits[3].anchor_line, 48);

    // A failed query releases the registered pairs: a second call works at once.
    exec("ALTER TABLE gl_entries RENAME COLUMN DebitAmount TO Gone");
    // The column was renamed after the catalogue of columns was fixed, so the name passes the
    // first check and the query itself fails, at the point where the pairs are already registered.
    EXPECT_THROW(make_edits(*p_, "gl_entries", "DebitAmount", {{1, "1"}}), std::exception);
    exec("ALTER TABLE gl_entries RENAME COLUMN Gone TO DebitAmount");
    EXPECT_EQ(make_edits(*p_, "gl_entries", "DebitAmount", {{1, "1"}}).edits.size(), 1u);
}

// An expert correction takes climb and path from the caller. The old value is kept exactly as
// given, spaces included, while the new value is trimmed.
TEST_F(EditBuild, ExpertEdit) {
    const Edit e = make_expert_edit(*p_, "gl_entries", 3, 1, "TransactionID", std::string(" T2 "), "  T3 ", "n");
    // The climb of 1 shows up as one "../" before the path. With a climb of 0, as in the last
    // check, the path follows the prefix directly.
    EXPECT_EQ(e.column, "expert:../TransactionID");
    EXPECT_EQ(e.old, " T2 ");
    EXPECT_EQ(e.new_, "T3");
    EXPECT_EQ(e.kind, "TEXT");
    EXPECT_EQ(e.source, "expert");
    EXPECT_EQ(e.anchor_line, 42);
    EXPECT_EQ(e.anchor_tag, "TransactionLine");
    EXPECT_EQ(make_expert_edit(*p_, "gl_entries", 3, 0, "Analysis[2]/AnalysisID", std::nullopt, "A").column,
              "expert:Analysis[2]/AnalysisID");
}

TEST_F(EditBuild, CorrectionsOfVanishedRows) {
    // Built corrections stay valid records after their rows are gone; only new builds refuse.
    const Edit e = make_edit(*p_, "gl_entries", 3, "AccountID", "4111");
    exec("DELETE FROM gl_entries WHERE _row = 3");
    EXPECT_EQ(save_edit(*p_, e).id, 1);
    EXPECT_THROW(make_edit(*p_, "gl_entries", 3, "AccountID", "4111"), EditError);
    // The bulk call drops the vanished row and returns nothing, where the single call just above
    // throws.
    EXPECT_TRUE(make_edits(*p_, "gl_entries", "AccountID", {{3, "4111"}}).edits.empty());
    // The anchor line was copied into the correction when it was built, so it is still 42 although
    // no ledger row holds it any more.
    EXPECT_EQ(load_edits(*p_).at(0).anchor_line, 42);
}

}  // namespace
