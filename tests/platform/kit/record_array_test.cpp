// The record array in memory: creation, fetch, store, erase, search and release.
#include "platform/kit/record_array.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/kit/kit.h"

namespace varnock {
namespace {

constexpr uint16_t kLength = 146;
using Element = std::array<uint8_t, kLength>;

// A counted name in the first 13 bytes, blanks after it, as the program stores file names.
Element Named(const std::string& name) {
  Element element{};
  element[0] = static_cast<uint8_t>(name.size());
  std::memcpy(element.data() + 1, name.data(), name.size());
  for (std::size_t i = 1 + name.size(); i < 13; ++i) element[i] = ' ';
  return element;
}

class RecordArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    control_.first = 1025;
    control_.element_length = kLength;
    control_.mode = 1;
    handle_ = KitArrayCreate(Element{}, control_);
    ASSERT_GT(handle_, 0);
  }
  void TearDown() override {
    if (handle_ > 0) {
      EXPECT_EQ(KitArrayRelease(handle_), 0);
    }
    SetArrayRoomLimit(std::numeric_limits<std::size_t>::max());
  }

  void Store(int32_t element, const Element& value) {
    ASSERT_EQ(KitArrayStore(handle_, element, value), 0);
  }

  // The name search of the import: key from the length byte, the name's length + 1 bytes.
  int32_t SearchName(const std::string& name) {
    ArrayControl search;
    search.target_array = handle_;
    search.first = 1;
    search.last = 1025;
    search.mode = 1;
    search.key_length = static_cast<uint16_t>(name.size() + 1);
    search.key_type = 2;
    search.exact_case = 0;
    return KitArraySearch(Named(name), search);
  }

  ArrayControl control_;
  int16_t handle_ = 0;
};

TEST_F(RecordArrayTest, CreationResults) {
  struct Case {
    const char* what;
    int32_t count;
    uint16_t length;
    int16_t mode;
    int16_t result;
  };
  const std::vector<Case> cases = {
      {"expanded memory does not exist", 1025, kLength, -1, -1},
      {"mode 0 is refused", 1025, kLength, 0, -2},
      {"element length above 32768", 10, 32769, 1, -2},
      {"element length 0", 10, 0, 1, -2},
  };
  for (const Case& c : cases) {
    ArrayControl control;
    control.first = c.count;
    control.element_length = c.length;
    control.mode = c.mode;
    EXPECT_EQ(KitArrayCreate(std::vector<uint8_t>(32769), control), c.result) << c.what;
  }
  // Room refused: -1, as when conventional memory is short.
  SetArrayRoomLimit(1000);
  ArrayControl control;
  control.first = 1025;
  control.element_length = kLength;
  control.mode = 1;
  EXPECT_EQ(KitArrayCreate(Element{}, control), -1);
}

