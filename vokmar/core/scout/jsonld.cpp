#include "vokmar/core/scout/jsonld.h"

#include <array>
#include <exception>
#include <set>
#include <unordered_map>

#include <boost/json.hpp>

#include "vokmar/core/log/log.h"
#include "vokmar/core/scout/domains.h"
#include "vokmar/core/scout/page_text.h"
#include "vokmar/core/text/json_text.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::scout {

namespace json = boost::json;
namespace regex = text::regex;

namespace {

constexpr std::array<std::string_view, 20> kOrgTypeNames = {
    "organization",         "corporation",       "localbusiness",       "educationalorganization",
    "medicalbusiness",      "homeandconstructionbusiness", "professionalservice", "financialservice",
    "legalservice",         "accountingservice", "insuranceagency",     "realestateagent",
    "travelagency",         "attorney",          "physician",           "dentist",
    "hotel",                "restaurant",        "autorepair",          "store"};
constexpr std::array<std::string_view, 3> kOrgTypeSuffixes = {"organization", "business", "corporation"};
constexpr std::string_view kPersonTypeName = "person";
constexpr std::array<std::string_view, 6> kOrgPeopleKeys = {"employee", "employees", "founder",
                                                            "founders", "member",    "members"};
constexpr std::array<std::string_view, 22> kThirdPartyOrgKeys = {
    "author",       "creator",         "contributor", "publisher",   "producer",          "productioncompany",
    "broadcaster",  "recordlabel",     "manufacturer", "brand",      "seller",            "offeredby",
    "provider",     "sponsor",         "funder",      "itemreviewed", "parentorganization", "suborganization",
    "memberof",     "affiliation",     "worksfor",    "alumniof"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view word) {
  for (std::string_view w : list)
    if (w == word) return true;
  return false;
}

const regex::Regex& script_start_pattern() {
  static const regex::Regex re(R"(<script\b)", regex::kIgnoreCase);
  return re;
}
const regex::Regex& script_close_pattern() {
  static const regex::Regex re(R"(</script\s*>)", regex::kIgnoreCase);
  return re;
}
const regex::Regex& wrapper_pattern() {
  static const regex::Regex re(R"(<!--|-->|<!\[CDATA\[|\]\]>)");
  return re;
}
const regex::Regex& trailing_comma_pattern() {
  static const regex::Regex re(R"(,\s*([}\]]))");
  return re;
}

const json::value* member(const json::object& node, std::string_view key) { return node.if_contains(key); }

std::vector<const json::value*> as_list(const json::value* value) {
  std::vector<const json::value*> out;
  if (!value || value->is_null()) return out;
  if (const auto* array = value->if_array()) {
    for (const json::value& v : *array) out.push_back(&v);
  } else {
    out.push_back(value);
  }
  return out;
}

class StructuredCollector {
 public:
  // The nodes are held as values: the index keeps pointers into them.
  explicit StructuredCollector(const std::vector<json::object>& nodes) : nodes_(nodes.begin(), nodes.end()) {}

  _StructuredData collect() {
    for (const json::value& node : nodes_) index(node, 0);
    for (const json::value& node : nodes_) walk(node, 0, "");
    return std::move(data_);
  }

 private:
  void index(const json::value& value, int depth) {
    if (depth > _JSONLD_MAX_DEPTH) return;
    if (const auto* array = value.if_array()) {
      for (const json::value& v : *array) index(v, depth + 1);
      return;
    }
    const auto* object = value.if_object();
    if (!object) return;
    if (const auto* id = member(*object, "@id"); id && id->is_string() && !id->get_string().empty() && object->size() > 1)
      by_id_.try_emplace(std::string(id->get_string()), object);
    for (const auto& kv : *object) index(kv.value(), depth + 1);
  }

  const json::object& resolve(const json::object& node) const {
    const auto* id = member(node, "@id");
    if (!id || !id->is_string()) return node;
    for (const auto& kv : node)
      if (kv.key() != "@id" && kv.key() != "@type") return node;
    const auto it = by_id_.find(std::string(id->get_string()));
    return it == by_id_.end() ? node : *it->second;
  }

