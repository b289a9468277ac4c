/*
 * Loads an .xlsx file into plain structs that tests query by sheet name and cell reference.
 * Constructing a Book does all the reading: unzip brings the members into memory, the workbook
 * part and its relationships lead to each sheet's XML, and then cells and styles are extracted. A
 * Cell stores only a style index, which style_of looks up in the table built from the styles part.
 * The libxml2 trees live only while a part is being read, and what is kept is copied out of them.
 * A missing part or unparsable XML ends in an exception.
 */
#pragma once
// Reads a written workbook back for the tests: the zip container through zlib, the sheet XML
// through libxml2, cell styles resolved to what a user sees (number format, bold, colours, fill).
// No outside unzip program is needed.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace saft_test::xlsx {

namespace fs = std::filesystem;

// Each byte passes through uint8_t because a plain char may be signed, and 0x80 would otherwise
// spread its sign bit over the higher bytes. The top byte is widened to 32 unsigned bits before
// the shift so that it cannot land in an int's sign bit. Bytes 50 4B 05 06 give 0x06054b50. The
// caller must have four bytes from at on.
inline std::uint32_t le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
           static_cast<std::uint8_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}
inline std::uint16_t le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8);
}

// Every member of a zip file, by name.
inline std::map<std::string, std::string> unzip(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t eocd = std::string::npos;
    // The end record takes at least 22 bytes and may be followed by a comment, so the search runs
    // backwards from the last place it can start: offset 978 in a 1000-byte file.
    for (std::size_t i = b.size() >= 22 ? b.size() - 22 : 0; i != std::string::npos; --i) {
        if (le32(b, i) == 0x06054b50) {
            eocd = i;
            break;
        }
        // i is unsigned, so the loop must stop here before the decrement wraps round.
        if (i == 0) break;
    }
    if (eocd == std::string::npos) throw std::runtime_error("not a zip file: " + path.string());
    const std::size_t entries = le16(b, eocd + 10);
    std::size_t at = le32(b, eocd + 16);
    std::map<std::string, std::string> out;
    for (std::size_t e = 0; e < entries; ++e) {
        if (le32(b, at) != 0x02014b50) throw std::runtime_error("bad central directory");
        const std::uint16_t method = le16(b, at + 10);
        // Sizes come from the central directory, since a local header may hold zeros when the
        // sizes are written after the data.
        const std::uint32_t csize = le32(b, at + 20), usize = le32(b, at + 24);
        const std::uint16_t nlen = le16(b, at + 28), xlen = le16(b, at + 30), clen = le16(b, at + 32);
        const std::uint32_t local = le32(b, at + 42);
        const std::string name = b.substr(at + 46, nlen);
        // Moves to the next entry: 46 fixed bytes, then name, extra field and comment. Everything
        // needed from the current entry has to be read before this.
        at += 46 + nlen + xlen + clen;
        // The local header repeats the name and has an extra field of its own, whose length can
        // differ from the central one, so both lengths are read again there. With a 19-byte name,
        // no extra field and a header at 0, the data starts at 49.
        const std::size_t data = local + 30 + le16(b, local + 26) + le16(b, local + 28);
        std::string content;
        if (method == 0) {
            content = b.substr(data, csize);
        } else {
            content.resize(usize);
            z_stream z{};
            // Negative window bits select raw deflate, because zip members have no zlib header or
            // checksum around their data.
            inflateInit2(&z, -MAX_WBITS);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(b.data() + data));
            z.avail_in = csize;
            z.next_out = reinterpret_cast<Bytef*>(content.data());
            z.avail_out = usize;
            const int rc = inflate(&z, Z_FINISH);
            // Released before the result is checked, so that the throw below does not leak zlib's
            // state. With Z_FINISH and a buffer of the declared size, any result but Z_STREAM_END
            // means the data was cut, corrupt or longer than declared.
            inflateEnd(&z);
            if (rc != Z_STREAM_END) throw std::runtime_error("inflate failed for " + name);
        }
        out[name] = std::move(content);
    }
    return out;
}

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

inline Doc parse(const std::string& xml) {
    // NONET keeps libxml2 off the network, and HUGE lifts its built-in limits for large sheets.
    Doc d(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_HUGE));
    if (!d) throw std::runtime_error("unreadable XML");
    return d;
}

