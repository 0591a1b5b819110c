// varnock-bench-generate: lays out a synthetic RoboFx system for the benchmark.
//
//   varnock-bench-generate --root DIR [--areas A] [--entries N] [--extra-files F] [--seed S]
//                          [--unlisted-zips [--arj]]
//
// DIR/c is drive C: (VARNOCK_DRIVE_C=DIR/c), the system directory is C:\BBS. Written:
//   c/bbs/ROBODATA/FILEBASE.DAT   A area records, area n at C:\FILES\Annnn\, base Annnn
//   c/bbs/ROBODATA/Annnn.FBS      about 90% of the area's N entries, upper-case names
//   c/bbs/EXTENDED/NAME.EXD       one for each stored entry whose description is longer than 41
//   c/files/annnn/                the entries' files, lower-case 8.3 names, sparse (no data
//   written) c/files/annnn/files.bbs       a line for every entry; about one in ten names a file
//   the .Fbs lacks
// A few entries of each area have no file. Area 1 gets F more files that no list names. Every
// number comes from a generator seeded with S, so one seed always gives the same system, byte for
// byte.
//
// With --unlisted-zips each area is instead N uploads that no list names: no .Fbs, an empty
// FILES.BBS, and N small ZIP archives (f0000001.zip, ...), each holding a README.TXT and a
// FILE_ID.DIZ of one to five lines (about one in five longer than 41 characters in all). With --arj
// as well, the same members (the same seed gives the same texts) are packed by the arj tool
// (`arj a -m1`, which must be installed) into f0000001.arj, ..., for the cost of --diz over ARJ
// uploads against the same files zipped.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "bench_records.h"

namespace varnock::bench {
namespace {

// splitmix64: small, fast and the same on every platform, unlike the library's distributions.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [0, bound).
  uint64_t Below(uint64_t bound) { return Next() % bound; }
  // A number in [low, high].
  int64_t Between(int64_t low, int64_t high) {
    return low + static_cast<int64_t>(Below(static_cast<uint64_t>(high - low + 1)));
  }
  bool OneIn(uint64_t n) { return Below(n) == 0; }
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

 private:
  uint64_t state_;
};

struct Options {
  std::string root;
  int areas = 10;
  int entries = 1024;
  int extra_files = 0;
  uint64_t seed = 1;
  bool unlisted_zips = false;
  bool arj = false;  // the uploads packed by arj instead
};

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  std::fprintf(stderr, "varnock-bench-generate: %s %s: %s\n", what.c_str(), path.c_str(),
               std::strerror(errno));
  std::exit(1);
}

void MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fail("cannot create folder", path);
}

void WriteWhole(const std::string& path, std::string_view data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) Fail("cannot create", path);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) Fail("cannot write", path);
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) Fail("cannot close", path);
}

std::string ReadWhole(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) Fail("cannot open", path);
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) Fail("cannot read", path);
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return data;
}

// A file of the given size that holds no data blocks, dated at noon of its day.
void MakeSparseFile(const std::string& path, uint32_t size, std::time_t mtime) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) Fail("cannot create", path);
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) Fail("cannot size", path);
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  if (futimens(fd, times) != 0) Fail("cannot date", path);
  if (close(fd) != 0) Fail("cannot close", path);
}

std::time_t NoonOf(int year, int month, int day) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

std::time_t RandomUploadTime(Random& random) {
  return NoonOf(static_cast<int>(random.Between(1989, 2003)),
                static_cast<int>(random.Between(1, 12)), static_cast<int>(random.Between(1, 28)));
}

// Archive sizes spread evenly over the orders of magnitude from 1 KB to 4 MB; now and then a big
// one.
uint32_t RandomSize(Random& random) {
  double low = std::log(1024.0);
  double high = std::log(random.OneIn(100) ? 60.0 * 1024 * 1024 : 4.0 * 1024 * 1024);
  return static_cast<uint32_t>(std::exp(low + (high - low) * random.Unit()));
}

std::string_view RandomExtension(Random& random) {
  static constexpr std::string_view kExtensions[] = {"ZIP", "ZIP", "ZIP", "ZIP", "ZIP",
                                                     "ARJ", "ARJ", "LZH", "EXE", "TXT",
                                                     "GIF", "ARC", "ZOO", "DOC"};
  return kExtensions[random.Below(std::size(kExtensions))];
}

int16_t RandomCounter(Random& random) {
  if (random.OneIn(100)) return static_cast<int16_t>(random.Between(10000, 32767));
  if (random.OneIn(30)) return static_cast<int16_t>(random.Between(1000, 9999));
  if (random.OneIn(4)) return 0;
  return static_cast<int16_t>(random.Between(1, 999));
}

