// The ARJ and ARC readers on archives made here by the real tools (Debian's arj and arc): every
// method each tool writes gives the text that the tool itself extracts; truncated and damaged
// archives give no text; and the reason when there is none, from these readers and libarchive's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/archive_maker.h"
#include "platform/file_test_support.h"
#include "platform/files/archive_formats.h"
#include "platform/files/archive_member.h"
#include "platform/kit/kit.h"
#include "platform/kit/kit_files.h"

namespace varnock {
namespace {

constexpr std::array<std::string_view, 2> kNames = {"FILE_ID.DIZ", "DESC.SDI"};

ArchiveMemberResult FromBytes(const std::string& bytes) {
  return ReadArchiveMemberFromBytes(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), kNames);
}

bool HaveTool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

#define SKIP_WITHOUT(tool)                                             \
  if (!HaveTool(tool))                                                 \
  GTEST_SKIP() << "`" tool "` is not installed (apt-get install " tool \
                  "): its archives are not tested"

// A folder of its own for the tool's work, removed after.
class ToolFolder {
 public:
  ToolFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "varnock-formats-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ~ToolFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ToolFolder(const ToolFolder&) = delete;
  ToolFolder& operator=(const ToolFolder&) = delete;

  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Runs the command in the folder (or its subfolder `in`), its output dropped; false when it
  // fails.
  bool Run(const std::string& command, const std::string& in = "") const {
    std::filesystem::create_directories(Path(in));
    const std::string line = "cd '" + Path(in) + "' && " + command + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
  }

 private:
  std::string root_;
};

// Description texts of several kinds and sizes, each a different challenge for the packers.
struct Text {
  const char* kind;
  std::string bytes;
};

std::vector<Text> Texts() {
  std::mt19937 random(32);
  const auto pick = [&](int below) {
    return static_cast<int>(random() % static_cast<unsigned>(below));
  };
  std::vector<Text> texts;
  texts.push_back({"small", "Cool tool v1.0\r\n\033[1;33mby someone\033[0m\r\n"});
  const char* const words[] = {"the",     "game", "of",    "upload",  "BBS",
                               "files",   "area", "ANSI",  "door",    "new",
                               "version", "with", "sound", "support", "\xB0\xB1"};
  std::string prose;
  while (prose.size() < 3000) {
    prose += words[pick(15)];
    prose += pick(9) == 0 ? "\r\n" : " ";
  }
  texts.push_back({"prose", prose});
  std::string repetitive;
  for (int line = 0; repetitive.size() < 7000; ++line)
    repetitive += "  == Line " + std::to_string(line % 40) + " of the banner ==\r\n";
  texts.push_back({"repetitive", repetitive});
  std::string runs;
  for (int run = 0; run < 10; ++run)
    runs.append(static_cast<std::size_t>(4 + pick(27)), "ABCDEFGHIJKLMNOPQRS\x90"[run % 20]);
  texts.push_back({"runs", runs});
  std::string skewed;
  const std::string letters = "eeeeeeeetttttaaaaooooiiinnnsshhrdlcu  \r\n";
  while (skewed.size() < 1500)
    skewed += letters[static_cast<std::size_t>(pick(static_cast<int>(letters.size())))];
  texts.push_back({"skewed", skewed});
  std::string large;
  while (large.size() < 20000) large += words[pick(15)] + std::string(pick(3) ? " " : "\r\n");
  texts.push_back({"large", large});
  return texts;
}

std::string RandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// A member's method and where its packed bytes begin, read from its header.
struct MemberAt {
  int method = -1;  // -1: not found
  std::size_t data = 0;
};

// The member `name` of an ARJ archive.
MemberAt ArjMemberOf(const std::string& archive, std::string_view name) {
  std::size_t at = 0;
  for (bool main = true; at + 4 <= archive.size(); main = false) {
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(archive[i]); };
    const std::size_t size = byte(at + 2) | (byte(at + 3) << 8);
    if (size == 0) break;
    const std::size_t basic = at + 4;
    const std::size_t packed = byte(basic + 12) | (byte(basic + 13) << 8) |
                               (byte(basic + 14) << 16) |
                               (static_cast<std::size_t>(byte(basic + 15)) << 24);
    const std::string member(archive.c_str() + basic + byte(basic));
    std::size_t next = basic + size + 4;
    while ((byte(next) | (byte(next + 1) << 8)) != 0)
      next += 2 + (byte(next) | (byte(next + 1) << 8)) + 4;
    next += 2;
    if (!main && member == name) return {byte(basic + 5), next};
    at = next + (main ? 0 : packed);
  }
  return {};
}