// The view points into the tree and is valid only while its Doc lives. libxml2 keeps a namespace
// prefix apart from the name, so "x:row" also matches "row".
inline std::string_view name_of(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

// Tells an absent attribute (nullopt) from an empty one (""), which lets callers supply the
// default with value_or. xmlGetProp returns a copy that has to be freed.
inline std::optional<std::string> attr(const xmlNode* n, const char* a) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(a));
    if (!v) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

// A null node gives an empty list, so calls can be nested over optional elements without a check.
// Text and comment nodes between elements are left out.
inline std::vector<const xmlNode*> children(const xmlNode* n, std::string_view name = {}) {
    std::vector<const xmlNode*> out;
    for (const xmlNode* c = n ? n->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && (name.empty() || name_of(c) == name)) out.push_back(c);
    return out;
}

inline const xmlNode* child(const xmlNode* n, std::string_view name) {
    const auto c = children(n, name);
    return c.empty() ? nullptr : c.front();
}

// Joins the text of all descendants, so an inline string split into formatted runs "ab" and "c"
// reads as "abc".
inline std::string content(const xmlNode* n) {
    if (!n) return "";
    xmlChar* v = xmlNodeGetContent(n);
    std::string s(v ? reinterpret_cast<const char*>(v) : "");
    xmlFree(v);
    return s;
}

// What a cell's style shows.
struct Style {
    std::string num_format = "General";
    bool bold = false;
    bool italic = false;
    double size = 11;
    std::string font_color;  // "FF9C0006", "" for automatic
    std::string fill;        // fgColor of a solid fill, "" for none
    bool wrap = false;
    std::string valign, halign;
    bool border = false;
};

struct Cell {
    std::string type;   // t attribute: "", "inlineStr", "b", "str", "e"
    std::string value;  // <v> text, or the inline string
    std::string formula;
    // Position in the styles part's cellXfs list, and so in Book's styles_.
    int style = 0;
    bool has_value = false;
};

struct Sheet {
    std::string name;
    std::string xml;
    // Sorted as text, with "A10" before "A2", so walking the map does not follow row order.
    std::map<std::string, Cell> cells;  // by reference "A1"
    std::map<int, double> heights;      // row number from 1 -> ht
    // One record covers the columns min to max, both counted from 1 and inclusive.
    struct Col {
        int min = 0, max = 0;
        double width = 0;
        bool hidden = false;
    };
    std::vector<Col> cols;
    std::string pane_x, pane_y;  // xSplit, ySplit
    std::string autofilter;
    std::vector<std::string> merges;
    std::vector<std::pair<std::string, std::string>> links;  // (cell, location)
    std::string tab_color;
    bool gridlines_hidden = false;

    // Null means the sheet has no such cell; a cell with only a style is found, with an empty
    // value.
    const Cell* at(const std::string& ref) const {
        const auto it = cells.find(ref);
        return it == cells.end() ? nullptr : &it->second;
    }
    // The text or number shown in a cell ("" when absent).
    std::string text(const std::string& ref) const {
        const Cell* c = at(ref);
        return c ? c->value : "";
    }
    const Col* col(int c1) const {  // column number from 1
        for (const auto& c : cols)
            if (c.min <= c1 && c1 <= c.max) return &c;
        return nullptr;
    }
    // The highest row number holding a cell.
    int last_row() const {
        int last = 0;
        for (const auto& [ref, _] : cells) {
            // Skips the column letters: "AB12" leaves "12". A sheet without cells gives 0.
            std::size_t i = 0;
            while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') ++i;
            last = std::max(last, std::stoi(ref.substr(i)));
        }
        return last;
    }
};

// "A1" from a row and column numbered from 0.
inline std::string ref(int row, int col) {
    std::string letters;
    // Column letters have no zero digit, hence the c - 1 at each step. Column 27 starts as c = 28:
    // 27 % 26 = 1 gives 'B', then c = 27 / 26 = 1 gives 'A', making "AB".
    for (int c = col + 1; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row + 1);
}