// Descriptions as sysops and uploaders wrote them: a title and version, then a run of phrases.
std::string RandomDescription(Random& random, std::size_t target_length) {
  static constexpr std::string_view kTitles[] = {
      "PKZip",     "ARJ",      "QEdit",   "Telix",   "ProComm",       "4DOS",
      "LHA",       "Doom",     "Wolf3D",  "Scan",    "Fractint",      "CSHOW",
      "Blue Wave", "Tetris",   "Qmodem",  "Norton",  "DeskMate",      "Commander",
      "Lister",    "DiskCopy", "TheDraw", "ModPlay", "ScreamTracker", "VGA Demo"};
  static constexpr std::string_view kPhrases[] = {"shareware",
                                                  "file archiver",
                                                  "text editor",
                                                  "terminal program",
                                                  "with ZMODEM",
                                                  "for 386 or better",
                                                  "needs VGA",
                                                  "Sound Blaster support",
                                                  "registered",
                                                  "freeware",
                                                  "BBS door",
                                                  "offline mail reader",
                                                  "virus scanner",
                                                  "disk utility",
                                                  "GIF viewer",
                                                  "FOSSIL driver",
                                                  "QWK packets",
                                                  "fast and small",
                                                  "menus, mouse",
                                                  "(c) 1993",
                                                  "new release!",
                                                  "bug fixes",
                                                  "ANSI art",
                                                  "font pack",
                                                  "EMS/XMS aware",
                                                  "multi-node",
                                                  "source included",
                                                  "Turbo Pascal 7",
                                                  "C++ classes",
                                                  "docs in German",
                                                  "game, 3 levels",
                                                  "demo version",
                                                  "update to v2",
                                                  "install with SETUP",
                                                  "runs under DESQview",
                                                  "OS/2 compatible"};
  std::string text(kTitles[random.Below(std::size(kTitles))]);
  text += " v" + std::to_string(random.Between(1, 9)) + "." + std::to_string(random.Between(0, 99));
  text += " -";
  std::size_t previous = std::size(kPhrases);
  while (text.size() < target_length) {
    std::size_t phrase = random.Below(std::size(kPhrases));
    if (phrase == previous) continue;
    previous = phrase;
    text += ' ';
    text += kPhrases[phrase];
    if (random.OneIn(4)) text += random.OneIn(2) ? ',' : '.';
  }
  // End on a whole word when that keeps the text near its length; otherwise cut the word.
  std::size_t blank = text.rfind(' ', target_length);
  text.resize(blank != std::string::npos && blank + 12 >= target_length ? blank : target_length);
  while (!text.empty() && (text.back() == ' ' || text.back() == ',' || text.back() == '-'))
    text.pop_back();
  return text;
}

// Most descriptions fit the entry; some need an extended description file, a few more than one
// line.
std::size_t RandomDescriptionLength(Random& random) {
  uint64_t kind = random.Below(100);
  if (kind < 80) return static_cast<std::size_t>(random.Between(24, 41));
  if (kind < 94) return static_cast<std::size_t>(random.Between(42, 78));
  return static_cast<std::size_t>(random.Between(79, 220));
}

struct Entry {
  std::string name;  // upper case, 8.3
  std::string description;
  uint32_t size = 0;
  std::time_t mtime = 0;
  int16_t counter = 0;
  bool in_file_base = true;
  bool has_file = true;
};

// "0001" for area 1: the digits of the area's folder and file-base names.
std::string AreaNumber(int area) {
  char number[16];
  std::snprintf(number, sizeof number, "%04d", area);
  return number;
}

AreaRecordBytes MakeAreaRecord(int area, bool keep_files_bbs) {
  static constexpr std::string_view kTopics[] = {
      "MS-DOS Utilities", "Games", "Graphics",   "Communications", "Programming",
      "Windows 3.x",      "OS/2",  "Text Files", "Sound & Music",  "BBS Doors"};
  const std::string number = AreaNumber(area);
  AreaRecordBytes record{};
  std::string name =
      std::string(kTopics[static_cast<std::size_t>(area - 1) % std::size(kTopics)]) + " #" + number;
  StoreCounted(record, kAreaNameOffset, kAreaNameWidth, name);
  StoreCounted(record, kAreaPathOffset, kAreaPathWidth, "C:\\FILES\\A" + number + "\\");
  StoreCounted(record, kFileBaseNameOffset, kFileBaseNameWidth, "A" + number);
  record[kKeepFilesBbsOffset] = keep_files_bbs ? 1 : 0;
  return record;
}

EntryBytes MakeEntryBytes(const Entry& entry, Random& random) {
  EntryBytes bytes{};
  StoreCounted(bytes, kFileNameOffset, kFileNameWidth, entry.name);
  // Now and then the stored date and size are those of an older copy that has since been replaced.
  bool stale = random.OneIn(20);
  std::time_t date_time = stale ? entry.mtime - 86400 * random.Between(30, 900) : entry.mtime;
  WriteLe16(bytes, kFileDateOffset, DosDate(date_time));
  WriteLe32(bytes, kFileSizeOffset, stale ? RandomSize(random) : entry.size);
  StoreCounted(bytes, kDescriptionOffset, kDescriptionWidth, entry.description);
  WriteLe16(bytes, kCounterOffset, static_cast<uint16_t>(entry.counter));
  return bytes;
}

