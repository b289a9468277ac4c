/*
 * Pins the data model that the SQL and import code rely on: column kinds, the shorthand for
 * columns, the fixed set of tables, the metadata's JSON form and the generated queries. S::cols
 * turns shorthand entries into name, path and kind; tables hold those columns and put technical
 * ones before them in all_columns. The SQL helpers then select them under the aliases i for a
 * line, x for its tax block and v for a list of keys. Queries are compared as exact text and not
 * run, so a change in spacing, column order or a join shows up here.
 */
#include <gtest/gtest.h>

#include <set>

#include "velmora_saft/core/schema.h"

namespace S = velmora_saft::core::schema;

TEST(SchemaKind, BothTextsOfEveryMember) {
    struct Case { S::Kind k; const char* name; const char* type; };
    const Case cases[] = {
        {S::Kind::TEXT, "TEXT", "VARCHAR"}, {S::Kind::MONEY, "MONEY", "DECIMAL(20,2)"},
        {S::Kind::NUM, "NUM", "DOUBLE"},    {S::Kind::INT, "INT", "BIGINT"},
        {S::Kind::DATE, "DATE", "DATE"},
    };
    // A kind has two texts, its own name and its SQL type. to_string gives the SQL type, but
    // kind_from_name reads the name, so to_string's text cannot in general be read back: MONEY
    // prints as DECIMAL(20,2).
    for (const auto& c : cases) {
        EXPECT_EQ(S::kind_name(c.k), c.name);
        EXPECT_EQ(S::kind_type(c.k), c.type);
        EXPECT_EQ(S::to_string(c.k), c.type);
        EXPECT_EQ(S::kind_from_name(c.name), c.k);
    }
    EXPECT_EQ(S::kind_from_name("VARCHAR"), std::nullopt);
    // The lookup is case-sensitive and gives nullopt for unknown text instead of throwing.
    EXPECT_EQ(S::kind_from_name("text"), std::nullopt);
}

TEST(SchemaSpec, FourEntryFormsAndAmount) {
    // A single text is a path whose last part becomes the name, so "DebitAmount/Amount" gives the
    // column "Amount". In a pair, the second entry is a kind if it is an S constant and a path if
    // it is text. A column without a kind is text.
    auto c = S::cols({"DebitAmount/Amount", {"OpeningDebitBalance", S::M}, {"AccountID", "AccountID"},
                      {"X", "DATE"}, {"Y", "A/B", S::N}, "Plain"});
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c[0], (S::Col{"Amount", "DebitAmount/Amount", S::T}));
    EXPECT_EQ(c[1], (S::Col{"OpeningDebitBalance", "OpeningDebitBalance", S::M}));
    EXPECT_EQ(c[2], S::cols({"AccountID"})[0]);
    EXPECT_EQ(c[3], (S::Col{"X", "DATE", S::T}));  // a second text is a path, never a kind
    EXPECT_EQ(c[4], (S::Col{"Y", "A/B", S::N}));
    EXPECT_EQ(c[5], (S::Col{"Plain", "Plain", S::T}));

    // AMOUNT is one entry that expands in place into four columns, so three entries give six and
    // "After" stays last. The second argument prefixes the names, the first the paths, and the
    // exchange rate is a NUM, not MONEY.
    auto a = S::cols({"Before", S::AMOUNT("PaymentLineAmount", "Amount"), "After"});
    const std::vector<S::Col> expected{
        {"Before", "Before", S::T},
        {"Amount", "PaymentLineAmount/Amount", S::M},
        {"AmountCurrencyCode", "PaymentLineAmount/CurrencyCode", S::T},
        {"AmountCurrencyAmount", "PaymentLineAmount/CurrencyAmount", S::M},
        {"AmountExchangeRate", "PaymentLineAmount/ExchangeRate", S::N},
        {"After", "After", S::T},
    };
    EXPECT_EQ(a, expected);
}

TEST(SchemaTable, AllColumnsOrderAndIndependence) {
    auto h = S::HEADER.all_columns();
    // The next check takes an iterator range of five, which would run past the end of a shorter
    // list.
    ASSERT_GE(h.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(h.begin(), h.begin() + 5),
              (std::vector<std::string>{"_row", "_file", "_line", "_nth", "AuditFileVersion"}));
    // A child table puts _parent and _ptable after the four place columns and before its data, so
    // its first data column is the seventh.
    auto t = S::TAX_INFO.all_columns();
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 7),
              (std::vector<std::string>{"_row", "_file", "_line", "_nth", "_parent", "_ptable", "TaxType"}));

    // Emptying the list obtained here must leave the table as it was: a later call still gives
    // four technical and two data columns.
    auto changed = S::UOM.all_columns();
    changed.clear();
    changed.push_back("x");
    EXPECT_EQ(S::UOM.all_columns(),
              (std::vector<std::string>{"_row", "_file", "_line", "_nth", "UnitOfMeasure", "Description"}));
    EXPECT_EQ(S::UOM.cols.size(), 2u);
}