  void walk(const json::value& value, int depth, std::string_view parent_key) {
    if (depth > _JSONLD_MAX_DEPTH) return;
    if (const auto* array = value.if_array()) {
      for (const json::value& v : *array) walk(v, depth + 1, parent_key);
      return;
    }
    const auto* object = value.if_object();
    if (!object) return;
    const json::object& node = resolve(*object);
    if (_is_person_node(node)) {
      data_.persons.push_back(_structured_person(node));
      return;
    }
    if (_is_org_node(node)) {
      collect_org(node, in(kThirdPartyOrgKeys, text::lower(parent_key)));
      for (const auto& kv : node) {
        if (in(kOrgPeopleKeys, kv.key()))
          collect_org_people(kv.value());
        else
          walk(kv.value(), depth + 1, kv.key());
      }
      return;
    }
    for (const auto& kv : node) walk(kv.value(), depth + 1, kv.key());
  }

  void collect_org_people(const json::value& value) {
    for (const json::value* element : as_list(&value)) {
      const auto* object = element->if_object();
      if (!object) continue;
      const json::object& node = resolve(*object);
      if (_is_person_node(node) || _node_type_names(node).empty()) data_.persons.push_back(_structured_person(node));
    }
  }

  void collect_org(const json::object& node, bool third_party) {
    std::string name = _first_str(member(node, "name"));
    if (name.empty()) name = _first_str(member(node, "legalName"));
    std::vector<std::string> hints;
    for (const char* key : {"url", "@id", "sameAs"})
      for (std::string& h : _str_values(member(node, key))) hints.push_back(std::move(h));
    if (const json::value* logo = member(node, "logo")) {
      if (const auto* logo_object = logo->if_object()) {
        for (std::string& h : _str_values(member(*logo_object, "url"))) hints.push_back(std::move(h));
        for (std::string& h : _str_values(member(*logo_object, "contentUrl"))) hints.push_back(std::move(h));
      } else {
        for (std::string& h : _str_values(logo)) hints.push_back(std::move(h));
      }
    }
    std::vector<std::string> emails;
    for (const std::string& raw : _str_values(member(node, "email"))) {
      emails.push_back(_normalize_email(raw));
      data_.org_emails.emplace_back(emails.back(), "");
    }
    for (std::string& phone : _str_values(member(node, "telephone"))) data_.org_phones.push_back(std::move(phone));
    for (const json::value* element : as_list(member(node, "contactPoint"))) {
      const auto* object = element->if_object();
      if (!object) continue;
      const json::object& point = resolve(*object);
      const std::string contact_type = _first_str(member(point, "contactType"));
      for (const std::string& raw : _str_values(member(point, "email"))) {
        emails.push_back(_normalize_email(raw));
        data_.org_emails.emplace_back(emails.back(), contact_type);
      }
      for (std::string& phone : _str_values(member(point, "telephone"))) data_.org_phones.push_back(std::move(phone));
    }
    if (name.empty()) return;
    std::vector<std::string> domains;
    const auto keep = [&domains](std::string d) {
      if (!d.empty() && d.find('.') != std::string::npos) domains.push_back(std::move(d));
    };
    for (const std::string& h : hints) keep(domain_of_url(h));
    for (const std::string& e : emails) {
      const auto at = e.rfind('@');
      keep(at == std::string::npos ? e : e.substr(at + 1));
    }
    data_.orgs.push_back(_StructuredOrg{std::move(name), std::move(domains), third_party});
  }

  const std::vector<json::value> nodes_;
  std::unordered_map<std::string, const json::object*> by_id_;
  _StructuredData data_;
};

}  // namespace

std::vector<std::string> _StructuredData::org_names() const {
  std::vector<std::string> names;
  names.reserve(orgs.size());
  for (const _StructuredOrg& o : orgs) names.push_back(o.name);
  return names;
}

const _StructuredData& _EMPTY_STRUCTURED() {
  static const _StructuredData empty;
  return empty;
}

const regex::Regex& jsonld_open_pattern() {
  static const regex::Regex re(R"(<script\b[^>]*\btype\s*=\s*["']?\s*application/ld\+json\s*["']?[^>]*>)",
                               regex::kIgnoreCase | regex::kDotAll);
  return re;
}

std::vector<std::string_view> _jsonld_blocks(std::string_view html) {
  // The opening tag cannot cross a ">", so it is matched inside its own tag only; a tag that
  // fails is skipped whole (every later "<script" inside it sees a suffix of the same tag). The
  // lazy body ends at the first closing tag; with none left, no later block can close either.
  std::vector<std::string_view> blocks;
  std::size_t pos = 0;
  while (pos < html.size()) {
    const auto start = script_start_pattern().search(html, pos);
    if (!start) break;
    const std::size_t p = start->start();
    const std::size_t tag_end = html.find('>', p);
    if (tag_end == std::string_view::npos) break;
    if (!jsonld_open_pattern().match(html.substr(0, tag_end + 1), p)) {
      pos = tag_end + 1;
      continue;
    }
    const auto close = script_close_pattern().search(html, tag_end + 1);
    if (!close) break;
    blocks.push_back(html.substr(tag_end + 1, close->start() - (tag_end + 1)));
    pos = close->end();
  }
  return blocks;
}

