#pragma once
// Errors of reading a prospects file. Their texts are Italian and shown to the operator: the
// import routes answer them as invalid input.

#include "vokmar/core/errors.h"

namespace vokmar::core::ingestion {

// A file that cannot be read as a prospects table: missing, damaged, not of the kind its
// extension names, or beyond the limits of what an import accepts.
VOKMAR_DECLARE_ERROR(SpreadsheetError, ValueError);
// A file whose extension is none of the accepted ones.
VOKMAR_DECLARE_ERROR(UnsupportedFormatError, SpreadsheetError);

}  // namespace vokmar::core::ingestion