// The listing line for an entry. Lines of stored entries mostly come from an earlier rewrite (with
// the counter column and the stored, cut description); the rest are as an uploader typed them.
std::string MakeListingLine(const Entry& entry, Random& random) {
  std::string name = random.OneIn(20) ? LowerAscii(entry.name) : entry.name;
  if (entry.in_file_base && !random.OneIn(3)) {
    return ListingLine(name, entry.counter, entry.description.substr(0, kDescriptionWidth - 1));
  }
  std::string line = name;
  line.append(12 - name.size(), ' ');
  line += ' ';
  line += entry.description;
  return line;
}

struct Totals {
  long files = 0;
  long stored = 0;
  long listed_new = 0;
  long extended = 0;
};

void GenerateArea(const Options& options, int area, const std::string& robodata,
                  const std::string& extended, const std::string& files_root, Totals& totals) {
  Random random(options.seed * 0x100000001B3ull + static_cast<uint64_t>(area));
  const std::string number = AreaNumber(area);
  std::string folder = files_root + "/a" + number;
  MakeFolder(folder);

  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(options.entries));
  for (int i = 0; i < options.entries; ++i) {
    Entry entry;
    char name[32];
    std::snprintf(name, sizeof name, "F%07ld.", static_cast<long>(area - 1) * 1024 + i + 1);
    entry.name = std::string(name) + std::string(RandomExtension(random));
    entry.description = RandomDescription(random, RandomDescriptionLength(random));
    entry.size = RandomSize(random);
    entry.mtime = RandomUploadTime(random);
    entry.in_file_base = !random.OneIn(10);
    entry.counter = entry.in_file_base ? RandomCounter(random) : 0;
    entry.has_file = !random.OneIn(entry.in_file_base ? 200 : 50);
    entries.push_back(std::move(entry));
  }

  std::string file_base;
  std::string listing;
  for (const Entry& entry : entries) {
    if (entry.has_file) {
      MakeSparseFile(folder + "/" + LowerAscii(entry.name), entry.size, entry.mtime);
      ++totals.files;
    }
    if (entry.in_file_base) {
      EntryBytes bytes = MakeEntryBytes(entry, random);
      file_base.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      ++totals.stored;
      // A stored entry's long description was written out when it was imported.
      if (entry.description.size() > kShortDescriptionLength) {
        WriteWhole(extended + "/" + ExtendedName(entry.name), ExtendedText(entry.description));
        ++totals.extended;
      }
    } else {
      ++totals.listed_new;
    }
    listing += MakeListingLine(entry, random);
    listing += "\r\n";
    // Sysops continue a description on indented lines, which the program passes over.
    if (random.OneIn(40)) listing += "                              | see the enclosed README\r\n";
  }
  for (int i = 0; area == 1 && i < options.extra_files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "x%07d.zip", i + 1);
    MakeSparseFile(folder + "/" + name, RandomSize(random), RandomUploadTime(random));
    ++totals.files;
  }
  WriteWhole(folder + "/files.bbs", listing);
  WriteWhole(robodata + "/A" + number + ".FBS", file_base);
}

la_ssize_t AppendToString(struct archive*, void* data, const void* buffer, size_t length) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// A ZIP archive of the members (name, bytes), made in memory.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& members,
                    std::time_t mtime) {
  std::string zip;
  struct archive* archive = archive_write_new();
  archive_write_set_format_zip(archive);
  archive_write_set_bytes_in_last_block(archive, 1);
  if (archive_write_open(archive, &zip, nullptr, AppendToString, nullptr) != ARCHIVE_OK) {
    Fail("cannot make a ZIP archive", archive_error_string(archive));
  }
  for (const auto& [name, bytes] : members) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_mtime(entry, mtime, 0);
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
    if (archive_write_header(archive, entry) != ARCHIVE_OK ||
        archive_write_data(archive, bytes.data(), bytes.size()) !=
            static_cast<la_ssize_t>(bytes.size())) {
      Fail("cannot write a ZIP member", name);
    }
    archive_entry_free(entry);
  }
  archive_write_close(archive);
  archive_write_free(archive);
  return zip;
}

