#pragma once
// Run mode of the executable. Both facts are fixed when the executable is linked (see
// vokmar/build_info.cpp) and never depend on the environment, the working directory or files.

#include <string_view>

namespace vokmar::core {

// True in the packaged application, false when running from a source checkout.
bool is_frozen();

// The build flavour compiled into this executable ("consumer" or "dev"); empty when the build
// carries none, which counts as a consumer build.
std::string_view compiled_build_flavour();

}  // namespace vokmar::core
