#pragma once
// Public: installed as <LqsPackage2/Conversions.h>
// The automation runtime's conversions between text and values, as the
// manifest uses them: 32-bit integers, booleans and dates.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/automation/Export.h"

namespace LqsPackage2 {

LQS_API_BEGIN

// Errors raised here carry the runtime's source, kRuntimeErrorSource
// ("LqsPackage2").

// Text to a 32-bit integer. Blanks (spaces, tabs, line breaks) around the
// number are allowed; a leading sign, a decimal fraction and a decimal
// exponent ("1e3") are accepted, and a fraction is rounded half to even
// ("2.5" -> 2, "3.5" -> 4). Hexadecimal "&H" and octal "&O" texts are read
// as 32-bit patterns ("&HFFFFFFFF" -> -1). Empty or blank text is not a
// number. Errors: 13 (type mismatch) when the text is not a number, 6
// (overflow) when the rounded value does not fit 32 bits.
std::int32_t CLngFromText(const std::string& text);

// Text to a boolean: "True" or "False" in any letter case (blanks around
// allowed), or numeric text as CLngFromText reads it, in which any non-zero
// value is true. Anything else fails with error 13.
bool CBoolFromText(const std::string& text);

// "True" or "False".
std::string BoolToText(bool value);

// Decimal text with a leading "-" for negative values.
std::string LngToText(std::int32_t value);

// An automation date: days since 1899-12-30 00:00 local time, the fraction
// being the time of day. Before that day the integer part counts backwards
// while the fraction still counts forwards (-1.25 is 1899-12-29 06:00).
using Date = double;

// The current local time, in whole seconds.
Date Now();

// "YYYY-MM-DD HH.mm.ss" of a date, rounded to the nearest second.
std::string DateToText(Date value);

// Reads exactly the form "YYYY-MM-DD HH.mm.ss" (year 0100-9999, a real day of
// the month, hours 00-23, minutes and seconds 00-59); anything else gives
// nullopt.
std::optional<Date> DateFromText(const std::string& text);

// A date made of its calendar parts, local time, without range checks
// beyond what the calendar arithmetic needs.
Date DateFromParts(int year, int month, int day, int hour, int minute, int second);

LQS_API_END

}  // namespace LqsPackage2
