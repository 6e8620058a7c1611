#pragma once
// The e-mail languages of the system in one include: the language table and text direction, the
// detection of a prospect's language and the resolution of the language of its e-mails. The rest
// of the system includes this header, not the three below.

#include "vokmar/core/language/detection.h"   // detect_language
#include "vokmar/core/language/resolution.h"  // LanguageResolution, resolve_email_language
#include "vokmar/core/language/table.h"       // DETECTION_USABLE_CONFIDENCE, LANG_NAMES, RTL_LANGS,
                                              // SUPPORTED_LANGS, TLD_TO_LANG, html_dir, is_rtl
