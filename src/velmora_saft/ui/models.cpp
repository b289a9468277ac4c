#include "velmora_saft/ui/models.h"

#include <QBrush>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/ui/standin.h"

namespace velmora_saft::ui::models {

namespace db = core::db;
namespace num = core::num;

namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// "1234567.891" style text (from core::num) to "1.234.567,89".
std::string swap_separators(const std::string& plain) {
    const std::size_t point = plain.find('.');
    std::string whole = num::group_thousands(plain.substr(0, point), '.');
    if (point == std::string::npos) return whole;
    return whole + "," + plain.substr(point + 1);
}

std::string fmt_real(double x) {
    if (std::isnan(x)) return {};
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    std::string s = num::fixed(x, 2);
    // num::fixed drops the sign of a negative amount that rounds to zero; the grid keeps it.
    if (std::signbit(x) && (s.empty() || s[0] != '-')) s.insert(0, 1, '-');
    return swap_separators(s);
}

std::string fmt_whole(const std::string& digits, bool grouped) {
    return grouped ? num::group_thousands(digits, '.') : digits;
}

std::string two_digits(unsigned v) { return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; }

std::string fmt_date(core::Date d) {
    int y = 0;
    unsigned m = 0, day = 0;
    d.ymd(y, m, day);
    std::string year = num::integer(y < 0 ? -static_cast<std::int64_t>(y) : y);
    if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
    return two_digits(day) + "." + two_digits(m) + "." + (y < 0 ? "-" : "") + year;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with single underscores between them, starting at s[i]; advances i. False when malformed.
bool digit_run(std::string_view s, std::size_t& i, bool& any) {
    any = false;
    while (i < s.size()) {
        if (is_digit(s[i])) {
            any = true;
            ++i;
        } else if (s[i] == '_') {
            if (i == 0 || !is_digit(s[i - 1]) || i + 1 >= s.size() || !is_digit(s[i + 1])) return false;
            ++i;
        } else {
            break;
        }
    }
    return true;
}

constexpr int ALIGN_NUMBER = static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);

}  // namespace

// ---- display form ---------------------------------------------------------------------------

std::string fmt(const Value& v) {
    switch (v.type()) {
        case ValueType::Null: return {};
        case ValueType::Bool: return v.as_bool() ? "True" : "False";
        case ValueType::Int: {
            const std::int64_t n = v.as_int();
            return fmt_whole(num::integer(n), n >= 10000 || n <= -10000);
        }
        case ValueType::Double: return fmt_real(v.as_double());
        case ValueType::Decimal: return fmt_real(v.as_decimal().to_double());
        case ValueType::Date: return fmt_date(v.as_date());
        case ValueType::Timestamp: {
            const std::int64_t micros = v.as_timestamp().micros;
            const std::int64_t per_day = 86'400'000'000LL;
            std::int64_t days = micros / per_day;
            if (micros % per_day < 0) --days;
            return fmt_date(core::Date{static_cast<std::int32_t>(days)});
        }
        case ValueType::Text: return v.as_text();
    }
    return v.to_string();
}

std::string fmt(const Value& v, ValueType column) {
    if (column == ValueType::Int && v.type() == ValueType::Decimal && v.as_decimal().scale == 0) {
        const core::int128 n = v.as_decimal().units;
        return fmt_whole(core::int128_to_string(n), n >= 10000 || n <= -10000);
    }
    return fmt(v);
}

bool _is_num(const Value& v) {
    const ValueType t = v.type();
    return t == ValueType::Int || t == ValueType::Double || t == ValueType::Decimal;
}

bool _looks_num(const Value& v) {
    switch (v.type()) {
        case ValueType::Bool: case ValueType::Int: case ValueType::Double: case ValueType::Decimal: return true;
        case ValueType::Text: return _looks_num(std::string_view(v.as_text()));
        default: return false;
    }
}

bool _looks_num(std::string_view s) {
    s = core::text::strip(s);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::string word = core::text::ascii_lower(s.substr(i));
    if (word == "inf" || word == "infinity" || word == "nan") return true;

    const std::string_view body = s.substr(i);
    std::size_t k = 0;
    bool whole = false, fraction = false, exp = false;
    if (!digit_run(body, k, whole)) return false;
    if (k < body.size() && body[k] == '.') {
        ++k;
        if (!digit_run(body, k, fraction)) return false;
    }
    if (!whole && !fraction) return false;
    if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
        ++k;
        if (k < body.size() && (body[k] == '+' || body[k] == '-')) ++k;
        if (!digit_run(body, k, exp) || !exp) return false;
    }
    return k == body.size();
}

