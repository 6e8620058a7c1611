#pragma once
// The privacy tokenization layer: placeholders, the tokenizer with its fail-closed leak check,
// the detokenizer and the invention check.

#include "vokmar/core/privacy_catalog.h"          // BASE_PLACEHOLDERS, CATALOG_VERSION
#include "vokmar/core/privacy_detokenizer.h"      // Detokenizer
#include "vokmar/core/privacy_errors.h"           // PrivacyError, RealDataLeakError, TokenLeakError
#include "vokmar/core/privacy_invention_check.h"  // find_suspect_inventions
#include "vokmar/core/privacy_tokenizer.h"        // TokenizationContext, Tokenizer
