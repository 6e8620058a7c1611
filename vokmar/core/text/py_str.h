#pragma once
// Python's str() of a value as json.loads gives it, for the files whose members are read as
// texts whatever they hold (version.json, the offline key cache).

#include <string>

#include <boost/json/value.hpp>

namespace vokmar::core::text {

// A text unchanged; otherwise the Python form: 2, 1.5, 1e-05, True, False, None, and lists and
// objects written as Python writes them ([1, 'a', None], {'k': 1.0}).
std::string py_str(const boost::json::value& value);

}  // namespace vokmar::core::text