// ---- keys -----------------------------------------------------------------------------------

void build_keys(db::Connection& con, std::string_view sql, std::string_view name, const std::vector<Value>& params) {
    std::string stmt = "CREATE OR REPLACE TABLE " + db::quote_ident(name) +
                       " AS SELECT row_number() OVER (ORDER BY k1, k2) AS _rn, k1, k2 FROM (";
    stmt.append(sql);
    stmt += ") ORDER BY _rn";
    con.execute(stmt, params);
}

bool _is_one_table_scan(db::Connection& con, const std::string& query, const std::vector<Value>& params) {
    const Frame plan = con.query("EXPLAIN (FORMAT JSON) " + query, params);
    std::size_t scans = 0;
    for (const Row& r : plan.rows) {
        if (r.size() < 2 || r[1].type() != ValueType::Text) continue;
        const auto tree = nlohmann::json::parse(r[1].as_text(), nullptr, false);
        if (tree.is_discarded() || !tree.is_array() || tree.size() != 1) return false;
        const nlohmann::json* node = &tree[0];
        while (node) {
            const std::string name(core::text::strip(node->value("name", std::string())));
            const auto& children = (*node)["children"];
            if (name == "SEQ_SCAN" || name == "TABLE_SCAN") ++scans;
            else if (name != "PROJECTION" && name != "FILTER" && name != "STREAMING_LIMIT" && name != "LIMIT" &&
                     name != "DUMMY_SCAN" && name != "EMPTY_RESULT")
                return false;
            if (!children.is_array() || children.size() > 1) return false;
            node = children.empty() ? nullptr : &children[0];
        }
    }
    return scans <= 1;
}

// ---- LazyQueryModel -------------------------------------------------------------------------

LazyQueryModel::LazyQueryModel(core::store::Project& project, std::string query, QObject* parent, LazyOptions options)
    : QAbstractTableModel(parent), project_(&project) {
    if (options.keys) {
        keys_ = options.keys->name;
        if (options.keys->sql && !options.keys->sql->empty()) {
            // Unbounded: off the GUI thread, on a cursor of its own.
            const std::string sql = *options.keys->sql;
            const std::string name = *keys_;
            db::Connection& con = project_->con;
            standin::run_busy(qobject_cast<QWidget*>(parent), QStringLiteral("Încarc secțiunea…"), [&con, sql, name] {
                db::Connection cur = con.cursor();
                build_keys(cur, sql, name);
            });
            ++queries_;
        }
    }
    query_ = std::move(query);
    params_ = std::move(options.params);
    source_table_ = options.source_table && !options.source_table->empty() ? options.source_table : std::nullopt;
    fields_.insert(options.fields.begin(), options.fields.end());
    rule_titles_ = std::move(options.rule_titles);

    {
        db::Connection cur = project_->con.cursor();
        const Frame head = _query(cur, "SELECT * FROM (" + query_ + ") LIMIT 0", params_);
        all_cols_ = head.columns;
        col_types_ = head.types;
        if (!keys_) {
            ++queries_;
            if (!_is_one_table_scan(cur, query_, params_))
                throw std::invalid_argument(
                    "LazyQueryModel: pages read by OFFSET are stable only over a scan of one table; "
                    "give a keys table for this query");
        }
    }
    int line = -1;
    for (std::size_t i = 0; i < all_cols_.size(); ++i) {
        const std::string& c = all_cols_[i];
        if (c == "_line" && line < 0) line = static_cast<int>(i);
        else if (c.empty() || c[0] != '_' || c == "_line") visible_.push_back(static_cast<int>(i));
    }
    if (line >= 0) visible_.insert(visible_.begin(), line);

    const Value n = keys_ ? _scalar("SELECT COUNT(*) FROM " + db::quote_ident(*keys_), {})
                          : _scalar("SELECT COUNT(*) FROM (" + query_ + ")", params_);
    count_ = n.is_null() ? 0 : n.as_int();

    with_tax_ = source_table_ && std::find(all_cols_.begin(), all_cols_.end(), "_tax_row") != all_cols_.end();
    tax_join_ = query_.find(" tax_info x ") != std::string::npos;
    has_issues_ = source_table_ && _table_has_issues();
    if (has_issues_) visible_.insert(visible_.begin(), -1);
    reload_pending();
}

