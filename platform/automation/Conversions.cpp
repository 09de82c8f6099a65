#include "platform/automation/Conversions.h"

#include <cmath>
#include <cstddef>
#include <ctime>
#include <string_view>

#include "platform/automation/AutomationError.h"

namespace LqsPackage2 {
namespace {

constexpr const char* kConversionSource = kRuntimeErrorSource;

bool IsBlank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f';
}

std::string_view Trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::string_view(text).substr(begin, end - begin);
}

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

char AsciiLower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + ('a' - 'A')) : ch; }

bool EqualsAsciiNoCase(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (AsciiLower(text[i]) != word[i]) return false;
  return true;
}

// A number read from text, exactly: (-1)^negative * 0.digits * 10^exponent
// for decimal text (digits without leading or trailing zeros; empty = zero),
// or a 32-bit pattern for "&H"/"&O" text.
struct Number {
  bool negative = false;
  std::string digits;
  long exponent = 0;  // position of the decimal point after the first digit
  bool isPattern = false;
  std::uint32_t pattern = 0;
  bool patternTooBig = false;
};

// Reads "&H..." or "&O..." (no sign, no blanks inside).
bool ParsePattern(std::string_view text, Number& number) {
  if (text.size() < 3 || text[0] != '&') return false;
  const char kind = AsciiLower(text[1]);
  const unsigned base = kind == 'h' ? 16U : kind == 'o' ? 8U : 0U;
  if (base == 0) return false;
  number.isPattern = true;
  std::uint64_t value = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const char ch = AsciiLower(text[i]);
    unsigned digit = 0;
    if (IsDigit(ch))
      digit = static_cast<unsigned>(ch - '0');
    else if (base == 16 && ch >= 'a' && ch <= 'f')
      digit = static_cast<unsigned>(ch - 'a' + 10);
    else
      return false;
    if (digit >= base) return false;
    value = value * base + digit;
    if (value > 0xFFFFFFFFULL) {
      number.patternTooBig = true;
      value = 0xFFFFFFFFULL;  // keep reading to check the syntax
    }
  }
  number.pattern = static_cast<std::uint32_t>(value);
  return true;
}

// Reads [sign] digits [. digits] [(e|E) [sign] digits], or [sign] . digits ...
bool ParseDecimal(std::string_view text, Number& number) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    number.negative = text[at] == '-';
    ++at;
  }
  std::string all;  // every mantissa digit, in order
  long pointAt = -1;
  bool anyDigit = false;
  for (; at < text.size(); ++at) {
    const char ch = text[at];
    if (IsDigit(ch)) {
      all.push_back(ch);
      anyDigit = true;
    } else if (ch == '.' && pointAt < 0) {
      pointAt = static_cast<long>(all.size());
    } else {
      break;
    }
  }
  if (!anyDigit) return false;
  if (pointAt < 0) pointAt = static_cast<long>(all.size());

  long exponent = 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool negativeExponent = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      negativeExponent = text[at] == '-';
      ++at;
    }
    if (at >= text.size() || !IsDigit(text[at])) return false;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
      // Saturate: past a million the value is zero or out of range anyway.
      if (exponent < 1000000) exponent = exponent * 10 + (text[at] - '0');
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (at != text.size()) return false;

  // Normalise to 0.digits * 10^exponent without leading/trailing zeros.
  std::size_t first = 0;
  while (first < all.size() && all[first] == '0') ++first;
  std::size_t last = all.size();
  while (last > first && all[last - 1] == '0') --last;
  number.digits = all.substr(first, last - first);
  number.exponent = number.digits.empty() ? 0 : pointAt - static_cast<long>(first) + exponent;
  return true;
}

Number ParseNumber(const std::string& text) {
  const std::string_view trimmed = Trim(text);
  Number number;
  if (!trimmed.empty() && trimmed[0] == '&') {
    if (ParsePattern(trimmed, number)) return number;
  } else if (ParseDecimal(trimmed, number)) {
    return number;
  }
  RaisePlatformError(PlatformError::TypeMismatch, kConversionSource,
                     "\"" + text + "\" is not a number");
}

[[noreturn]] void RaiseOverflow(const std::string& text) {
  RaisePlatformError(PlatformError::Overflow, kConversionSource,
                     "\"" + text + "\" does not fit a 32-bit integer");
}

}  // namespace

