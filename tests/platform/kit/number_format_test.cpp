// The counter field of FILES.BBS: KitFormatNumber with the mask "####" and fill ' ' over every
// signed 16-bit value, against the rules of the counter field of FILES.BBS lines.
#include <gtest/gtest.h>

#include <string>

#include "platform/kit/kit_files.h"

namespace varnock {
namespace {

// The counter field, rule by rule.
std::string CounterFieldByTheTable(int value) {
  const std::string digits = std::to_string(value < 0 ? -value : value);
  if (value >= 0 && value <= 9999) return std::string(4 - digits.size(), ' ') + digits;
  if (value >= 10000) return "%" + digits.substr(digits.size() - 4);
  if (value >= -999) return std::string(3 - digits.size(), ' ') + "-" + digits;
  if (value >= -9999) return "-" + digits;
  return "%" + digits.substr(digits.size() - 4);
}

TEST(KitFormatNumber, CounterFieldExamples) {
  struct Case {
    int value;
    std::string_view field;
  };
  const Case cases[] = {
      {0, "   0"},      {5, "   5"},       {12, "  12"},      {9999, "9999"}, {10000, "%0000"},
      {32767, "%2767"}, {-1, "  -1"},      {-5, "  -5"},      {-999, "-999"}, {-1000, "-1000"},
      {-9999, "-9999"}, {-10000, "%0000"}, {-32768, "%2768"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KitFormatNumber(' ', std::to_string(c.value), "####"), c.field) << c.value;
  }
}

TEST(KitFormatNumber, EverySigned16BitValueFollowsTheTable) {
  for (int value = -32768; value <= 32767; ++value) {
    ASSERT_EQ(KitFormatNumber(' ', std::to_string(value), "####"), CounterFieldByTheTable(value))
        << value;
  }
}

TEST(KitFormatNumber, OtherFillsAndMasks) {
  EXPECT_EQ(KitFormatNumber('0', "42", "####"), "0042");
  EXPECT_EQ(KitFormatNumber('*', "-7", "######"), "****-7");
  EXPECT_EQ(KitFormatNumber(' ', "123", "##"), "%23");
  EXPECT_EQ(KitFormatNumber(' ', "12", "[####]"), "[  12]");
  EXPECT_EQ(KitFormatNumber(' ', "12345", "[####]"), "[%2345]");
}

}  // namespace
}  // namespace varnock
