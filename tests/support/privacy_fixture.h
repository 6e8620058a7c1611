#pragma once
// The Python reference outputs for the privacy and contact-data rules
// (tests/data/privacy/fixtures.json, written by generate_fixtures.py there).

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vokmar::testing {

inline const boost::json::object& privacy_fixture() {
  static const boost::json::object fixture = [] {
    std::filesystem::path path = std::filesystem::path(VOKMAR_TEST_DATA_DIR) / "privacy" / "fixtures.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::stringstream buffer;
    buffer << in.rdbuf();
    return boost::json::parse(buffer.str()).as_object();
  }();
  return fixture;
}

inline std::string fixture_string(const boost::json::value& v) { return std::string(v.as_string()); }

}  // namespace vokmar::testing
