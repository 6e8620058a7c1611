#pragma once
// The privacy tokenization layer: placeholders, the tokenizer with its fail-closed leak check,
// the detokenizer and the invention check.

#include "vokmar/core/privacy/catalog.h"          // BASE_PLACEHOLDERS, CATALOG_VERSION
#include "vokmar/core/privacy/detokenizer.h"      // Detokenizer
#include "vokmar/core/privacy/errors.h"           // PrivacyError, RealDataLeakError, TokenLeakError
#include "vokmar/core/privacy/invention_check.h"  // find_suspect_inventions
#include "vokmar/core/privacy/tokenizer.h"        // TokenizationContext, Tokenizer
