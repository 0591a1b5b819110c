// The compact listing of one folder: exact and case-insensitive lookup, twins, removal, order,
// size.
#include "platform/files/folder_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace varnock::platform {
namespace {

std::string Found(const FolderListing& listing, std::string_view name) {
  const std::optional<FolderListing::Entry> entry = listing.Find(name);
  return entry.has_value() ? std::string(entry->host_name) : "<none>";
}

// "F0000123.EXD", as the extended descriptions' folder holds them.
std::string NumberedName(int number, const char* format = "F%07d.EXD") {
  char name[32];
  std::snprintf(name, sizeof name, format, number);
  return name;
}

TEST(FolderListing, ExactSpellingFirstThenTheTwinFirstByBytes) {
  FolderListing listing;
  for (const char* name : {"files.bbs", "Files.Bbs", "README.TXT", "only.lower", "a", "B"}) {
    listing.Add(name, EntryKind::kFile);
  }
  struct Case {
    std::string_view asked;
    std::string_view found;
    bool first_twin;  // whether `asked` is an entry that DOS sees
  };
  const Case cases[] = {
      {"files.bbs", "files.bbs", false},
      {"Files.Bbs", "Files.Bbs", true},
      {"FILES.BBS", "Files.Bbs", false},
      {"fILES.bBS", "Files.Bbs", false},
      {"readme.txt", "README.TXT", false},
      {"README.TXT", "README.TXT", true},
      {"ONLY.LOWER", "only.lower", false},
      {"only.lower", "only.lower", true},
      {"A", "a", false},
      {"b", "B", false},
      {"files.bb", "<none>", false},
      {"files.bbs ", "<none>", false},
      {"", "<none>", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Found(listing, c.asked), c.found) << c.asked;
    EXPECT_EQ(listing.IsFirstTwin(c.asked), c.first_twin) << c.asked;
  }
}

TEST(FolderListing, FoldsOnlyAsciiLetters) {
  FolderListing listing;
  listing.Add("\xC3\xA9t\xC3\xA9.txt", EntryKind::kFile);  // été.txt
  listing.Add("[x].txt", EntryKind::kFile);
  EXPECT_EQ(Found(listing, "\xC3\xA9T\xC3\xA9.TXT"), "\xC3\xA9t\xC3\xA9.txt");
  EXPECT_EQ(Found(listing, "\xC3\x89t\xC3\x89.txt"), "<none>");  // ÉtÉ: not an ASCII letter
  EXPECT_EQ(Found(listing, "{X}.TXT"), "<none>");                // '{' is '[' + 32, but no letter
}

// Names of every length from 1 to 24 (the lookup folds and compares them eight bytes at a time, a
// short or last piece apart): each is found by its other case, and a name that differs from it in
// one byte at any place, by any byte, is not, unless that byte is only the other case of a letter.
TEST(FolderListing, EveryLengthAndEveryByteFoldsAsOneByOne) {
  const auto fold = [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
  };
  for (std::size_t length = 1; length <= 24; ++length) {
    std::string name;
    for (std::size_t i = 0; i < length; ++i) name += "aZ[`@z{."[i % 8];  // around the letters
    FolderListing listing;
    listing.Add(name, EntryKind::kFile);
    std::string other_case = name;
    for (char& c : other_case) c = std::isalpha(static_cast<unsigned char>(c)) ? c ^ 0x20 : c;
    ASSERT_EQ(Found(listing, other_case), name) << length;
    for (std::size_t place = 0; place < length; ++place) {
      for (int byte = 1; byte < 256; ++byte) {
        std::string changed = other_case;
        changed[place] = static_cast<char>(byte);
        const bool same = fold(static_cast<unsigned char>(changed[place])) ==
                          fold(static_cast<unsigned char>(name[place]));
        ASSERT_EQ(Found(listing, changed), same ? name : "<none>")
            << "length " << length << ", byte " << byte << " at " << place;
      }
    }
  }
}

TEST(FolderListing, RemovingATwinLetsTheNextOneStandForTheName) {
  FolderListing listing;
  listing.Add("readme.txt", EntryKind::kFile);
  listing.Add("ReadMe.txt", EntryKind::kFile);
  listing.Add("README.TXT", EntryKind::kFolder);
  EXPECT_EQ(Found(listing, "Readme.Txt"), "README.TXT");
  listing.Remove("README.TXT");
  EXPECT_EQ(Found(listing, "Readme.Txt"), "ReadMe.txt");
  EXPECT_TRUE(listing.IsFirstTwin("ReadMe.txt"));
  listing.Remove("readme.TXT");  // no such spelling: nothing happens
  EXPECT_EQ(listing.Size(), 2u);
  listing.Remove("ReadMe.txt");
  EXPECT_EQ(Found(listing, "README.TXT"), "readme.txt");
  listing.Remove("readme.txt");
  EXPECT_EQ(Found(listing, "README.TXT"), "<none>");
  EXPECT_EQ(listing.Size(), 0u);
  // Adding a name it holds sets its kind and adds nothing.
  listing.Add("AREA", EntryKind::kFile);
  listing.Add("AREA", EntryKind::kFolder);
  EXPECT_EQ(listing.Size(), 1u);
  EXPECT_EQ(listing.Find("area")->kind, EntryKind::kFolder);
}

// Removal moves entries within the index and the slots; every name left must still be found, and
// none removed, whichever order the changes came in.
TEST(FolderListing, StaysRightThroughManyAddsAndRemoves) {
  FolderListing listing;
  std::set<std::string> held;
  for (int i = 0; i < 6000; ++i) {
    listing.Add(NumberedName(i, "f%07d.zip"), EntryKind::kFile);
    held.insert(NumberedName(i, "f%07d.zip"));
    if (i % 3 == 2) {
      listing.Remove(NumberedName(i / 2, "f%07d.zip"));
      held.erase(NumberedName(i / 2, "f%07d.zip"));
    }
  }
  for (int i = 0; i < 6000; i += 7) {
    listing.Remove(NumberedName(i, "f%07d.zip"));
    held.erase(NumberedName(i, "f%07d.zip"));
  }
  ASSERT_EQ(listing.Size(), held.size());
  for (int i = 0; i < 6000; ++i) {
    const std::string name = NumberedName(i, "f%07d.zip");
    const std::string expected = held.contains(name) ? name : "<none>";
    ASSERT_EQ(Found(listing, NumberedName(i, "F%07d.ZIP")), expected) << i;
  }
  std::vector<std::string> in_order;
  for (const uint32_t entry : listing.SortedOrder()) {
    in_order.emplace_back(listing.NameAt(entry));
  }
  EXPECT_EQ(in_order, std::vector<std::string>(held.begin(), held.end()));
}

TEST(FolderListing, SortedOrderFollowsChanges) {
  FolderListing listing;
  listing.Add("b.txt", EntryKind::kFile);
  listing.Add("B.TXT", EntryKind::kFile);
  listing.Add("a.txt", EntryKind::kFile);
  const auto names = [&] {
    std::vector<std::string> result;
    for (const uint32_t entry : listing.SortedOrder()) result.emplace_back(listing.NameAt(entry));
    return result;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"B.TXT", "a.txt", "b.txt"}));
  listing.Remove("B.TXT");
  listing.Add("C.TXT", EntryKind::kFile);
  EXPECT_EQ(names(), (std::vector<std::string>{"C.TXT", "a.txt", "b.txt"}));
}

TEST(FolderListing, AHundredThousandNamesInAboutThirtyBytesEach) {
  constexpr int kNames = 100'000;
  FolderListing listing;
  for (int i = 0; i < kNames; ++i) listing.Add(NumberedName(i), EntryKind::kFile);
  ASSERT_EQ(listing.Size(), static_cast<std::size_t>(kNames));
  EXPECT_LT(listing.MemoryBytes(), std::size_t{40} * kNames);
  for (int i = 0; i < kNames; ++i) {
    ASSERT_EQ(Found(listing, NumberedName(i, "f%07d.exd")), NumberedName(i)) << i;
  }
  EXPECT_EQ(Found(listing, NumberedName(kNames)), "<none>");
}

}  // namespace
}  // namespace varnock::platform
