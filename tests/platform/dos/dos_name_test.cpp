// The DOS rules as pure functions: names, 8.3, the search template, errno, share modes, dates.
#include "platform/dos/dos_name.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/dos_time.h"
#include "platform/kit/kit_error.h"
#include "platform/dos/share_mode.h"

namespace varnock::platform {
namespace {

TEST(ParseDosName, DriveSeparatorsAndRepeats) {
  struct Case {
    std::string_view name;
    char drive;
    bool absolute;
    std::vector<std::string> components;
    bool trailing;
  };
  const Case cases[] = {
      {"C:\\BBS\\ROBODATA\\FILEBASE.DAT", 'C', true, {"BBS", "ROBODATA", "FILEBASE.DAT"}, false},
      {"c:/bbs/files.bbs", 'C', true, {"bbs", "files.bbs"}, false},
      {"C:\\\\BBS//\\ROBODATA\\", 'C', true, {"BBS", "ROBODATA"}, true},
      {"C:", 'C', false, {}, false},
      {"C:\\", 'C', true, {}, true},
      {"\\", 0, true, {}, true},
      {"/srv/bbs\\ROBODATA", 0, true, {"srv", "bbs", "ROBODATA"}, false},
      {"area\\FILES.BBS", 0, false, {"area", "FILES.BBS"}, false},
      {"C:FOO", 'C', false, {"FOO"}, false},
      {"1:\\FOO", 0, false, {"1:", "FOO"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const DosPath path = ParseDosName(c.name);
    EXPECT_EQ(path.drive, c.drive);
    EXPECT_EQ(path.absolute, c.absolute);
    EXPECT_EQ(path.components, c.components);
    EXPECT_EQ(path.trailing_separator, c.trailing);
  }
}

TEST(IsValid83, Table) {
  struct Case {
    std::string_view name;
    bool valid;
  };
  const Case cases[] = {
      {"FOO.ZIP", true},
      {"foo.zip", true},
      {"README", true},
      {"12345678.123", true},
      {"123456789.TXT", false},
      {"FOO.ZIPX", false},
      {"FOO.", false},
      {".FOO", false},
      {"A.B.C", false},
      {"FOO BAR.TXT", false},
      {"FOO+.TXT", false},
      {"~$!#%&'()", false},
      {"~$!#%&'(", true},
      {"\x82T\xC9.TXT", true},
      {"", false},
      {".", false},
      {"..", false},
      {".varnock-tmp.12.3", false},
      {"A[1].TXT", false},
      {"F\x01.TXT", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValid83(c.name), c.valid) << c.name;
  }
}

TEST(IsCreatableComponent, RefusesWhatDosCouldNotCreate) {
  for (std::string_view name : {"FOO.ZIP", "lower.txt", "LONGFILENAME.TEXT", "A B", "A+B"}) {
    EXPECT_TRUE(IsCreatableComponent(name)) << name;
  }
  for (std::string_view name : {"", ".", "..", "A\"B", "A*B", "A:B", "A<B", "A>B", "A?B", "A|B",
                                "A\\B", "A/B", "A\tB", "\x1F"}) {
    EXPECT_FALSE(IsCreatableComponent(name)) << name;
  }
}

TEST(MakeSearchTemplate, FieldsAsDosBuildsThem) {
  struct Case {
    std::string_view pattern;
    std::string_view template_bytes;
  };
  const Case cases[] = {
      {"*.*", "???????????"},    {"*", "????????   "},        {"*.", "????????   "},
      {"*.ZIP", "????????ZIP"},  {"foo?.zip", "FOO?    ZIP"}, {"FOO.", "FOO        "},
      {"*A.TXT", "????????TXT"}, {"FO*O.T*X", "FO??????T??"}, {"LONGERNAME.TEXT", "LONGERNATEX"},
      {"FOO", "FOO        "},
  };
  for (const Case& c : cases) {
    const SearchTemplate result = MakeSearchTemplate(c.pattern);
    EXPECT_EQ(std::string(result.begin(), result.end()), c.template_bytes) << c.pattern;
  }
}

// The consequences of the template rules of a DOS directory search, and a few more.
TEST(MatchesSearch, DosDirectorySearchRules) {
  struct Case {
    std::string_view rule;
    std::string_view pattern;
    std::vector<std::string_view> matches;
    std::vector<std::string_view> misses;
  };
  const Case cases[] = {
      {"star alone takes names without extension", "*", {"TEST", "readme"}, {"TEST.EXE"}},
      {"star dot is star", "*.", {"TEST"}, {"TEST.EXE"}},
      {"star dot star takes everything", "*.*", {"TEST", "TEST.EXE", "a.b"}, {}},
      {"extension star", "*.ZIP", {"FOO.ZIP", "foo.zip", "A.ZIP"}, {"FOO.ZI", "FOO.ZIPX", "FOO"}},
      {"question mark takes the blank padding",
       "FOO?.ZIP",
       {"FOO.ZIP", "FOO1.ZIP", "foo1.zip"},
       {"FOO12.ZIP", "FO.ZIP"}},
      {"name star", "FOO.*", {"FOO", "FOO.ZIP"}, {"FOOD.ZIP"}},
      {"what follows a star is dropped", "*A.TXT", {"B.TXT", "A.TXT", "XYZ.TXT"}, {"A.DOC"}},
      {"trailing dot", "FOO.", {"FOO", "foo"}, {"FOO.ZIP"}},
      {"pattern without a dot", "FOO", {"FOO"}, {"FOO.ZIP", "FOOD"}},
      {"only 8.3 names take part", "*.*", {}, {"LONGFILENAME.TXT", ".hidden", "A B.TXT", "FOO."}},
      {"bytes above 127 compare as bytes", "\x82*.*", {"\x82T\xC9.TXT"}, {"ET.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule));
    for (std::string_view name : c.matches) EXPECT_TRUE(MatchesSearch(c.pattern, name)) << name;
    for (std::string_view name : c.misses) EXPECT_FALSE(MatchesSearch(c.pattern, name)) << name;
  }
}

TEST(HostNames, CodePage437BecomesUtf8AndBack) {
  EXPECT_EQ(DosToHostName("\x82T\xC9.TXT"), "\xC3\xA9T\xE2\x95\x94.TXT");  // éT╔.TXT
  EXPECT_EQ(DosToHostName("PLAIN.TXT"), "PLAIN.TXT");
  EXPECT_EQ(HostToDosName("\xC3\xA9T\xE2\x95\x94.TXT"), "\x82T\xC9.TXT");
  EXPECT_EQ(HostToDosName("plain.txt"), "plain.txt");
  // Not UTF-8: taken byte for byte.
  EXPECT_EQ(HostToDosName("bad\xFF.txt"), "bad\xFF.txt");
  EXPECT_EQ(FoldAscii("AbC\xC3\x89"), "abc\xC3\x89");
  EXPECT_EQ(UpperAscii("abC\xC3\xA9"), "ABC\xC3\xA9");
}

// The raw-byte spelling a lookup tries after the UTF-8 form, and the host names that are such
// spellings: only bytes the host would show as the DOS name itself.
TEST(HostNames, RawBytesAreTheSecondSpelling) {
  struct Case {
    const char* what;
    std::string component;
    std::optional<std::string> raw;
  };
  const std::vector<Case> cases = {
      {"code page 437 byte", "CAF\x82.ZIP", "CAF\x82.ZIP"},
      {"ASCII has one spelling", "CAFE.ZIP", std::nullopt},
      {"bytes that are UTF-8 of code page 437 stand for other characters", "\xC3\xA9.ZIP",
       std::nullopt},
      {"UTF-8 of a character code page 437 lacks", "\xE2\x82\xAC.ZIP", "\xE2\x82\xAC.ZIP"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RawHostName(c.component), c.raw) << c.what;
  }
  EXPECT_TRUE(IsRawHostName("CAF\x82.ZIP"));
  EXPECT_TRUE(IsRawHostName("\xE2\x82\xAC.ZIP"));
  EXPECT_FALSE(IsRawHostName("caf\xC3\xA9.zip"));
  EXPECT_FALSE(IsRawHostName("plain.txt"));
}

TEST(DosErrorFromErrno, ReferenceMapping) {
  struct Case {
    int error;
    bool folder_missing;
    int16_t kit_error;
  };
  const Case cases[] = {
      {ENOENT, false, 258}, {ENOENT, true, 259},  {ENOTDIR, false, 259}, {EACCES, false, 261},
      {EPERM, false, 261},  {EMFILE, false, 260}, {ENFILE, false, 260},  {EBADF, false, 262},
      {EEXIST, false, 336}, {EAGAIN, false, 288}, {EROFS, false, 339},   {EIO, false, 12},
      {ENOSPC, false, 338},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KitErrorFromDos(DosErrorFromErrno(c.error, c.folder_missing)), c.kit_error)
        << "errno " << c.error;
  }
}

// The pairs of first open x second open, by the DOS sharing rule.
TEST(SharesConflict, OpenModePairs) {
  // Access 0 read, 1 write, 2 read/write; sharing 0x10 deny all, 0x20 deny write, 0x30 deny read,
  // 0x40 deny none.
  struct Case {
    uint8_t first;
    uint8_t second;
    bool conflict;
  };
  const Case cases[] = {
      {0x22, 0x22, true},   // FILEBASE.DAT twice (read/write, deny write)
      {0x22, 0x40, false},  // ... and a reader that denies nothing
      {0x22, 0x41, true},   // ... and a writer
      {0x20, 0x20, false},  // two readers that deny writing
      {0x20, 0x41, true},   // FILES.BBS read with deny write, then written with deny none
      {0x41, 0x20, true},   // the same the other way round
      {0x41, 0x41, false},  // two writers that deny nothing
      {0x40, 0x30, true},   // a reader, then an open that denies reading
      {0x41, 0x30, false},  // a writer, then a reader that denies reading: nobody else reads
      {0x10, 0x40, true},   // deny all
      {0x42, 0x10, true},  {0x00, 0x40, true},  // compatibility mode counts as deny all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SharesConflict(ShareModeFromOpenMode(c.first), ShareModeFromOpenMode(c.second)),
              c.conflict)
        << std::hex << int{c.first} << " then " << int{c.second};
  }
}

TEST(PackDosDateTime, FieldsAndClamps) {
  const DosDateTime stamp = PackDosDateTime(2024, 3, 15, 13, 45, 31);
  EXPECT_EQ(stamp.date, ((2024 - 1980) << 9) | (3 << 5) | 15);
  EXPECT_EQ(stamp.time, (13 << 11) | (45 << 5) | 15);
  EXPECT_EQ(PackDosDateTime(1979, 12, 31, 23, 59, 59).date, (0 << 9) | (1 << 5) | 1);
  EXPECT_EQ(PackDosDateTime(1979, 12, 31, 23, 59, 59).time, 0);
  EXPECT_EQ(PackDosDateTime(2108, 1, 1, 0, 0, 0).date, (127 << 9) | (12 << 5) | 31);
  EXPECT_EQ(PackDosDateTime(1980, 1, 1, 0, 0, 0).date, 0x21);
}

}  // namespace
}  // namespace varnock::platform