// The member `name` of an ARC archive.
MemberAt ArcMemberOf(const std::string& archive, std::string_view name) {
  std::size_t at = 0;
  while (at + 29 <= archive.size() && archive[at] == 0x1A && archive[at + 1] != 0) {
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(archive[i]); };
    const std::size_t packed = byte(at + 15) | (byte(at + 16) << 8) | (byte(at + 17) << 16) |
                               (static_cast<std::size_t>(byte(at + 18)) << 24);
    const std::size_t header = byte(at + 1) == 1 ? 25 : 29;
    if (std::string(archive.c_str() + at + 2) == name) return {byte(at + 1), at + header};
    at += header + packed;
  }
  return {};
}

struct Fixture {
  std::string label;
  int method = -1;
  std::size_t data = 0;  // where the description member's packed bytes begin
  std::string archive;
  std::string extracted;        // the description member as the tool extracts it
  bool extracted_sound = true;  // false: the tool's own extraction failed (its CRC check)
  std::string original;         // the text packed
};

// FILE_ID.DIZ holding the text, packed by `pack` (run in the folder as "<pack> X.EXT FILES"),
// with a program after it when `with_program`, and extracted again by `extract`.
Fixture MakeFixture(const std::string& pack, const std::string& extract, const std::string& ext,
                    const Text& text, bool with_program) {
  ToolFolder folder;
  folder.Write("FILE_ID.DIZ", text.bytes);
  folder.Write("GAME.EXE", RandomBytes(1500, 7));
  Fixture fixture;
  fixture.label = pack + " " + text.kind;
  fixture.original = text.bytes;
  EXPECT_TRUE(
      folder.Run(pack + " X." + ext + (with_program ? " GAME.EXE FILE_ID.DIZ" : " FILE_ID.DIZ")))
      << fixture.label;
  fixture.archive = folder.Read("X." + ext);
  fixture.extracted_sound = folder.Run(extract + " ../X." + ext + " FILE_ID.DIZ", "out");
  fixture.extracted = folder.Read("out/FILE_ID.DIZ");
  const MemberAt member = ext == "ARJ" ? ArjMemberOf(fixture.archive, "FILE_ID.DIZ")
                                       : ArcMemberOf(fixture.archive, "FILE_ID.DIZ");
  fixture.method = member.method;
  fixture.data = member.data;
  return fixture;
}

std::vector<Fixture> ArjFixtures(bool with_program) {
  std::vector<Fixture> fixtures;
  for (int method = 0; method <= 4; ++method) {
    for (const Text& text : Texts()) {
      fixtures.push_back(MakeFixture("arj a -y -m" + std::to_string(method), "arj e -y", "ARJ",
                                     text, with_program));
    }
  }
  return fixtures;
}

std::vector<Fixture> ArcFixtures(bool with_program) {
  std::vector<Fixture> fixtures;
  for (const char* command : {"arc a", "arc aq"}) {
    for (const Text& text : Texts())
      fixtures.push_back(MakeFixture(command, "arc xo", "ARC", text, with_program));
  }
  return fixtures;
}