TEST(SchemaTables, CountsPerTable) {
    // The order counts as well as the numbers, because entries are compared with ALL_TABLES by
    // position. The numbers cover data columns only, without the technical ones.
    const std::vector<std::pair<std::string, std::size_t>> expected{
        {"header", 30},          {"header_bank", 6},        {"gl_accounts", 11},
        {"customers", 18},       {"suppliers", 18},         {"tax_table", 11},
        {"uom", 2},              {"analysis_types", 4},     {"movement_types", 2},
        {"products", 10},        {"physical_stock", 15},    {"owners", 4},
        {"assets", 8},           {"asset_valuations", 18},  {"gl_entries", 31},
        {"sales_invoices", 33},  {"purchase_invoices", 33}, {"payments", 21},
        {"stock_movements", 21}, {"asset_transactions", 11}, {"tax_info", 11},
        {"analysis", 6},         {"section_totals", 6},
    };
    ASSERT_EQ(S::ALL_TABLES.size(), expected.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const S::Table& t = *S::ALL_TABLES[i];
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.name, expected[i].first);
        EXPECT_EQ(t.cols.size(), expected[i].second);
        // The lines of a note (a transaction, an invoice, a tax type's codes...) also carry the
        // place of the note's start tag.
        const bool lines = t.name == "gl_entries" || t.name == "sales_invoices" || t.name == "purchase_invoices" ||
                           t.name == "payments" || t.name == "stock_movements" || t.name == "asset_transactions" ||
                           t.name == "tax_table";
        EXPECT_EQ(t.has_note(), lines);
        // Four place columns come with every table, two more with a parent, and two with a note.
        // So uom has 2 + 4 = 6, tax_info 11 + 6 = 17 and tax_table 11 + 4 + 2 = 17.
        EXPECT_EQ(t.all_columns().size(), t.cols.size() + (t.parent_col ? 6 : 4) + (lines ? 2 : 0));
        const std::vector<std::string> tech =
            lines ? std::vector<std::string>{"_row", "_file", "_line", "_nth", "_note_line", "_note_nth"}
                  : std::vector<std::string>{"_row", "_file", "_line", "_nth"};
        // tech holds the place and note columns but not _parent and _ptable: for tax_info it has
        // four names although all_columns adds six.
        EXPECT_EQ(t.tech, tech);
        std::set<std::string> names;
        for (const auto& c : t.cols) {
            // insert reports false for a name already in the set. Together with the ban on a
            // leading underscore, this keeps data columns from clashing with each other or with
            // technical ones such as _row.
            EXPECT_TRUE(names.insert(c.name).second) << "duplicate column " << c.name;
            EXPECT_NE(c.name.front(), '_');
        }
        // Addresses are compared, not contents: both lookups must lead to the very table listed in
        // ALL_TABLES, not to an equal copy.
        EXPECT_EQ(S::BY_NAME.at(t.name), &t);
        EXPECT_EQ(&S::by_name(t.name), &t);
        total += t.cols.size();
    }
    EXPECT_EQ(total, 330u);
    EXPECT_EQ(S::BY_NAME.size(), 23u);
    EXPECT_THROW(S::by_name("nope"), std::out_of_range);
}

TEST(SchemaTables, ChildTablesAndPathForms) {
    std::set<std::string> children, caret, up2;
    std::map<std::string, int> caret_n, up2_n;
    // The counters get an entry only when a path matches, so comparing whole maps also proves that
    // no other table uses these prefixes.
    for (const S::Table* t : S::ALL_TABLES) {
        if (t->parent_col) children.insert(t->name);
        for (const auto& c : t->cols) {
            if (c.path.starts_with("^")) ++caret_n[t->name];
            if (c.path.starts_with("../../")) ++up2_n[t->name];
        }
    }
    EXPECT_EQ(children, (std::set<std::string>{"asset_valuations", "tax_info", "analysis"}));
    EXPECT_EQ(caret_n, (std::map<std::string, int>{{"gl_entries", 3}}));
    EXPECT_EQ(up2_n, (std::map<std::string, int>{{"asset_transactions", 7}}));
}

