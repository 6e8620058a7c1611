#include "vokmar/core/text/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/utypes.h>

#include <memory>

#include "vokmar/core/text/text.h"

namespace vokmar::core::text::charset {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Names are plain tokens: ICU would read "," as the start of converter options and "" as the
// process default, neither of which a message may choose.
bool plausible_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == ':' || c == '+';
    if (!ok) return false;
  }
  return true;
}

bool is_utf8_name(std::string_view name) {
  std::string lower;
  for (char c : name)
    if (c != '-' && c != '_') lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower == "utf8";
}

Converter open_converter(std::string_view name) {
  if (!plausible_name(name)) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  Converter cnv(ucnv_open(std::string(name).c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  return cnv;
}

// Every sequence the converter reports as undecodable becomes one U+FFFD (ICU's own substitution
// would write U+001A for code pages whose substitution byte is 0x1A).
void replacement_callback(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                          UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  static const UChar kReplacement[] = {0xFFFD};
  *status = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, kReplacement, 1, 0, status);
}

}  // namespace

bool is_known(std::string_view charset_name) {
  if (!plausible_name(charset_name)) return false;
  return is_utf8_name(charset_name) || open_converter(charset_name) != nullptr;
}

std::optional<std::string> decode_strict(std::string_view bytes, std::string_view charset_name) {
  if (!plausible_name(charset_name)) return std::nullopt;
  if (is_utf8_name(charset_name)) {
    if (!text::is_valid_utf8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  Converter cnv = open_converter(charset_name);
  if (!cnv) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  UChar buffer[4096];
  const char* source = bytes.data();
  const char* const source_end = bytes.data() + bytes.size();
  char16_t high = 0;
  for (;;) {
    UChar* target = buffer;
    status = U_ZERO_ERROR;
    ucnv_toUnicode(cnv.get(), &target, buffer + std::size(buffer), &source, source_end, nullptr, true,
                   &status);
    for (const UChar* p = buffer; p < target; ++p) {
      const char16_t u = static_cast<char16_t>(*p);
      if (high != 0) {
        if (u < 0xDC00 || u > 0xDFFF) return std::nullopt;
        text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (u - 0xDC00));
        high = 0;
      } else if (u >= 0xD800 && u <= 0xDBFF) {
        high = u;
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        return std::nullopt;
      } else {
        text::append_utf8(out, u);
      }
    }
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status)) return std::nullopt;
    break;
  }
  if (high != 0) return std::nullopt;
  return out;
}

std::string decode(std::string_view bytes, std::string_view charset_name) {
  if (plausible_name(charset_name) && is_utf8_name(charset_name)) return text::to_valid_utf8(bytes);
  Converter cnv = open_converter(charset_name);
  if (!cnv) throw UnknownCharsetError("unknown charset " + text::py_repr(text::to_valid_utf8(charset_name)));
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(cnv.get(), &replacement_callback, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) throw UnknownCharsetError("charset converter refused its callback");

  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  UChar buffer[4096];
  const char* source = bytes.data();
  const char* const source_end = bytes.data() + bytes.size();
  char16_t high = 0;
  auto flush = [&](const UChar* begin, const UChar* end) {
    for (const UChar* p = begin; p < end; ++p) {
      const char16_t u = static_cast<char16_t>(*p);
      if (high != 0) {
        if (u >= 0xDC00 && u <= 0xDFFF) {
          text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (u - 0xDC00));
          high = 0;
          continue;
        }
        out += "\xEF\xBF\xBD";
        high = 0;
      }
      if (u >= 0xD800 && u <= 0xDBFF)
        high = u;
      else if (u >= 0xDC00 && u <= 0xDFFF)
        out += "\xEF\xBF\xBD";
      else
        text::append_utf8(out, u);
    }
  };
  for (;;) {
    UChar* target = buffer;
    status = U_ZERO_ERROR;
    ucnv_toUnicode(cnv.get(), &target, buffer + std::size(buffer), &source, source_end, nullptr, true,
                   &status);
    flush(buffer, target);
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status)) throw ValueError("charset conversion failed: " + std::string(u_errorName(status)));
    break;
  }
  if (high != 0) out += "\xEF\xBF\xBD";
  return out;
}

}  // namespace vokmar::core::text::charset