// An ARJ archive of the members (name, bytes), made by the arj tool in a folder of its own under
// `beside`, which is removed after.
std::string MakeArj(const std::vector<std::pair<std::string, std::string>>& members,
                    const std::string& beside) {
  const std::string work = beside + "/.arj-work";
  MakeFolder(work);
  std::string command = "cd '" + work + "' && arj a -y -m1 X.ARJ";
  for (const auto& [name, bytes] : members) {
    WriteWhole(work + "/" + name, bytes);
    command += " " + name;
  }
  command += " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    Fail("cannot make an ARJ archive (is arj installed?)", work);
  std::string archive = ReadWhole(work + "/X.ARJ");
  if (std::system(("rm -rf '" + work + "'").c_str()) != 0) Fail("cannot remove", work);
  return archive;
}

// An area of uploads that no list names, each a small ZIP with a FILE_ID.DIZ.
void GenerateUnlistedZipArea(const Options& options, int area, const std::string& files_root,
                             Totals& totals) {
  Random random(options.seed * 0x100000001B3ull + static_cast<uint64_t>(area));
  const std::string folder = files_root + "/a" + AreaNumber(area);
  MakeFolder(folder);
  for (int i = 0; i < options.entries; ++i) {
    std::string diz;
    const int lines = random.OneIn(5) ? static_cast<int>(random.Between(2, 5)) : 1;
    for (int line = 0; line < lines; ++line) {
      diz += RandomDescription(random, static_cast<std::size_t>(random.Between(20, 40))) + "\r\n";
    }
    const std::string readme =
        RandomDescription(random, static_cast<std::size_t>(random.Between(200, 2000)));
    const std::time_t mtime = RandomUploadTime(random);
    char name[32];
    std::snprintf(name, sizeof name, "/f%07ld.%s", static_cast<long>(area - 1) * 1024 + i + 1,
                  options.arj ? "arj" : "zip");
    const std::string path = folder + name;
    WriteWhole(path, options.arj ? MakeArj({{"README.TXT", readme}, {"FILE_ID.DIZ", diz}}, folder)
                                 : MakeZip({{"README.TXT", readme}, {"FILE_ID.DIZ", diz}}, mtime));
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) Fail("cannot date", path);
    ++totals.files;
  }
  WriteWhole(folder + "/files.bbs", "");
}

bool ParseNumber(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

void Usage() {
  std::fprintf(
      stderr,
      "usage: varnock-bench-generate --root DIR [--areas A] [--entries N (0-1024)]\n"
      "                              [--extra-files F] [--seed S] [--unlisted-zips [--arj]]\n");
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (flag == "--unlisted-zips") {
      options.unlisted_zips = true;
      continue;
    }
    if (flag == "--arj") {
      options.arj = true;
      continue;
    }
    if (i + 1 >= argc) Usage();
    const char* value = argv[++i];
    long number = 0;
    if (flag == "--root") {
      options.root = value;
    } else if (flag == "--areas" && ParseNumber(value, 1, 9999, number)) {
      options.areas = static_cast<int>(number);
    } else if (flag == "--entries" &&
               ParseNumber(value, 0, static_cast<long>(kMaxEntries), number)) {
      options.entries = static_cast<int>(number);
    } else if (flag == "--extra-files" && ParseNumber(value, 0, 9999999, number)) {
      options.extra_files = static_cast<int>(number);
    } else if (flag == "--seed" && ParseNumber(value, 0, 2147483647, number)) {
      options.seed = static_cast<uint64_t>(number);
    } else {
      Usage();
    }
  }
  if (options.root.empty() || (options.arj && !options.unlisted_zips)) Usage();
  return options;
}

int Run(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  MakeFolder(options.root);
  std::string drive = options.root + "/c";
  if (mkdir(drive.c_str(), 0755) != 0) Fail("cannot create (it must not exist yet)", drive);
  std::string bbs = drive + "/bbs";
  std::string robodata = bbs + "/ROBODATA";
  std::string extended = bbs + "/EXTENDED";
  std::string files_root = drive + "/files";
  for (const std::string& folder : {bbs, robodata, extended, files_root}) MakeFolder(folder);

  std::string area_list;
  Totals totals;
  for (int area = 1; area <= options.areas; ++area) {
    // A few areas keep a FILES.BBS that the sysop maintains by hand.
    AreaRecordBytes record = MakeAreaRecord(area, area % 20 == 7);
    area_list.append(reinterpret_cast<const char*>(record.data()), record.size());
    if (options.unlisted_zips) {
      GenerateUnlistedZipArea(options, area, files_root, totals);
    } else {
      GenerateArea(options, area, robodata, extended, files_root, totals);
    }
  }
  WriteWhole(robodata + "/FILEBASE.DAT", area_list);
  std::printf(
      "%s: %d areas, %ld files, %ld stored entries, %ld new listed entries, %ld .EXD files\n",
      options.root.c_str(), options.areas, totals.files, totals.stored, totals.listed_new,
      totals.extended);
  return 0;
}

}  // namespace
}  // namespace varnock::bench

int main(int argc, char** argv) {
  return varnock::bench::Run(argc, argv);
}