void ExpectToolsText(const std::vector<Fixture>& fixtures, ArchiveReaderKind reader,
                     const std::set<int>& methods) {
  std::set<int> seen;
  for (const Fixture& fixture : fixtures) {
    const ArchiveMemberResult result = FromBytes(fixture.archive);
    seen.insert(fixture.method);
    // Where the tool fails its own CRC check on a member it made (arc's unsqueezing may lose the
    // last byte when the end's code is left out), the text packed is what a sound reading gives.
    const std::string& expected = fixture.extracted_sound ? fixture.extracted : fixture.original;
    ASSERT_FALSE(expected.empty()) << fixture.label;
    EXPECT_EQ(result.outcome, ArchiveMemberOutcome::kFound)
        << fixture.label << " m" << fixture.method;
    EXPECT_EQ(result.reason, ArchiveReason::kDescribed) << fixture.label;
    EXPECT_EQ(result.reader, reader) << fixture.label;
    EXPECT_EQ(result.text, expected.substr(0, 8 * 1024)) << fixture.label << " m" << fixture.method;
  }
  for (const int method : methods)
    EXPECT_TRUE(seen.count(method)) << "no fixture of method " << method;
}

TEST(FormatReadersTest, EveryArjMethodGivesWhatArjExtracts) {
  SKIP_WITHOUT("arj");
  ExpectToolsText(ArjFixtures(true), ArchiveReaderKind::kArj, {0, 1, 2, 3, 4});
}

TEST(FormatReadersTest, EveryArcMethodGivesWhatArcExtracts) {
  SKIP_WITHOUT("arc");
  // Stored, packed, squeezed, crunched and squashed, as arc chooses for each text.
  ExpectToolsText(ArcFixtures(true), ArchiveReaderKind::kArc, {2, 3, 4, 8, 9});
}

// Every prefix of an archive is cut short somewhere: none gives a text, though the description
// member may be whole in it (the archive's end is missing).
void ExpectNoPrefixDescribed(const std::vector<Fixture>& fixtures) {
  for (const Fixture& fixture : fixtures) {
    for (std::size_t size = 0; size < fixture.archive.size(); ++size) {
      const ArchiveMemberResult result = FromBytes(fixture.archive.substr(0, size));
      ASSERT_EQ(result.outcome, ArchiveMemberOutcome::kNone) << fixture.label << " cut at " << size;
      ASSERT_NE(result.reason, ArchiveReason::kDescribed) << fixture.label;
    }
  }
}

// A byte flipped in the headers of an archive of the description alone gives no text, but where
// the format has bytes that nothing checks (`unchecked`). A byte flipped in the member's packed
// bytes gives none, or the very text of the archive unflipped: a flip may change nothing that is
// read (the count of a last block that goes on past the text) or make the same text (a match
// from another place of the same bytes); a text that the CRC passes is the text packed.
void ExpectNoFlipDescribed(const std::vector<Fixture>& fixtures,
                           const std::set<std::size_t>& unchecked) {
  for (const Fixture& fixture : fixtures) {
    const std::string text = FromBytes(fixture.archive).text;
    ASSERT_GT(fixture.data, 0u) << fixture.label;
    for (std::size_t at = 0; at < fixture.archive.size(); ++at) {
      if (unchecked.count(at)) continue;
      std::string flipped = fixture.archive;
      flipped[at] = static_cast<char>(~flipped[at]);
      const ArchiveMemberResult result = FromBytes(flipped);
      const std::string label = fixture.label + " m" + std::to_string(fixture.method) +
                                " flipped at " + std::to_string(at);
      if (at < fixture.data) {
        ASSERT_EQ(result.outcome, ArchiveMemberOutcome::kNone) << label;
      } else if (result.outcome == ArchiveMemberOutcome::kFound) {
        ASSERT_EQ(result.text, text) << label;
      } else {
        ASSERT_EQ(result.reason, ArchiveReason::kDamaged) << label;
      }
    }
  }
}

TEST(FormatReadersTest, TruncatedOrDamagedArjGivesNothing) {
  SKIP_WITHOUT("arj");
  ExpectNoPrefixDescribed(ArjFixtures(true));
  // Every header and the member's bytes are under a CRC-32.
  ExpectNoFlipDescribed(ArjFixtures(false), {});
}

