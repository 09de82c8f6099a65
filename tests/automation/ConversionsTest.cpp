/*
 * Runs the conversions between text and Boolean, Long and Date values over tables of inputs and
 * checks the results or the errors raised. A failing row prints its input text, which identifies
 * it within the table. Conversion errors arrive as AutomationError with 13 for text of the wrong
 * form and 6 for a value out of range, whereas unreadable date text gives an empty optional
 * instead. The date tests share a fixture that sets the process's time zone before each test and
 * puts the old one back afterwards.
 */
#include "platform/automation/Conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "platform/automation/AutomationError.h"

namespace LqsPackage2 {
namespace {

TEST(CLngFromText, ReadsNumbersTheWayAutomationDoes) {
  // An exact half goes to the even neighbour, so "2.5" gives 2 and "3.5" gives 4, while "2.50001"
  // is past the half and gives 3. Rounding comes before the range check: "2147483647.4" still fits
  // because it becomes 2147483647. The lowest value is spelled -2147483647 - 1 because the literal
  // 2147483648 does not fit an int. "&HFFFFFFFF" is taken as a 32-bit pattern, hence -1.
  struct Case {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"0", 0},
      {"  12 ", 12},
      {"\t-7\r\n", -7},
      {"+5", 5},
      {"007", 7},
      {"2.5", 2},  // fractions round half to even
      {"3.5", 4},
      {"-2.5", -2},
      {"-3.5", -4},
      {"2.50001", 3},
      {"2.4999999999999999999", 2},
      {"0.5", 0},
      {"1.5", 2},
      {".5", 0},
      {".51", 1},
      {"7.", 7},
      {"1e3", 1000},  // a decimal exponent is part of a number's text
      {"1.5E+1", 15},
      {"25e-1", 2},
      {"1e-999999999999", 0},
      {"0e999999999999", 0},
      {"2147483647", 2147483647},
      {"2147483647.4", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-2147483648.5", -2147483647 - 1},
      {"&H10", 16},
      {"&hff", 255},
      {"&HFFFFFFFF", -1},
      {"&O17", 15},
  };
  for (const Case& c : cases) {
    // An error that escaped would end the test at this row; catching it names the row and lets the
    // remaining ones run.
    try {
      EXPECT_EQ(CLngFromText(c.text), c.value) << '"' << c.text << '"';
    } catch (const AutomationError& e) {
      ADD_FAILURE() << '"' << c.text << "\" raised " << e.what();
    }
  }
}

// The limits apply to the rounded number. "2147483647.5" rounds to the even 2147483648 and
// overflows, and "-2147483648.51" rounds to -2147483649, while "-2147483648.5" in the table above
// rounds to the lowest value and is accepted.
TEST(CLngFromText, RefusesTextThatIsNotANumberOrDoesNotFit) {
  struct Case {
    const char* text;
    std::int32_t number;
  } cases[] = {
      {"", 13},    {"   ", 13},   {"abc", 13},  {"12abc", 13},  {"1 2", 13},   {"1,000", 13},
      {".", 13},   {"-", 13},     {"1e", 13},   {"1e+", 13},    {"--1", 13},   {"1.2.3", 13},
      {"&H", 13},  {"&HG", 13},   {"&O8", 13},  {"- 1", 13},    {"True", 13},  {"0x10", 13},
      {"2147483648", 6},          {"-2147483649", 6},           {"2147483647.5", 6},
      {"-2147483648.51", 6},      {"1e10", 6},  {"99999999999", 6},            {"&H100000000", 6},
  };
  for (const Case& c : cases) {
    try {
      const std::int32_t value = CLngFromText(c.text);
      ADD_FAILURE() << '"' << c.text << "\" gave " << value;
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.Number(), c.number) << '"' << c.text << '"';
      EXPECT_EQ(e.Source(), "LqsPackage2");
      // The whole description is compared, so the message has to quote the input exactly as given,
      // blanks included.
      const std::string expected = c.number == 13 ? "Type mismatch: \"" : "Overflow: \"";
      EXPECT_EQ(e.Description(), expected + c.text + (c.number == 13 ? "\" is not a number"
                                                                     : "\" does not fit a 32-bit integer"));
    }
  }
}

// Numbers are compared with zero unrounded and without the 32-bit limit: "0.4" is true although it
// would round to 0 as an integer, and "1e20" is true although it would overflow one.
TEST(CBoolFromText, AcceptsWordsInAnyCaseAndNumbers) {
  struct Case {
    const char* text;
    bool value;
  } cases[] = {
      {"True", true}, {"TRUE", true},  {" true ", true}, {"False", false}, {"fAlSe", false},
      {"0", false},   {"-1", true},    {"1", true},      {"0.4", true},    {"0.0", false},
      {"1e20", true}, {"&H0", false},  {"&H1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(CBoolFromText(c.text), c.value) << '"' << c.text << '"';

  for (const char* text : {"", "yes", "Truee", "T", "on"}) {
    try {
      CBoolFromText(text);
      ADD_FAILURE() << '"' << text << "\" was accepted";
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.Number(), 13) << text;
    }
  }
}

TEST(TextOfValues, BooleansAndIntegers) {
  EXPECT_EQ(BoolToText(true), "True");
  EXPECT_EQ(BoolToText(false), "False");
  EXPECT_EQ(LngToText(0), "0");
  EXPECT_EQ(LngToText(-1), "-1");
  // The magnitude 2147483648 has no positive 32-bit counterpart, so code that negates the value
  // before writing its digits would fail here.
  EXPECT_EQ(LngToText(std::numeric_limits<std::int32_t>::min()), "-2147483648");
  EXPECT_EQ(CLngFromText(LngToText(2147483647)), 2147483647);
}

// Dates never pass through a time zone conversion. Running under a zone with
// daylight saving shows that an hour that does not exist locally (the spring
// gap) still round-trips.
class DateText : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied because setenv may invalidate the pointer getenv returned. hadTz_ is
    // kept apart from the text so that an unset TZ can be told from an empty one.
    if (const char* tz = std::getenv("TZ")) saved_ = tz, hadTz_ = true;
    setenv("TZ", "Europe/Berlin", 1);
    // localtime_r need not reread TZ by itself, so the C library is told of each change.
    tzset();
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool hadTz_ = false;
};

// The whole part counts days from 1899-12-30 and the fraction is the time of day: 16.04.59 is
// 16*3600 + 4*60 + 59 = 57899 seconds. Before the epoch the fraction is still added to the day, so
// -1.25 is day -1 at a quarter past midnight's start, 06.00.00, not 18.00.00 of day -2.
TEST_F(DateText, RoundTripsAndKnownValues) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"1899-12-30 00.00.00", 0.0},
      {"1899-12-31 12.00.00", 1.5},
      {"1900-01-01 00.00.00", 2.0},
      {"1899-12-29 06.00.00", -1.25},  // before the epoch the fraction still counts forwards
      {"1899-12-29 00.00.00", -1.0},
      {"1800-01-01 18.00.00", -36522.75},
      {"0100-01-01 00.00.00", -657434.0},
      {"2024-03-05 16.04.59", 45356.0 + 57899.0 / 86400.0},
      {"2024-02-29 23.59.59", 45351.0 + 86399.0 / 86400.0},
      {"2024-03-31 02.30.00", 45382.0 + 9000.0 / 86400.0},  // inside the spring gap
      {"2024-10-27 02.30.00", 45592.0 + 9000.0 / 86400.0},  // the hour that happens twice
      {"9999-12-31 23.59.59", 2958465.0 + 86399.0 / 86400.0},
  };
  for (const Case& c : cases) {
    const std::optional<Date> read = DateFromText(c.text);
    // ASSERT ends the test here, since the next lines dereference the optional.
    ASSERT_TRUE(read.has_value()) << c.text;
    // The tolerance of 1e-9 day is about 86 microseconds, far below the one-second resolution of
    // the text.
    EXPECT_NEAR(*read, c.value, 1e-9) << c.text;
    EXPECT_EQ(DateToText(*read), c.text);
  }
}