TEST(SchemaTables, SelectedColumns) {
    // The same column name can come from different places: CustomerID is read from the line itself
    // in gl_entries but through "../CustomerInfo" in sales_invoices. gl_entries keeps the outer
    // one apart as TrCustomerID.
    struct Case { const S::Table* t; const char* col; const char* path; S::Kind kind; };
    const Case cases[] = {
        {&S::TAX_INFO, "TaxBase", "TaxBase", S::N},
        {&S::HEADER, "SegmentIndex", "SegmentIndex", S::T},
        {&S::HEADER, "TotalSegmentsInsequence", "TotalSegmentsInsequence", S::T},
        {&S::ASSET_VALUATIONS, "AssetLifeYear", "AssetLifeYear", S::N},
        {&S::ASSET_VALUATIONS, "AssetLifeMonth", "AssetLifeMonth", S::N},
        {&S::PHYSICAL_STOCK, "UnitPrice", "UnitPrice", S::M},
        {&S::STOCK_MOVEMENTS, "BookValue", "BookValue", S::M},
        {&S::SALES_INVOICES, "CustomerID", "../CustomerInfo/CustomerID", S::T},
        {&S::CUSTOMERS, "CustomerID", "CustomerID", S::T},
        {&S::GL_ENTRIES, "CustomerID", "CustomerID", S::T},
        {&S::GL_ENTRIES, "TrCustomerID", "../CustomerID", S::T},
        {&S::PAYMENTS, "CustomerID", "CustomerID", S::T},
        {&S::STOCK_MOVEMENTS, "CustomerID", "CustomerID", S::T},
        {&S::CUSTOMERS, "IBANNumber", "CompanyStructure/BankAccount/IBANNumber", S::T},
        {&S::SALES_INVOICES, "GrossTotal", "../InvoiceDocumentTotals/GrossTotal", S::M},
        {&S::TAX_TABLE, "TaxType", "../TaxType", S::T},
        {&S::PAYMENTS, "AmountExchangeRate", "PaymentLineAmount/ExchangeRate", S::N},
        {&S::SECTION_TOTALS, "NumberOfEntries", "NumberOfEntries", S::I},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t->name + "." + c.col);
        auto i = c.t->col_index(c.col);
        // The index is dereferenced below, so a missing column has to end the test here.
        ASSERT_TRUE(i.has_value());
        EXPECT_EQ(c.t->cols[*i].path, c.path);
        EXPECT_EQ(c.t->cols[*i].kind, c.kind);
    }
}

TEST(SchemaTables, Groupings) {
    std::vector<std::string> tax_names;
    for (const auto& c : S::TAX_INFO.cols) tax_names.push_back(c.name);
    // TAX_COLUMNS must follow the column order of tax_info, since the joined queries list the tax
    // part from it.
    EXPECT_EQ(S::TAX_COLUMNS, tax_names);
    EXPECT_EQ(S::TAX_COLUMNS.front(), "TaxType");
    EXPECT_EQ(S::TAX_COLUMNS.back(), "TaxDeclarationPeriod");
    EXPECT_EQ(std::vector<std::string_view>(S::SCREEN_HIDDEN.begin(), S::SCREEN_HIDDEN.end()),
              (std::vector<std::string_view>{"tax_info", "analysis"}));
    EXPECT_EQ(S::HIDDEN_TABLES[0], "tax_info");
    for (auto name : S::TAX_PARENTS) EXPECT_TRUE(S::BY_NAME.count(name));
    EXPECT_FALSE(S::is_tax_parent("tax_info"));
    EXPECT_EQ(S::PAYMENTS.short_name(), "Plăți și încasări");
    EXPECT_EQ(S::SECTION_TOTALS.short_name(), "Totaluri de control pe secțiuni");
    EXPECT_EQ(S::HEADER_BANK.short_name(), "Conturi bancare");
}

TEST(SchemaMeta, DefaultsAndJsonRoundTrip) {
    // Two objects are made so that filling one shows whether the defaults are shared with the
    // other.
    S::Meta a, b;
    a.files.push_back("x.xml");
    a.rows["header"] = 1;
    a.warnings.push_back("w");
    EXPECT_TRUE(b.files.empty());
    EXPECT_TRUE(b.rows.empty());
    EXPECT_TRUE(b.warnings.empty());

    S::Meta m;
    m.namespace_ = "mfp:anaf:dgti:d406:declaratie:v1";
    m.declaration = "D406";
    m.files = {"/a/ă.xml", "/b.xml"};
    // This size does not fit in 32 bits, so a narrower field would fail the round trip.
    m.bytes_total = 123456789012;
    m.seconds = 1.25;
    m.rows = {{"header", 2}, {"gl_entries", 10}};
    m.warnings = {"Namespace necunoscut"};
    auto j = S::to_json(m);
    // The keys are collected in iteration order, so the check covers their sequence as well as
    // their names.
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"namespace", "declaration", "files", "bytes_total",
                                              "seconds", "rows", "warnings"}));
    // Going through dump and parse tests the real text form, including the non-ASCII path. Seconds
    // can be compared exactly because 1.25 has an exact binary value.
    EXPECT_EQ(S::meta_from_json(nlohmann::ordered_json::parse(j.dump())), m);
    EXPECT_EQ(S::meta_from_json(S::to_json(S::Meta{})), S::Meta{});
    EXPECT_EQ(S::to_json(S::Meta{}).dump(),
              R"({"namespace":"","declaration":"","files":[],"bytes_total":0,"seconds":0.0,"rows":{},"warnings":[]})");
}