std::optional<json::value> _parse_jsonld_block(std::string_view raw) {
  const std::string first(text::strip(raw));
  if (first.empty()) return std::nullopt;
  std::vector<std::string> attempts{first};
  const std::string unwrapped(text::strip(wrapper_pattern().sub(first, "")));
  if (unwrapped != first) attempts.push_back(unwrapped);
  const std::string without_commas = trailing_comma_pattern().sub(unwrapped, R"(\1)");
  if (without_commas != unwrapped) attempts.push_back(without_commas);
  json::parse_options options;
  options.max_depth = text::json::kMaxDepth;
  for (const std::string& attempt : attempts) {
    boost::system::error_code ec;
    json::value value = json::parse(attempt, ec, {}, options);
    if (ec) continue;
    if (value.is_null()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

void _flatten_jsonld(const json::value& node, std::vector<json::object>& out, int depth) {
  if (depth > _JSONLD_MAX_DEPTH) return;
  if (const auto* array = node.if_array()) {
    for (const json::value& v : *array) _flatten_jsonld(v, out, depth + 1);
    return;
  }
  const auto* object = node.if_object();
  if (!object) return;
  if (const auto* graph = member(*object, "@graph"); graph && graph->is_array())
    for (const json::value& v : graph->get_array()) _flatten_jsonld(v, out, depth + 1);
  if (object->contains("@type")) out.push_back(*object);
}

std::vector<json::object> _extract_jsonld(std::string_view html) {
  std::vector<json::object> nodes;
  try {
    for (std::string_view block : _jsonld_blocks(html))
      if (auto value = _parse_jsonld_block(block)) _flatten_jsonld(*value, nodes, 0);
  } catch (const std::exception&) {
    log::debug("scout.extract.jsonld_failed");
    return {};
  }
  return nodes;
}

std::vector<std::string> _str_values(const json::value* value) {
  std::vector<std::string> out;
  for (const json::value* v : as_list(value)) {
    if (!v->is_string()) continue;
    std::string s(text::strip(std::string_view(v->get_string())));
    if (!s.empty()) out.push_back(std::move(s));
  }
  return out;
}

std::string _first_str(const json::value* value) {
  std::vector<std::string> values = _str_values(value);
  return values.empty() ? std::string() : std::move(values.front());
}

std::vector<std::string> _node_type_names(const json::object& node) {
  std::set<std::string> names;
  for (const std::string& t : _str_values(member(node, "@type"))) {
    std::string_view name = t;
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    names.insert(text::lower(name));
  }
  return {names.begin(), names.end()};
}

bool _is_org_node(const json::object& node) {
  for (const std::string& name : _node_type_names(node)) {
    if (in(kOrgTypeNames, name)) return true;
    for (std::string_view suffix : kOrgTypeSuffixes)
      if (name.ends_with(suffix)) return true;
  }
  return false;
}

bool _is_person_node(const json::object& node) {
  for (const std::string& name : _node_type_names(node))
    if (name == kPersonTypeName) return true;
  return false;
}

_StructuredPerson _structured_person(const json::object& node) {
  _StructuredPerson p;
  p.name = _first_str(member(node, "name"));
  if (p.name.empty())
    p.name = std::string(text::strip(_first_str(member(node, "givenName")) + " " + _first_str(member(node, "familyName"))));
  p.job_title = _first_str(member(node, "jobTitle"));
  p.telephone = _first_str(member(node, "telephone"));
  for (const std::string& raw : _str_values(member(node, "email"))) p.emails.push_back(_normalize_email(raw));
  return p;
}

_StructuredData _structured_data(std::string_view html) {
  const std::vector<json::object> nodes = _extract_jsonld(html);
  if (nodes.empty()) return _EMPTY_STRUCTURED();
  try {
    return StructuredCollector(nodes).collect();
  } catch (const std::exception&) {
    log::debug("scout.extract.jsonld_failed");
    return _EMPTY_STRUCTURED();
  }
}

}  // namespace vokmar::core::scout
