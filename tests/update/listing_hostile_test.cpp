// The line rules of FILES.BBS on hostile text: every byte value, huge lines, names DOS could not
// hold.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "update/listing.h"

namespace varnock {
namespace {

using namespace std::string_literals;

bool IsTrimmed(char c) {
  return c == ' ' || c == '\t' || c == '\0';
}

// The lines of an extended description are the description cut into pieces of at most 78
// characters, where only blanks, TABs and NULs at the start of a later piece (and at the very end)
// are left out.
void ExpectBrokenLosslessly(const std::string& description, const std::string& what) {
  const std::vector<std::string> lines = BreakExtendedDescription(description);
  ASSERT_FALSE(lines.empty()) << what;
  std::size_t at = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_LE(lines[i].size(), 78u) << what << ": line " << i;
    if (i > 0) {
      ASSERT_FALSE(lines[i].empty()) << what << ": line " << i;
      ASSERT_FALSE(IsTrimmed(lines[i].front())) << what << ": line " << i;
      while (at < description.size() && IsTrimmed(description[at])) ++at;
    }
    ASSERT_EQ(description.compare(at, lines[i].size(), lines[i]), 0) << what << ": line " << i;
    at += lines[i].size();
  }
  for (; at < description.size(); ++at) ASSERT_TRUE(IsTrimmed(description[at])) << what;
}

TEST(ListingHostileTest, NamesDosCouldNotHoldArePassedOver) {
  // Such a name's extended description file cannot be created: taken, it stopped the run in the
  // report at that line on every run.
  for (const char* bad : {"A<B.ZIP", "A>B.ZIP", "A|B.ZIP", "\"AB\".ZIP", "\x7f.ZIP", "A\tB"}) {
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  }
  for (const std::string& good : {"A+B.ZIP"s, "[1].ZIP"s, "\xff\xfe.ZIP"s, "A=B;C,D"s, "..."s}) {
    EXPECT_TRUE(IsPlainFileName(good)) << good;
  }
  std::string all_bytes;
  for (int b = 1; b < 256; ++b) all_bytes += static_cast<char>(b);
  EXPECT_FALSE(IsPlainFileName(all_bytes));
  EXPECT_FALSE(IsPlainFileName("A\0B"s));
}

TEST(ListingHostileTest, HugeAndBinaryLines) {
  struct Case {
    const char* what;
    std::string line;
    std::string name;
    std::size_t description_length;
  };
  const std::vector<Case> cases = {
      {"a megabyte without a blank", std::string(1 << 20, 'x'), std::string(12, 'X'), 1 << 20},
      {"a megabyte of blanks", std::string(1 << 20, ' '), "", (1 << 20) - 1},
      {"NULs", std::string(100, '\0'), "", 100},
      {"a megabyte behind a name", "A.ZIP " + std::string(1 << 20, 'd'), "A.ZIP", 1 << 20},
      {"[ and a megabyte without ]", "A.ZIP [" + std::string(1 << 20, 'd'), "A.ZIP", 1 << 20},
      {"only [", "A.ZIP [", "A.ZIP", 0},
      {"[ and ] at the end", "A.ZIP [x]", "A.ZIP", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListedFileName(c.line), c.name) << c.what;
    EXPECT_EQ(ListedDescription(c.line).size(), c.description_length) << c.what;
  }
}

TEST(ListingHostileTest, EveryByteValueInANameOrADescription) {
  for (int b = 0; b < 256; ++b) {
    const std::string line = "A"s + static_cast<char>(b) + "B.ZIP text " + static_cast<char>(b);
    const std::string name = ListedFileName(line);
    EXPECT_LE(name.size(), 12u) << b;
    // A name never holds a blank or a TAB, and a plain one only bytes DOS names may hold.
    EXPECT_EQ(name.find_first_of(" \t"), std::string::npos) << b;
    if (IsPlainFileName(name)) {
      EXPECT_EQ(name.find_first_of("\\/:*?\"<>|"s + '\0'), std::string::npos) << b;
    }
    const std::string description = ListedDescription(line);
    EXPECT_TRUE(line.ends_with(description)) << b;
  }
}

TEST(ListingHostileTest, BreakingAnyDescriptionLosesOnlyTrimmedCharacters) {
  struct Case {
    const char* what;
    std::string description;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"79 without a delimiter", std::string(79, 'x')},
      {"a megabyte without a delimiter", std::string(1 << 20, 'x')},
      {"a megabyte of delimiters", std::string(1 << 20, ',')},
      {"blanks only", std::string(500, ' ')},
      {"TABs and NULs at every break", ""},
      {"a blank after every 78", ""},
  };
  for (int i = 0; i < 50; ++i) cases[5].description += std::string(77, 'y') + ",\t\0\t "s;
  for (int i = 0; i < 50; ++i) cases[6].description += std::string(78, 'z') + " ";
  std::mt19937 random(5);
  for (int seed = 0; seed < 20; ++seed) {
    std::string bytes(static_cast<std::size_t>(random() % 4000), '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    cases.push_back({"random bytes", bytes});
  }
  for (const Case& c : cases) ExpectBrokenLosslessly(c.description, c.what);
}

}  // namespace
}  // namespace varnock