Frame LazyQueryModel::_query(db::Connection& con, const std::string& sql, const std::vector<Value>& params) const {
    ++queries_;
    return con.query(sql, params);
}

Value LazyQueryModel::_scalar(const std::string& sql, const std::vector<Value>& params) const {
    ++queries_;
    return project_->scalar(sql, params);
}

bool LazyQueryModel::_table_has_issues() const {
    try {
        std::vector<Value> tables{Value(*source_table_)};
        if (with_tax_) tables.emplace_back("tax_info");
        const std::string marks = with_tax_ ? "?, ?" : "?";
        return !_scalar("SELECT 1 FROM _issues WHERE _table IN (" + marks + ") LIMIT 1", tables).is_null();
    } catch (...) {
        return false;
    }
}

void LazyQueryModel::reload_pending() {
    std::map<Source, std::pair<std::string, std::string>> fresh;
    try {
        std::string cond = "col NOT LIKE 'expert:%'";
        std::vector<Value> params;
        if (source_table_) {
            cond += " AND tbl IN (?, ?)";
            params = {Value(*source_table_), with_tax_ ? Value("tax_info") : Value(*source_table_)};
        }
        const Frame f = _query(project_->con, "SELECT tbl, row_id, col, old, new FROM _edits WHERE " + cond, params);
        for (const Row& r : f.rows) {
            if (r[0].is_null() || r[1].is_null() || r[2].is_null()) continue;
            fresh[Source{r[0].to_string(), r[1].as_int(), r[2].to_string()}] = {r[3].to_string(), r[4].to_string()};
        }
    } catch (...) {
        fresh.clear();
    }
    pending_ = std::move(fresh);
}

const std::vector<Row>& LazyQueryModel::_page(std::int64_t page) const {
    if (auto it = pages_.find(page); it != pages_.end()) return it->second;
    if (failed_ && failed_->first == page) std::rethrow_exception(failed_->second);
    try {
        return _read_page(page);
    } catch (...) {
        failed_.emplace(page, std::current_exception());
        QTimer::singleShot(0, this, [this] { failed_.reset(); });
        throw;
    }
}

const std::vector<Row>& LazyQueryModel::_read_page(std::int64_t page) const {
    db::Connection cur = project_->con.cursor();
    Frame rows;
    if (!keys_) {
        rows = _query(cur, "SELECT * FROM (" + query_ + ") LIMIT " + num::integer(PAGE) + " OFFSET " +
                               num::integer(page * PAGE), params_);
    } else {
        const std::string lo = num::integer(page * PAGE + 1), hi = num::integer((page + 1) * PAGE);
        const Frame probe = _query(cur, "SELECT MIN(k1), MAX(k1), MIN(k2), MAX(k2) FROM " + db::quote_ident(*keys_) +
                                            " WHERE _rn BETWEEN " + lo + " AND " + hi, {});
        const Row& r = probe.rows.at(0);
        std::string range;
        if (!r[0].is_null()) range = " AND i._row BETWEEN " + num::integer(r[0].as_int()) + " AND " + num::integer(r[1].as_int());
        if (!r[2].is_null() && tax_join_)
            range += " AND (x._row IS NULL OR x._row BETWEEN " + num::integer(r[2].as_int()) + " AND " +
                     num::integer(r[3].as_int()) + ")";
        rows = _query(cur, query_ + " WHERE v._rn BETWEEN " + lo + " AND " + hi + range + " ORDER BY v._rn", params_);
    }
    cur.close();
    if (pages_.size() >= MAX_PAGES) {
        pages_.erase(page_order_.front());
        page_order_.pop_front();
    }
    page_order_.push_back(page);
    return pages_[page] = std::move(rows.rows);
}

Value LazyQueryModel::raw(std::int64_t row, std::size_t col) const {
    if (row < 0) return {};
    const std::int64_t page = row / PAGE;
    const auto& rows = _page(page);
    const auto i = static_cast<std::size_t>(row - page * PAGE);
    if (i >= rows.size() || col >= rows[i].size()) return {};
    return rows[i][col];
}

