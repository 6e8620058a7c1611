#pragma once
// Errors of reading a brief document.

#include "vokmar/core/errors.h"

namespace vokmar::briefs {

// A document whose text cannot be read: damaged, not of its declared type, locked by a
// password, or beyond what an honest document of its kind holds.
VOKMAR_DECLARE_ERROR(DocumentReadError, core::Error);

}  // namespace vokmar::briefs
