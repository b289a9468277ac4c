#pragma once
// The model of the authority's XSD that corrections rely on: the field type of every element (to
// refuse a value the validator would reject) and the order of an element's children with their
// choice branches (to place a missing element). Only local names are compared.
//
// One model serves the process (schema()); it is read-only after construction and any thread may
// query it. The only state written afterwards is the choice counter, an atomic.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora_saft::editor::xsd {

inline constexpr std::string_view XS_NS = "http://www.w3.org/2001/XMLSchema";

// The type of one field as the corrections see it: the built-in at the root of its restriction
// chain and the facets kept (pattern, minLength and value bounds are not enforced).
struct FieldType {
    std::string base = "string";
    std::optional<std::int64_t> max_length;
    std::optional<std::int64_t> length;
    std::optional<std::int64_t> total_digits;
    std::optional<std::int64_t> fraction_digits;
    std::vector<std::string> enumeration;
    std::string type_name;  // what the declaration's `type` names; empty for an inline type
    std::string doc;

    // None when the value is acceptable, else the reason (one Romanian sentence). The value is
    // judged as given: not trimmed, case kept, lengths in code points.
    std::optional<std::string> check(std::string_view value) const;
    // "text, maximum 70 caractere", "număr, maximum 2 zecimale", …
    std::string describe() const;

    bool operator==(const FieldType&) const = default;
};

// One child slot of a content model. `groups` is the chain of (choice id, branch index) from the
// outermost choice to the innermost.
struct ChildSpec {
    std::string name;
    bool required = false;
    bool repeat = false;
    std::vector<std::pair<int, int>> groups;

    // The two slots sit in different branches of one choice: at most one can be present.
    bool excludes(const ChildSpec& other) const noexcept;

    bool operator==(const ChildSpec&) const = default;
};

// Text after the last colon; "" for none.
std::string _local(std::optional<std::string_view> qname);

// An element of the parsed schema, kept after the libxml2 document is freed.
struct Node {
    std::string tag;   // local name
    bool xs = false;   // in the XML Schema namespace
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<const Node*> children;  // child elements in document order
    const Node* parent = nullptr;
    std::string text;  // text content (kept for documentation elements only)

    // The attribute's value; "" when absent.
    const std::string& attr(std::string_view name) const noexcept;
    bool has_attr(std::string_view name) const noexcept;
};

class Schema {
public:
    // Builds the model from the bytes of an XSD document. Throws std::runtime_error when the bytes
    // are not a well-formed document or a facet value is not an integer.
    explicit Schema(std::string text);
    Schema(const Schema&) = delete;
    Schema& operator=(const Schema&) = delete;

    const Node& root() const noexcept { return *root_; }

    // Candidate field types of `name` under `parent` (all candidates when no context matches),
    // in document order; empty when the schema declares no field of that name.
    std::vector<const FieldType*> lookup(std::string_view name, std::string_view parent = {}) const;
    // None when some candidate accepts the value (or the name is no field), else the first's reason.
    std::optional<std::string> check(std::string_view name, std::string_view value, std::string_view parent = {}) const;
    // (type description, documentation) of the first candidate; two empty texts when none.
    std::pair<std::string, std::string> describe(std::string_view name, std::string_view parent = {}) const;

    // The children of `parent` in schema order, from the definition that holds `want` and best
    // fits the children `present`; none when no definition qualifies.
    std::optional<std::vector<ChildSpec>> children(std::string_view parent, const std::set<std::string>& present = {},
                                                   std::string_view want = {}) const;

    // Exposed for tests.
    std::optional<FieldType> _field_type(const Node& el) const;
    FieldType _resolve(const Node& st) const;
    std::string _context(const Node& el) const;
    static std::string _doc(const Node& el);
    const Node* _complex_of(const Node& el) const;
    int choice_ids_used() const noexcept { return _choice_id.load(); }

private:
    FieldType resolve(const Node& st, std::set<const Node*>& chain) const;
    void walk(const std::vector<const Node*>& nodes, std::vector<ChildSpec>& out,
              const std::vector<std::pair<int, int>>& groups, int depth) const;

    std::deque<Node> nodes_;
    const Node* root_ = nullptr;
    std::map<std::string, const Node*, std::less<>> simple_;
    std::map<std::string, const Node*, std::less<>> complex_;
    std::map<std::string, const Node*, std::less<>> groups_;
    std::map<std::string, std::vector<const Node*>, std::less<>> elements_;
    mutable std::atomic<int> _choice_id{0};
    std::deque<FieldType> types_;  // owned; by_name_ points into it
    std::map<std::string, std::vector<std::pair<std::string, const FieldType*>>, std::less<>> by_name_;
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> type_of_element_;
};

// A model read once from a file and kept; a failed read or build stores nothing, so the next
// call tries again. Concurrent first calls wait for one build.
class SchemaCache {
public:
    explicit SchemaCache(std::filesystem::path path) : path_(std::move(path)) {}
    const Schema& get();

private:
    std::filesystem::path path_;
    std::mutex mutex_;
    std::unique_ptr<const Schema> model_;
    std::atomic<const Schema*> ready_{nullptr};
};

// The shared model of "saft_2.4.9.xsd" in the resource folder. Throws when the file cannot be
// read or parsed; a later call tries again.
const Schema& schema();

}  // namespace velmora_saft::editor::xsd
