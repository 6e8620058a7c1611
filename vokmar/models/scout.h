/*
 * Describes the rows a scout run leaves behind. ScoutContact rows point to their ScoutRun through
 * run_id, while ScoutDomainCache rows carry no run and are keyed by domain. The generated tables
 * have no foreign keys, so the database neither checks run_id nor removes contacts when their run
 * is deleted.
 */
#pragma once
// Scout runs, the per-domain cache of sites already read and the contacts found.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "vokmar/models/record.h"

namespace vokmar::models {

struct ScoutRun {
  static constexpr std::string_view table_name = "scout_run";
  static constexpr auto indexed = columns("user_id");

  std::string id = new_uuid();
  std::optional<std::string> user_id;
  Required<std::string> query_text;
  std::string target_role;
  std::string zone;
  std::string purpose;
  std::string status = "running";
  bool dry_run = false;
  std::int64_t companies_found = 0;
  std::int64_t contacts_found = 0;
  std::optional<std::string> error;
  DateTime created_at = now();
  // Stays null until code sets it; a new run starts as "running" with no end time.
  std::optional<DateTime> finished_at;
  std::optional<DateTime> expires_at;
};
BOOST_DESCRIBE_STRUCT(ScoutRun, (),
  (id, user_id, query_text, target_role, zone, purpose, status, dry_run, companies_found, contacts_found, error,
   created_at, finished_at, expires_at))

struct ScoutDomainCache {
  static constexpr std::string_view table_name = "scout_domain_cache";
  static constexpr auto indexed = columns();

  // The key is the domain itself, so a second insert for the same domain is refused and a refresh
  // has to update the row.
  Required<std::string> domain;
  std::string page_urls = "[]";
  bool had_contacts = false;
  DateTime fetched_at = now();
};
BOOST_DESCRIBE_STRUCT(ScoutDomainCache, (), (domain, page_urls, had_contacts, fetched_at))

struct ScoutContact {
  static constexpr std::string_view table_name = "scout_contact";
  static constexpr auto indexed = columns("run_id", "email");

  std::string id = new_uuid();
  Required<std::string> run_id;
  Required<std::string> company_name;
  std::string website;
  std::string full_name;
  std::string role;
  Required<std::string> email;
  std::string email_kind = "generic";
  std::string phone;
  Required<std::string> source_url;
  // Unlike the other creation times here, this has no clock default: the caller must supply it or
  // the insert is refused.
  Required<DateTime> found_at;
  std::int64_t confidence = 50;
  std::string status = "included";
  std::string excluded_reason;
};
BOOST_DESCRIBE_STRUCT(ScoutContact, (),
  (id, run_id, company_name, website, full_name, role, email, email_kind, phone, source_url, found_at, confidence,
   status, excluded_reason))

}  // namespace vokmar::models
