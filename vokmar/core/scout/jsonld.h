#pragma once
// The schema.org data a page declares about itself in its application/ld+json script blocks,
// reduced to what the contact extractor needs: the e-mail addresses and telephones organisations
// publish (directly or through a contactPoint), the named organisations with the domains they
// claim and whether they were declared as some other company (a product's brand, an article's
// publisher, ...), and the persons. Never fails: a page without readable data gives the empty
// record. Every walk stops past a depth of 12, which also ends reference cycles.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "vokmar/core/text/regex.h"

namespace vokmar::core::scout {

inline constexpr int _JSONLD_MAX_DEPTH = 12;

struct _StructuredPerson {
  std::string name;
  std::string job_title;
  std::vector<std::string> emails;
  std::string telephone;
  bool operator==(const _StructuredPerson&) const = default;
};

struct _StructuredOrg {
  std::string name;
  std::vector<std::string> domain_hints;
  bool third_party = false;
  bool operator==(const _StructuredOrg&) const = default;
};

struct _StructuredData {
  std::vector<std::pair<std::string, std::string>> org_emails;  // (address, contact type)
  std::vector<std::string> org_phones;
  std::vector<_StructuredOrg> orgs;
  std::vector<_StructuredPerson> persons;

  std::vector<std::string> org_names() const;
  bool operator==(const _StructuredData&) const = default;
};

// The shared empty record.
const _StructuredData& _EMPTY_STRUCTURED();

// The blocks' opening tag (any letter case, type quoted or not, other attributes around it).
const text::regex::Regex& jsonld_open_pattern();

// The text of every application/ld+json block, in document order: what
// `<script\b[^>]*\btype\s*=\s*["']?\s*application/ld\+json\s*["']?[^>]*>(.*?)</script\s*>`
// (case-insensitive, "." across lines) captures, found in linear time.
std::vector<std::string_view> _jsonld_blocks(std::string_view html);

// One block parsed tolerantly: as written, without comment and CDATA markers, without commas
// before a closing brace or bracket; none when no attempt parses (or the block is null).
std::optional<boost::json::value> _parse_jsonld_block(std::string_view raw);

// Every object with an @type, arrays and @graph arrays flattened, in document order.
void _flatten_jsonld(const boost::json::value& node, std::vector<boost::json::object>& out, int depth = 0);
std::vector<boost::json::object> _extract_jsonld(std::string_view html);

std::vector<std::string> _str_values(const boost::json::value* value);
std::string _first_str(const boost::json::value* value);
std::vector<std::string> _node_type_names(const boost::json::object& node);
bool _is_org_node(const boost::json::object& node);
bool _is_person_node(const boost::json::object& node);
_StructuredPerson _structured_person(const boost::json::object& node);

// The page's structured data; _EMPTY_STRUCTURED() when it has no typed node.
_StructuredData _structured_data(std::string_view html);

}  // namespace vokmar::core::scout