class Book {
public:
    explicit Book(const fs::path& path) : files_(unzip(path)) {
        const Doc wb = parse(files_.at("xl/workbook.xml"));
        const Doc rels = parse(files_.at("xl/_rels/workbook.xml.rels"));
        std::map<std::string, std::string> target;
        for (const xmlNode* r : children(xmlDocGetRootElement(rels.get()), "Relationship"))
            target[*attr(r, "Id")] = *attr(r, "Target");
        for (const xmlNode* s : children(child(xmlDocGetRootElement(wb.get()), "sheets"), "sheet")) {
            Sheet sh;
            sh.name = *attr(s, "name");
            // r:id in the relationships namespace
            xmlChar* id = xmlGetNsProp(s, reinterpret_cast<const xmlChar*>("id"),
                                       reinterpret_cast<const xmlChar*>(
                                           "http://schemas.openxmlformats.org/officeDocument/2006/relationships"));
            // Targets are taken as relative to xl/, so "worksheets/sheet1.xml" becomes
            // "xl/worksheets/sheet1.xml". An unknown id or path makes at() throw.
            sh.xml = files_.at("xl/" + target.at(reinterpret_cast<const char*>(id)));
            xmlFree(id);
            sheets_.push_back(std::move(sh));
        }
        for (auto& sh : sheets_) read_sheet(sh);
        read_styles();
    }

    const std::vector<Sheet>& sheets() const { return sheets_; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& s : sheets_) out.push_back(s.name);
        return out;
    }
    // Throws for an unknown name. The reference points into the Book, which must outlive it.
    const Sheet& sheet(std::string_view name) const {
        for (const auto& s : sheets_)
            if (s.name == name) return s;
        throw std::out_of_range("no sheet " + std::string(name));
    }
    const Style& style(int s) const { return styles_.at(static_cast<std::size_t>(s)); }
    const Style& style_of(const Sheet& sh, const std::string& r) const {
        const Cell* c = sh.at(r);
        if (!c) throw std::out_of_range("no cell " + r);
        return style(c->style);
    }
    const std::map<std::string, std::string>& files() const { return files_; }