TEST(SchemaSql, LineWithTaxForms) {
    const std::string uom_items = "'uom' AS _table, i._row AS _row, i._line AS _line, "
                                  "i.\"UnitOfMeasure\", i.\"Description\"";
    struct Case { std::string table; bool technical; const char* keys; std::string sql; };
    std::string sm_cols, tax_cols;
    // These lists are built from the schema itself, so a new column changes both sides and only
    // the text around them is fixed here.
    for (const auto& c : S::STOCK_MOVEMENTS.cols) sm_cols += ", i.\"" + c.name + "\"";
    for (const auto& n : S::TAX_COLUMNS) tax_cols += ", x.\"" + n + "\"";
    const Case cases[] = {
        {"uom", true, nullptr, "SELECT " + uom_items + " FROM \"uom\" i"},
        {"uom", false, nullptr,
         "SELECT i._line AS _line, i.\"UnitOfMeasure\", i.\"Description\" FROM \"uom\" i"},
        {"uom", true, "K",
         "SELECT v._rn AS _rn, " + uom_items + " FROM \"K\" v JOIN \"uom\" i ON i._row = v.k1"},
        {"uom", true, "", "SELECT " + uom_items + " FROM \"uom\" i"},
        {"stock_movements", false, nullptr,
         "SELECT i._line AS _line" + sm_cols + tax_cols +
             " FROM \"stock_movements\" i LEFT JOIN tax_info x ON x._ptable = 'stock_movements'"
             " AND x._parent = i._row"},
        {"stock_movements", true, "_data_view_keys_0",
         "SELECT v._rn AS _rn, 'stock_movements' AS _table, i._row AS _row, i._line AS _line, "
         "x._row AS _tax_row" + sm_cols + tax_cols +
             " FROM \"_data_view_keys_0\" v JOIN \"stock_movements\" i ON i._row = v.k1"
             " LEFT JOIN tax_info x ON x._row = v.k2"},
    };
    // A null keys leaves the option unset and "" sets it to an empty name; both give the query
    // without a key list. With a name, k1 picks the line and k2 the tax block. Without one, blocks
    // are found by _ptable and _parent, so a line with two blocks gives two rows, and one without
    // any still gives one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        S::LineSqlOptions opt;
        opt.technical = c.technical;
        if (c.keys) opt.keys = c.keys;
        EXPECT_EQ(S::line_with_tax_sql(c.table, opt), c.sql);
    }
    // tax_info is not joined to itself, so the alias x must not appear.
    EXPECT_EQ(S::line_with_tax_sql("tax_info", {.technical = false, .keys = std::nullopt}).find("x."),
              std::string::npos);
    EXPECT_THROW(S::line_with_tax_sql("nope"), std::out_of_range);
}

TEST(SchemaSql, KeysAndOrder) {
    // This query produces the k1 and k2 pairs that the keyed form of line_with_tax_sql joins on.
    EXPECT_EQ(S::line_keys_sql("payments"),
              "SELECT i._row AS k1, x._row AS k2 FROM \"payments\" i LEFT JOIN tax_info x ON "
              "x._ptable = 'payments' AND x._parent = i._row");
    // A table without tax blocks still returns k2, as a typed NULL, so both forms have the same
    // two columns.
    EXPECT_EQ(S::line_keys_sql("header"),
              "SELECT i._row AS k1, NULL::BIGINT AS k2 FROM \"header\" i");
    // Unlike line_with_tax_sql, which throws for an unknown table, this one puts the name into the
    // text unchecked.
    EXPECT_EQ(S::line_keys_sql("nope"), "SELECT i._row AS k1, NULL::BIGINT AS k2 FROM \"nope\" i");
    EXPECT_EQ(S::line_order("gl_entries"), " ORDER BY i._row, x._row");
    EXPECT_EQ(S::line_order("analysis"), " ORDER BY i._row");
    // A page: the range bounds the lines and, inside the join, their VAT blocks.
    EXPECT_EQ(S::line_range_sql("payments", false),
              S::line_with_tax_sql("payments", {.technical = false}) +
                  " AND x._parent BETWEEN $1 AND $2 WHERE i._row BETWEEN $1 AND $2 ORDER BY i._row, x._row");
    // Without a tax join only the WHERE bound is added. In the joined form above, the bound on
    // x._parent extends the ON condition; in WHERE it would drop lines that have no tax block.
    EXPECT_EQ(S::line_range_sql("uom"), S::line_with_tax_sql("uom") + " WHERE i._row BETWEEN $1 AND $2 ORDER BY i._row");
}