// Once the process guards its memory, a failed allocation ends it; the array's creation is the
// exception: memory it cannot have is its result -1, and the process goes on to say so.
TEST(RecordArrayMemoryTest, MemoryNotToBeHadIsMinusOneUnderTheGuard) {
#ifdef VARNOCK_SANITIZED
  GTEST_SKIP() << "a sanitizer's allocator ends the process on an allocation this large";
#else
  EXPECT_EXIT(
      {
        KitGuardMemory();
        ArrayControl control;
        control.first = std::numeric_limits<int32_t>::max();
        control.element_length = 32768;
        control.mode = 1;
        std::_Exit(KitArrayCreate(Element{}, control) == -1 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

TEST_F(RecordArrayTest, NoFurtherArrayGivesMinusFour) {
  std::vector<int16_t> made;
  ArrayControl small;
  small.first = 1;
  small.element_length = 1;
  small.mode = 1;
  int16_t result = 0;
  while ((result = KitArrayCreate(Element{}, small)) > 0) made.push_back(result);
  EXPECT_EQ(result, -4);
  EXPECT_FALSE(made.empty());
  for (int16_t handle : made) EXPECT_EQ(KitArrayRelease(handle), 0);
}

TEST_F(RecordArrayTest, FetchAndStoreOutsideTheArrayChangeNothing) {
  Element buffer = Named("KEEP.ME");
  const Element before = buffer;
  for (int32_t element : {-1, 1025, std::numeric_limits<int32_t>::max()}) {
    EXPECT_EQ(KitArrayFetch(handle_, element, buffer), -2) << element;
    EXPECT_EQ(buffer, before);
    EXPECT_EQ(KitArrayStore(handle_, element, buffer), -2) << element;
  }
  Element fetched = Named("X");
  int32_t last = 1024;
  EXPECT_EQ(KitArrayFetch(handle_, last, fetched), 0);
  EXPECT_EQ(fetched, Element{}) << "every element starts as the creation buffer";
  EXPECT_EQ(KitArrayFetch(0, last, fetched), -1);
  EXPECT_EQ(KitArrayStore(0, last, fetched), -1);
  EXPECT_EQ(KitArrayErase(fetched, 0), -1);
  EXPECT_EQ(KitArrayRelease(0), -1);
}

TEST_F(RecordArrayTest, SearchComparesTheNameWithoutRegardToCase) {
  Store(1, Named("OTHER.ZIP"));
  Store(2, Named("file1.zip"));
  Store(3, Named("FILE1.ZIX"));
  Store(4, Named("FILE1.ZI"));
  EXPECT_EQ(SearchName("FILE1.ZIP"), 2);
  EXPECT_EQ(SearchName("FILE1.ZI"), 4);
  EXPECT_EQ(SearchName("FILE2.ZIP"), -2);
  // Letters outside A-Z are not folded.
  Store(5, Named("\x82T\x82.TXT"));
  EXPECT_EQ(SearchName("\x90T\x90.TXT"), -2);
  EXPECT_EQ(SearchName("\x82t\x82.txt"), 5);
}

TEST_F(RecordArrayTest, SearchFollowsStoresAndErase) {
  EXPECT_EQ(SearchName("A.ZIP"), -2);
  Store(7, Named("a.zip"));
  EXPECT_EQ(SearchName("A.ZIP"), 7);
  Store(3, Named("A.ZIP"));
  EXPECT_EQ(SearchName("A.ZIP"), 3) << "the first matching element";
  Store(3, Named("B.ZIP"));
  EXPECT_EQ(SearchName("A.ZIP"), 7);
  ASSERT_EQ(KitArrayErase(Element{}, handle_), 0);
  EXPECT_EQ(SearchName("A.ZIP"), -2);
}

TEST_F(RecordArrayTest, SearchRangeAndKeyLimits) {
  Store(0, Named("ZERO"));
  Store(1024, Named("LAST"));
  ArrayControl search;
  search.target_array = handle_;
  search.mode = 1;
  search.key_length = 5;
  search.exact_case = 0;
  struct Case {
    int32_t first, last;
    int16_t mode;
    const char* name;
    int32_t result;
  };
  const std::vector<Case> cases = {
      {-5, 1025, 1, "ZERO", 0},   // a negative first counts as 0
      {1, 5000, 1, "LAST", 1024}, // a last beyond the array counts as its last element
      {10, 9, 1, "LAST", -4},
      {1, 1024, 147, "LAST", -1}, // the key would start past the element
      {1, 1024, 0, "LAST", 1024}, // position 0 counts as 1
  };
  for (const Case& c : cases) {
    search.first = c.first;
    search.last = c.last;
    search.mode = c.mode;
    EXPECT_EQ(KitArraySearch(Named(c.name), search), c.result) << c.first << ".." << c.last;
  }
  search.target_array = 0;
  EXPECT_EQ(KitArraySearch(Named("LAST"), search), -1);
}

}  // namespace
}  // namespace varnock