private:
    static void read_sheet(Sheet& sh) {
        const Doc d = parse(sh.xml);
        const xmlNode* root = xmlDocGetRootElement(d.get());
        if (const xmlNode* pr = child(root, "sheetPr"))
            if (const xmlNode* tc = child(pr, "tabColor")) sh.tab_color = attr(tc, "rgb").value_or("");
        if (const xmlNode* views = child(root, "sheetViews"))
            for (const xmlNode* v : children(views, "sheetView")) {
                // Gridlines are shown unless the attribute says "0", so an absent one counts as
                // "1".
                sh.gridlines_hidden = attr(v, "showGridLines").value_or("1") == "0";
                if (const xmlNode* p = child(v, "pane")) {
                    sh.pane_x = attr(p, "xSplit").value_or("");
                    sh.pane_y = attr(p, "ySplit").value_or("");
                }
            }
        if (const xmlNode* cols = child(root, "cols"))
            for (const xmlNode* c : children(cols, "col"))
                sh.cols.push_back({std::stoi(*attr(c, "min")), std::stoi(*attr(c, "max")),
                                   std::stod(attr(c, "width").value_or("0")), attr(c, "hidden").value_or("0") == "1"});
        for (const xmlNode* r : children(child(root, "sheetData"), "row")) {
            if (const auto ht = attr(r, "ht")) sh.heights[std::stoi(*attr(r, "r"))] = std::stod(*ht);
            for (const xmlNode* c : children(r, "c")) {
                Cell cell;
                cell.type = attr(c, "t").value_or("");
                cell.style = std::stoi(attr(c, "s").value_or("0"));
                // A cell with neither <v> nor <is> keeps has_value false, which is how a blank
                // styled cell differs from one holding an empty text.
                if (const xmlNode* v = child(c, "v")) {
                    cell.value = content(v);
                    cell.has_value = true;
                }
                if (const xmlNode* f = child(c, "f")) cell.formula = content(f);
                if (const xmlNode* is = child(c, "is")) {
                    cell.value = content(is);
                    cell.has_value = true;
                }
                sh.cells[*attr(c, "r")] = cell;
            }
        }
        if (const xmlNode* af = child(root, "autoFilter")) sh.autofilter = attr(af, "ref").value_or("");
        if (const xmlNode* mc = child(root, "mergeCells"))
            for (const xmlNode* m : children(mc, "mergeCell")) sh.merges.push_back(*attr(m, "ref"));
        if (const xmlNode* hl = child(root, "hyperlinks"))
            for (const xmlNode* h : children(hl, "hyperlink"))
                sh.links.emplace_back(*attr(h, "ref"), attr(h, "location").value_or(""));
    }

    void read_styles() {
        const Doc d = parse(files_.at("xl/styles.xml"));
        const xmlNode* root = xmlDocGetRootElement(d.get());
        // Built-in formats are referred to by number without being spelled out in the file, so the
        // ones listed here have to be supplied.
        std::map<int, std::string> formats{{0, "General"}, {1, "0"}, {2, "0.00"}, {3, "#,##0"}, {4, "#,##0.00"}};
        if (const xmlNode* nf = child(root, "numFmts"))
            for (const xmlNode* f : children(nf, "numFmt"))
                formats[std::stoi(*attr(f, "numFmtId"))] = *attr(f, "formatCode");
        struct Font {
            bool b = false, i = false;
            double sz = 11;
            std::string color;
        };
        // cellXfs refers to fonts, fills and borders by position. Each list therefore gets one
        // entry per element, even when nothing of interest is set, or later indexes would shift.
        std::vector<Font> fonts;
        for (const xmlNode* f : children(child(root, "fonts"), "font")) {
            Font font;
            font.b = child(f, "b") != nullptr;
            font.i = child(f, "i") != nullptr;
            if (const xmlNode* sz = child(f, "sz")) font.sz = std::stod(*attr(sz, "val"));
            if (const xmlNode* c = child(f, "color")) font.color = attr(c, "rgb").value_or("");
            fonts.push_back(font);
        }
        std::vector<std::string> fills;
        for (const xmlNode* f : children(child(root, "fills"), "fill")) {
            std::string rgb;
            if (const xmlNode* p = child(f, "patternFill"))
                if (const xmlNode* fg = child(p, "fgColor")) rgb = attr(fg, "rgb").value_or("");
            fills.push_back(rgb);
        }
        std::vector<bool> borders;
        for (const xmlNode* b : children(child(root, "borders"), "border")) {
            // The left edge alone decides whether a cell counts as bordered.
            const xmlNode* left = child(b, "left");
            borders.push_back(left && attr(left, "style").has_value());
        }
        for (const xmlNode* x : children(child(root, "cellXfs"), "xf")) {
            Style s;
            // numFmtId 4 gives "#,##0.00"; an id neither listed above nor defined in the file
            // gives "".
            s.num_format = formats[std::stoi(attr(x, "numFmtId").value_or("0"))];
            const Font& f = fonts.at(static_cast<std::size_t>(std::stoi(attr(x, "fontId").value_or("0"))));
            s.bold = f.b;
            s.italic = f.i;
            s.size = f.sz;
            s.font_color = f.color;
            s.fill = fills.at(static_cast<std::size_t>(std::stoi(attr(x, "fillId").value_or("0"))));
            s.border = borders.at(static_cast<std::size_t>(std::stoi(attr(x, "borderId").value_or("0"))));
            if (const xmlNode* a = child(x, "alignment")) {
                s.wrap = attr(a, "wrapText").value_or("0") == "1";
                s.valign = attr(a, "vertical").value_or("");
                s.halign = attr(a, "horizontal").value_or("");
            }
            // Pushed in file order, so that a cell's s attribute indexes this vector directly.
            styles_.push_back(s);
        }
    }

    std::map<std::string, std::string> files_;
    std::vector<Sheet> sheets_;
    std::vector<Style> styles_;
};

// Every <v> text of every sheet: no comma (a locale's decimal separator) and no "nan"/"inf".
inline std::vector<std::string> bad_numbers(const Book& book) {
    std::vector<std::string> bad;
    for (const auto& sh : book.sheets())
        for (const auto& [r, c] : sh.cells) {
            // Text may rightly contain a comma or the letters "inf", so string types are skipped;
            // booleans and errors are still checked. A number written "0,14" in B3 is reported as
            // "Sheet!B3=0,14".
            if (!c.has_value || c.type == "inlineStr" || c.type == "str" || c.type == "s") continue;
            const std::string& v = c.value;
            if (v.find(',') != std::string::npos || v.find("nan") != std::string::npos ||
                v.find("inf") != std::string::npos || v.find("NAN") != std::string::npos ||
                v.find("INF") != std::string::npos)
                bad.push_back(sh.name + "!" + r + "=" + v);
        }
    return bad;
}

}  // namespace saft_test::xlsx