TEST(FormatReadersTest, TruncatedOrDamagedArcGivesNothing) {
  SKIP_WITHOUT("arc");
  ExpectNoPrefixDescribed(ArcFixtures(true));
  // Unchecked: the name field's byte behind "FILE_ID.DIZ" and its NUL, the date and the time.
  // A flip of the name itself gives an archive without the member.
  ExpectNoFlipDescribed(ArcFixtures(false),
                        {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 19, 20, 21, 22});
}

// The reason when there is no description, from every reader.
TEST(FormatReadersTest, TheReasonWhenThereIsNone) {
  struct Case {
    const char* label;
    std::string bytes;
    ArchiveReason reason;
    ArchiveReaderKind reader;
  };
  std::vector<Case> cases = {
      {"text", "Just some text, no archive\r\n", ArchiveReason::kNotArchive,
       ArchiveReaderKind::kNone},
      {"empty", "", ArchiveReason::kNotArchive, ArchiveReaderKind::kNone},
      {"ACE", std::string("\0\0\0\0\0\0\0**ACE**", 14) + std::string(40, '\0'),
       ArchiveReason::kUnknownFormat, ArchiveReaderKind::kNone},
      {"zip without", e2e::MakeArchive(e2e::ArchiveFormat::kZip, {{"README", "r"}}),
       ArchiveReason::kNoMember, ArchiveReaderKind::kLibarchive},
      {"zip encrypted",
       e2e::MakeArchive(e2e::ArchiveFormat::kZip, {{"FILE_ID.DIZ", "secret"}}, "pass"),
       ArchiveReason::kEncrypted, ArchiveReaderKind::kLibarchive},
      {"zip cut",
       e2e::MakeArchive(e2e::ArchiveFormat::kZip,
                        {{"README.TXT", RandomBytes(3000, 9)}, {"FILE_ID.DIZ", "cut off"}})
           .substr(0, 1500),
       ArchiveReason::kDamaged, ArchiveReaderKind::kLibarchive},
      {"ARC end alone", "\x1A", ArchiveReason::kNotArchive, ArchiveReaderKind::kNone},
      {"ARC cut",
       std::string("\x1A\x02"
                   "FILE_ID.DIZ\0\0\x05\0\0\0",
                   19),
       ArchiveReason::kNotArchive, ArchiveReaderKind::kNone},
      {"ARJ cut", std::string("\x60\xEA\x30\0", 4), ArchiveReason::kDamaged,
       ArchiveReaderKind::kArj},
      // LZW members with no codes at all: nothing to decode from, nothing read beyond.
      {"ARC squashed, no bytes",
       std::string("\x1A\x09"
                   "FILE_ID.DIZ\0\0"
                   "\0\0\0\0\0\0\0\0\0\0\x05\0\0\0\x1A\0",
                   31),
       ArchiveReason::kDamaged, ArchiveReaderKind::kArc},
      {"ARC crunched, its bits alone",
       std::string("\x1A\x08"
                   "FILE_ID.DIZ\0\0"
                   "\x01\0\0\0\0\0\0\0\0\0\x05\0\0\0\x0C\x1A\0",
                   32),
       ArchiveReason::kDamaged, ArchiveReaderKind::kArc},
  };
  const auto add_tool_case = [&](const char* label, const std::string& pack, const std::string& ext,
                                 const std::string& files, ArchiveReason reason,
                                 ArchiveReaderKind reader) {
    ToolFolder folder;
    folder.Write("FILE_ID.DIZ", "A description\r\n");
    folder.Write("README.TXT", "Read me\r\n");
    folder.Write("BIG.DAT", RandomBytes(60000, 3));
    EXPECT_TRUE(folder.Run(pack + " X." + ext + " " + files)) << label;
    cases.push_back({label, folder.Read("X." + ext), reason, reader});
  };
  if (HaveTool("arj")) {
    add_tool_case("ARJ without", "arj a -y", "ARJ", "README.TXT", ArchiveReason::kNoMember,
                  ArchiveReaderKind::kArj);
    add_tool_case("ARJ garbled", "arj a -y -gsecret", "ARJ", "README.TXT FILE_ID.DIZ",
                  ArchiveReason::kEncrypted, ArchiveReaderKind::kArj);
    add_tool_case("ARJ volume", "arj a -y -m0 -v20K", "ARJ", "FILE_ID.DIZ BIG.DAT",
                  ArchiveReason::kMultiVolume, ArchiveReaderKind::kArj);
  }
  if (HaveTool("arc")) {
    add_tool_case("ARC without", "arc a", "ARC", "README.TXT", ArchiveReason::kNoMember,
                  ArchiveReaderKind::kArc);
    // ARC marks no member as encrypted: its bytes are damaged for a reader without the password.
    add_tool_case("ARC encrypted", "arc agsecret", "ARC", "README.TXT FILE_ID.DIZ",
                  ArchiveReason::kDamaged, ArchiveReaderKind::kArc);
  }
  for (const Case& c : cases) {
    const ArchiveMemberResult result = FromBytes(c.bytes);
    EXPECT_EQ(result.outcome, ArchiveMemberOutcome::kNone) << c.label;
    EXPECT_EQ(ArchiveReasonText(result.reason), ArchiveReasonText(c.reason)) << c.label;
    EXPECT_EQ(ArchiveReaderText(result.reader), ArchiveReaderText(c.reader)) << c.label;
  }
}