TEST_F(DateText, RoundsToTheNearestSecond) {
  const double second = 1.0 / 86400.0;
  EXPECT_EQ(DateToText(1.0 - 0.4 * second), "1899-12-31 00.00.00");
  EXPECT_EQ(DateToText(1.0 + 0.4 * second), "1899-12-31 00.00.00");
  EXPECT_EQ(DateToText(1.0 + 0.6 * second), "1899-12-31 00.00.01");
  // The value is day -1 with a time of 23.59.59.9. Rounding gives a full 24 hours, which must
  // carry into the next day, 1899-12-30, and not print as 24.00.00.
  EXPECT_EQ(DateToText(-1.0 - (1.0 - 0.1 * second)), "1899-12-30 00.00.00");
}

TEST_F(DateText, ReadsOnlyTheExactForm) {
  for (const char* text :
       {"", "2024-03-05", "2024-03-05 16.04", "2024-03-05 16:04:59", "2024-03-05T16.04.59",
        " 2024-03-05 16.04.59", "2024-03-05 16.04.59 ", "2024-3-05 16.04.59", "+024-03-05 16.04.59",
        "2024-03-05 16.04.5x", "2023-02-29 00.00.00", "1900-02-29 00.00.00", "2024-13-01 00.00.00",
        "2024-00-10 00.00.00", "2024-01-00 00.00.00", "2024-04-31 00.00.00", "2024-01-01 24.00.00",
        "2024-01-01 00.60.00", "2024-01-01 00.00.60", "0099-12-31 23.59.59"}) {
    EXPECT_FALSE(DateFromText(text).has_value()) << '"' << text << '"';
  }
  // 2000 is a leap year because 400 divides it; 1900, refused above, is not.
  EXPECT_TRUE(DateFromText("2000-02-29 00.00.00").has_value());
}

TEST_F(DateText, RefusesValuesOutsideTheDateRange) {
  // 2958466 is the day after 9999-12-31 and -657435 the day before 0100-01-01. NaN compares false
  // with both limits, so a check that only asks whether a value lies beyond them would let it
  // through.
  for (double value : {std::nan(""), 1e10, -1e10, 2958466.0, -657435.0}) {
    try {
      DateToText(value);
      ADD_FAILURE() << value;
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.Number(), 6);
      EXPECT_EQ(e.Description().rfind("Overflow: the date value", 0), 0U) << e.Description();
    }
  }
}

TEST_F(DateText, NowIsLocalTimeInWholeSeconds) {
  // The clock may tick while Now() runs, so the text may match the second read before the call or
  // the one read after it.
  const std::time_t before = std::time(nullptr);
  const Date now = Now();
  const std::time_t after = std::time(nullptr);
  // Storing seconds as a fraction of a day is inexact, so the product is only close to a whole
  // number.
  EXPECT_NEAR(now * 86400.0, std::round(now * 86400.0), 1e-3);

  auto local = [](std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H.%M.%S", &tm);
    return std::string(text);
  };
  const std::string text = DateToText(now);
  EXPECT_TRUE(text == local(before) || text == local(after)) << text;
}

}  // namespace
}  // namespace LqsPackage2
