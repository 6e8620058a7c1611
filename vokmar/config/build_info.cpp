// Compiled into each executable with its own run mode and flavour; never edited per build.
#include "vokmar/core/runtime_env.h"

#ifndef VOKMAR_IS_PACKAGED
#error "VOKMAR_IS_PACKAGED must be defined by the build"
#endif
#ifndef VOKMAR_FLAVOUR
#define VOKMAR_FLAVOUR ""
#endif

namespace vokmar::core {

bool is_frozen() { return VOKMAR_IS_PACKAGED != 0; }

std::string_view compiled_build_flavour() { return VOKMAR_FLAVOUR; }

}  // namespace vokmar::core
