#pragma once
// A small project for the data page and the whole-file search: 1000 ledger lines, 200 of them with
// two VAT blocks, 87 lines flagged (lines 121..200 on the line itself, line 121 also on both its
// blocks; lines 1..7 only on their first block), three customers (one flagged) and texts that are
// awkward to search for.
#include <filesystem>
#include <memory>
#include <string>

#include "rules_fixture.h"
#include "velmora_saft/core/store.h"

namespace saft_test {

// Ledger line r: AccountID 4111 on odd lines, 707 on even; Description "Linia r" except
// 13 "Plată O'Brien", 14 "cale\x", 15 "FV-1", 16 "ab" and 17 "cd"; DebitAmount 1250.00 on
// line 7, r elsewhere. Lines 1..200 own two VAT blocks (TaxCode "310309" and "ZZTAXONLY").
inline void fill_data_project(velmora_saft::core::store::Project& p) {
    p.con.execute(R"sql(
INSERT INTO header (_row, _file, _line, "RegistrationNumber", "Name") VALUES (1, 0, 3, 'RO14399840', 'Societatea Test SRL');
INSERT INTO customers (_row, _file, _line, "CustomerID", "Name", "AccountID") VALUES
  (1, 0, 10, 'C1', 'O''Brien SRL', '4111'), (2, 0, 11, 'C2', 'Client Ț', '4111'), (3, 0, 12, 'C3', 'Beta', '4111');
INSERT INTO gl_entries (_row, _file, _line, "TransactionID", "AccountID", "Description", "DebitAmount")
  SELECT r, 0, 100 + r, 'T' || r, CASE WHEN r % 2 = 1 THEN '4111' ELSE '707' END,
         CASE r WHEN 13 THEN 'Plată O''Brien' WHEN 14 THEN 'cale\x' WHEN 15 THEN 'FV-1'
                WHEN 16 THEN 'ab' WHEN 17 THEN 'cd' ELSE 'Linia ' || r END,
         CASE r WHEN 7 THEN 1250.00 ELSE r END
  FROM range(1, 1001) t(r);
INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, "TaxType", "TaxCode", "TaxAmount")
  SELECT 2 * r - 1 + b, 0, 100 + r, r, 'gl_entries', '300', CASE b WHEN 0 THEN '310309' ELSE 'ZZTAXONLY' END, 19.00
  FROM range(1, 201) t(r), range(0, 2) u(b);
CREATE TABLE _issues (_table VARCHAR, _row BIGINT, col VARCHAR, rule_id VARCHAR);
INSERT INTO _issues SELECT 'gl_entries', r, 'AccountID', 'VMR-I.01' FROM range(121, 201) t(r);
INSERT INTO _issues VALUES ('gl_entries', 121, NULL, 'VMR-I.02'), ('tax_info', 2 * 121 - 1, 'TaxCode', 'VMR-V.01'),
  ('tax_info', 2 * 121, 'TaxCode', 'VMR-V.01'), ('customers', 1, 'Name', 'VMR-P.01');
INSERT INTO _issues SELECT 'tax_info', 2 * r - 1, 'TaxCode', 'VMR-V.01' FROM range(1, 8) t(r);
)sql");
}

// A fresh folder and the filled project, per test.
class DataProjectTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        fill_data_project(*p_);
    }
};

}  // namespace saft_test