// The readers run on a descriptor as well as on bytes, with the same outcome.
TEST(FormatReadersTest, ADescriptorReadsAsTheBytes) {
  SKIP_WITHOUT("arj");
  const Fixture fixture = MakeFixture("arj a -y -m1", "arj e -y", "ARJ", Texts()[5], true);
  ToolFolder folder;
  folder.Write("X.ARJ", fixture.archive);
  const int fd = open(folder.Path("X.ARJ").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ArchiveLimits limits;
  const FormatMemberResult result = ReadArjMember(ArchiveBytesOfDescriptor(fd), kNames, limits);
  close(fd);
  EXPECT_EQ(result.reason, ArchiveReason::kDescribed);
  EXPECT_EQ(result.text, fixture.extracted.substr(0, limits.member_bytes));
}

// Through the kit, from the disk: an ARJ archive larger than one read (its headers read through
// the host piece by piece), the reader and the reason of each file told after, and a read that
// fails told as the host's failure.
TEST(FormatReadersTest, ThroughTheKitFromTheDisk) {
  SKIP_WITHOUT("arj");
  ToolFolder folder;
  folder.Write("BIG.DAT", RandomBytes(200000, 5));
  folder.Write("FILE_ID.DIZ", "Big game\r\n");
  ASSERT_TRUE(folder.Run("arj a -y -m0 X.ARJ BIG.DAT FILE_ID.DIZ"));
  testing::TempDrive drive;
  drive.WriteFile("game.arj", folder.Read("X.ARJ"));
  drive.WriteFile("plain.txt", "no archive at all");
  struct Case {
    const char* name;
    int16_t status;
    const char* text;
    const char* reader;
    const char* reason;
  };
  const Case cases[] = {
      {"C:\\GAME.ARJ", 0, "Big game\r\n", "ARJ", "described"},
      {"C:\\PLAIN.TXT", -2, "", "", "not an archive"},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(KitReadArchiveMember(c.name, kNames, text), c.status) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(KitLastArchiveReader(), c.reader) << c.name;
    EXPECT_EQ(KitLastArchiveReason(), c.reason) << c.name;
  }
  testing::FaultHost host;
  // The first read (the archive's first 64 KiB) goes through; the next fails.
  int reads = 0;
  host.fail = [&reads](std::string_view call, int) {
    return call == "ReadAt" && ++reads > 1 ? EIO : 0;
  };
  const ArchiveMemberResult failed = ReadArchiveMember("C:\\GAME.ARJ", kNames);
  EXPECT_EQ(failed.outcome, ArchiveMemberOutcome::kHostError);
  EXPECT_EQ(failed.error, DosError::kGeneralFailure);
}

}  // namespace
}  // namespace varnock
