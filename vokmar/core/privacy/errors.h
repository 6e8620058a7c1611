#pragma once
// The two places where the privacy layer fails closed. Messages name placeholders, never the
// real values behind them.

#include "vokmar/core/errors.h"

namespace vokmar::core::privacy {

// Base of the privacy layer's errors.
VOKMAR_DECLARE_ERROR(PrivacyError, Error);
// A real value is still in the tokenized prompt: nothing may be sent to the model.
VOKMAR_DECLARE_ERROR(RealDataLeakError, PrivacyError);
// The model's output still holds placeholder-shaped text: the e-mail cannot be used.
VOKMAR_DECLARE_ERROR(TokenLeakError, PrivacyError);

}  // namespace vokmar::core::privacy
