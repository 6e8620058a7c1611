#include "vokmar/prospects/input_path.h"

#include <algorithm>
#include <system_error>

namespace vokmar::prospects {

namespace fs = std::filesystem;

std::optional<fs::path> resolve_inside(const fs::path& input_dir, std::string_view file_path) {
  if (file_path.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  fs::path base = fs::weakly_canonical(fs::absolute(input_dir, ec), ec);
  if (ec || base.empty()) return std::nullopt;
  fs::path given(file_path);
  fs::path target = fs::weakly_canonical(given.is_absolute() ? given : base / given, ec);
  if (ec) return std::nullopt;
  // Both are canonical now; compare them component by component, never as texts.
  base = base.lexically_normal();
  target = target.lexically_normal();
  auto b = base.begin(), be = base.end();
  auto t = target.begin(), te = target.end();
  // A trailing separator leaves an empty last component: it names no level of its own.
  auto skip_empty_end = [](fs::path::iterator first, fs::path::iterator last) {
    while (first != last) {
      auto prev = std::prev(last);
      if (!prev->empty()) break;
      last = prev;
    }
    return last;
  };
  be = skip_empty_end(b, be);
  te = skip_empty_end(t, te);
  for (; b != be; ++b, ++t)
    if (t == te || *t != *b) return std::nullopt;
  if (t == te) return std::nullopt;  // the input directory itself
  return target;
}

}  // namespace vokmar::prospects