std::map<std::string, Value> LazyQueryModel::row_dict(std::int64_t row) const {
    std::map<std::string, Value> out;
    const std::int64_t page = row < 0 ? -1 : row / PAGE;
    const std::vector<Row>* rows = page < 0 ? nullptr : &_page(page);
    const auto i = static_cast<std::size_t>(row - page * PAGE);
    for (std::size_t c = 0; c < all_cols_.size(); ++c)
        out[all_cols_[c]] = rows && i < rows->size() && c < (*rows)[i].size() ? (*rows)[i][c] : Value();
    return out;
}

void LazyQueryModel::_report(const char* where) const noexcept {
    // A page that keeps failing within one repaint is reported once.
    if (const auto e = std::current_exception(); e && e == reported_) return;
    reported_ = std::current_exception();
    standin::report_exception(where);
}

int LazyQueryModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return static_cast<int>(std::min<std::int64_t>(count_, std::numeric_limits<int>::max()));
}

int LazyQueryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

QVariant LazyQueryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    try {
        if (orientation == Qt::Vertical)
            return role == Qt::DisplayRole ? QVariant(qs(num::integer(static_cast<std::int64_t>(section) + 1))) : QVariant();
        if (section < 0 || static_cast<std::size_t>(section) >= visible_.size()) return {};
        const int ci = visible_[static_cast<std::size_t>(section)];
        const std::string name = ci < 0 ? std::string(ISSUES_COL) : all_cols_[static_cast<std::size_t>(ci)];
        switch (role) {
            case Qt::DisplayRole: return qs(name == "_line" ? std::string(LINE_LABEL) : name);
            case Qt::ToolTipRole: return ci < 0 ? QVariant(qs(std::string(ISSUES_TIP))) : QVariant();
            case Qt::ForegroundRole: return fields_.count(name) ? QVariant(QBrush(BAD_FG)) : QVariant();
            default: return {};
        }
    } catch (...) {
        _report("headerData");
        return {};
    }
}

QVariant LazyQueryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    try {
        return _data(index, role);
    } catch (...) {
        _report("data");
        return {};
    }
}

QVariant LazyQueryModel::_data(const QModelIndex& index, int role) const {
    if (index.column() < 0 || static_cast<std::size_t>(index.column()) >= visible_.size()) return {};
    const int ci = visible_[static_cast<std::size_t>(index.column())];
    if (ci < 0) return {};
    const auto col = static_cast<std::size_t>(ci);
    switch (role) {
        case Qt::DisplayRole: return qs(fmt(raw(index.row(), col), col_types_[col]));
        case Qt::EditRole: {
            const Value v = raw(index.row(), col);
            const bool blank = v.is_null() || (v.type() == ValueType::Text && core::text::strip(v.as_text()).empty());
            return blank ? QString() : qs(fmt(v, col_types_[col]));
        }
        case Qt::TextAlignmentRole: return _is_num(raw(index.row(), col)) ? QVariant(ALIGN_NUMBER) : QVariant();
        default: return {};
    }
}

// ---- FrameModel -----------------------------------------------------------------------------

FrameModel::FrameModel(Frame frame, QObject* parent) : QAbstractTableModel(parent), df(std::move(frame)) {}

int FrameModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(df.rows.size());
}

int FrameModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(df.columns.size());
}

QVariant FrameModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || section < 0) return {};
    if (orientation == Qt::Vertical) return qs(num::integer(static_cast<std::int64_t>(section) + 1));
    if (static_cast<std::size_t>(section) >= df.columns.size()) return {};
    return qs(df.columns[static_cast<std::size_t>(section)]);
}

QVariant FrameModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const auto r = static_cast<std::size_t>(index.row()), c = static_cast<std::size_t>(index.column());
    if (r >= df.rows.size() || c >= df.rows[r].size()) return {};
    const Value& v = df.rows[r][c];
    switch (role) {
        case Qt::DisplayRole: return qs(fmt(v, c < df.types.size() ? df.types[c] : v.type()));
        case Qt::TextAlignmentRole: return _is_num(v) ? QVariant(ALIGN_NUMBER) : QVariant();
        default: return {};
    }
}

}  // namespace velmora_saft::ui::models
