#pragma once
// Textual form of workbook cell values that are not texts.
//
// Every cell of a prospects file is taken as text. For values that a workbook stores as numbers,
// booleans or dates we write what a data-frame library reading every column as text writes:
//   - a whole number is written without a fraction: 42 is "42", never "42.0" (a number of 16
//     digits or more is written as the file writes its digits, or "1e+20" for an exponent);
//   - any other number is the shortest decimal text that reads back: "3.5", "0.1", "1e-05";
//   - a boolean is "True" or "False";
//   - a number shown with a date or time format is its date and time in ISO form with a blank
//     between them, "2024-01-15 00:00:00" (a fraction of a second, to the millisecond, adds
//     ".fff000"), never "24:00:00" (a time that rounds up to midnight is the next day); a value below
//     one day is a time of day alone, "10:30:00".

#include <optional>
#include <string>
#include <string_view>

namespace vokmar::core::ingestion {

// The text of a stored number; `raw` is the number as the file writes it. A text that is not a
// number is returned unchanged.
std::string number_text(std::string_view raw);
std::string number_text(double value);

// True when a cell format shows numbers as dates or times: built-in format ids 14-22, 27-36,
// 45-47 and 50-58, or a format code holding day, month, year, hour or second fields outside
// quoted text, escapes and bracketed sections (elapsed times in brackets count as times).
bool is_date_format(int format_id, std::string_view format_code);

// Date and time text of a serial day number of a workbook in the 1900 date system (day 1 is
// 1900-01-01, with the fictitious 1900-02-29 the 1900 system counts) or, with `date1904`, in the
// 1904 system (day 0 is 1904-01-01). Nothing when the number is outside the years 1 to 9999 or
// negative.
std::optional<std::string> serial_date_text(double serial, bool date1904);

// Date and time text of an ISO 8601 date stored as text ("2024-01-15" or "2024-01-15T10:30:00Z");
// other texts are returned unchanged.
std::string iso_date_text(std::string_view stored);

}  // namespace vokmar::core::ingestion