std::int32_t CLngFromText(const std::string& text) {
  const Number number = ParseNumber(text);
  if (number.isPattern) {
    if (number.patternTooBig) RaiseOverflow(text);
    return static_cast<std::int32_t>(number.pattern);
  }
  if (number.digits.empty()) return 0;

  // Integer part: the first `exponent` digits; more than 10 cannot fit.
  if (number.exponent > 10) RaiseOverflow(text);
  const std::size_t intDigits = number.exponent > 0 ? static_cast<std::size_t>(number.exponent) : 0;
  std::int64_t magnitude = 0;
  for (std::size_t i = 0; i < intDigits; ++i) {
    const int digit = i < number.digits.size() ? number.digits[i] - '0' : 0;
    magnitude = magnitude * 10 + digit;
  }

  // Round the fraction half to even. The fraction is 0.5 exactly when its
  // first digit is 5 and nothing follows (digits carry no trailing zeros).
  if (number.exponent >= 0 && intDigits < number.digits.size()) {
    const char firstFraction = number.digits[intDigits];
    const bool more = intDigits + 1 < number.digits.size();
    if (firstFraction > '5' || (firstFraction == '5' && (more || magnitude % 2 == 1))) ++magnitude;
  }
  // exponent < 0: below 0.1, rounds to zero.

  const std::int64_t value = number.negative ? -magnitude : magnitude;
  if (value > INT32_MAX || value < INT32_MIN) RaiseOverflow(text);
  return static_cast<std::int32_t>(value);
}

bool CBoolFromText(const std::string& text) {
  const std::string_view trimmed = Trim(text);
  if (EqualsAsciiNoCase(trimmed, "true")) return true;
  if (EqualsAsciiNoCase(trimmed, "false")) return false;
  // Numeric text: any value other than zero is true, however large.
  const Number number = ParseNumber(text);
  return number.isPattern ? (number.patternTooBig || number.pattern != 0) : !number.digits.empty();
}

std::string BoolToText(bool value) { return value ? "True" : "False"; }

std::string LngToText(std::int32_t value) { return std::to_string(value); }

// ---- Dates ---------------------------------------------------------------
// An automation date is a count of local calendar days and a time of day; it
// never passes through a time zone conversion, so daylight saving changes
// cannot shift it. Only Now() asks the host for its local time.
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr int kMinYear = 100;
constexpr int kMaxYear = 9999;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2 ? 1 : 0), m, d};
}

const std::int64_t kEpochDays = DaysFromCivil(1899, 12, 30);

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Appends a non-negative value with leading zeros to the given width.
void AppendDigits(std::string& text, std::int64_t value, int width) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && count < 20);
  for (int pad = count; pad < width; ++pad) text.push_back('0');
  while (count > 0) text.push_back(digits[--count]);
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

Date DateFromParts(int year, int month, int day, int hour, int minute, int second) {
  const std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpochDays;
  const double time =
      static_cast<double>(static_cast<std::int64_t>(hour) * 3600 + minute * 60 + second) /
      static_cast<double>(kSecondsPerDay);
  // Before the epoch the day counts backwards but the time still forwards.
  return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

Date Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return DateFromParts(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec);
}

std::string DateToText(Date value) {
  // The range of automation dates: 0100-01-01 to 9999-12-31 23:59:59.
  static const double kMin = DateFromParts(kMinYear, 1, 1, 0, 0, 0) - 1.0;
  static const double kMax = DateFromParts(kMaxYear, 12, 31, 0, 0, 0) + 1.0;
  if (!(value > kMin && value < kMax))
    RaisePlatformError(PlatformError::Overflow, kConversionSource,
                       "the date value " + std::to_string(value) + " is out of range");
  const double whole = std::trunc(value);
  auto days = static_cast<std::int64_t>(whole);
  auto seconds = static_cast<std::int64_t>(std::llround(std::fabs(value - whole) * static_cast<double>(kSecondsPerDay)));
  if (seconds >= kSecondsPerDay) {  // rounded up into the next calendar day
    seconds -= kSecondsPerDay;
    ++days;
  }
  const Civil civil = CivilFromDays(days + kEpochDays);
  if (civil.year > kMaxYear)
    RaisePlatformError(PlatformError::Overflow, kConversionSource, "the date value is out of range");
  std::string text;
  text.reserve(19);
  AppendDigits(text, civil.year, 4);
  text.push_back('-');
  AppendDigits(text, civil.month, 2);
  text.push_back('-');
  AppendDigits(text, civil.day, 2);
  text.push_back(' ');
  AppendDigits(text, seconds / 3600, 2);
  text.push_back('.');
  AppendDigits(text, seconds / 60 % 60, 2);
  text.push_back('.');
  AppendDigits(text, seconds % 60, 2);
  return text;
}

std::optional<Date> DateFromText(const std::string& text) {
  // YYYY-MM-DD HH.mm.ss
  static constexpr std::string_view kShape = "dddd-dd-dd dd.dd.dd";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !IsDigit(text[i]) : text[i] != kShape[i]) return std::nullopt;
  }
  auto field = [&text](std::size_t at, std::size_t width) {
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
  const int hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  if (year < kMinYear || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  return DateFromParts(year, month, day, hour, minute, second);
}

}  // namespace LqsPackage2
