/*
 * Joins records into raw bytes and writes them to the host's disk. Both list functions keep the
 * given order and add no header or separator, so an empty list gives an empty string. The dated
 * WriteHostFile builds on the plain one.
 */
#include "demo/system_builder.h"

#include <sys/time.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace varnock::demo {

FileEntry MakeEntry(std::string_view name, std::string_view description, int16_t counter,
                    uint16_t date, uint32_t size, uint8_t filler) {
  FileEntry entry;
  // Fill first: the setters below then overwrite their own fields.
  entry.bytes.fill(filler);
  SetFileName(entry, name);
  SetDescription(entry, description);
  SetFileDate(entry, date);
  SetFileSize(entry, size);
  WriteLe16(entry.span(), kCounterOffset, static_cast<uint16_t>(counter));
  return entry;
}

std::string AreaListBytes(const std::vector<AreaRecord>& areas) {
  std::string bytes;
  for (const AreaRecord& area : areas) bytes.append(area.bytes.begin(), area.bytes.end());
  return bytes;
}

std::string FileBaseBytes(const std::vector<FileEntry>& entries) {
  std::string bytes;
  for (const FileEntry& entry : entries) bytes.append(entry.bytes.begin(), entry.bytes.end());
  return bytes;
}

void WriteHostFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WriteHostFile(const std::filesystem::path& path, std::string_view bytes, int year, int month,
                   int day) {
  // Write before dating, since writing renews the modification time.
  WriteHostFile(path, bytes);
  std::tm noon{};
  // tm counts years from 1900 and months from 0: 1993, 2, 1 becomes 93, 1, 1.
  noon.tm_year = year - 1900;
  noon.tm_mon = month - 1;
  noon.tm_mday = day;
  noon.tm_hour = 12;
  // Lets mktime decide whether summer time applies, so noon stays noon.
  noon.tm_isdst = -1;
  const std::time_t when = std::mktime(&noon);
  const struct timeval times[2] = {{when, 0}, {when, 0}};
  if (utimes(path.c_str(), times) != 0) throw std::runtime_error("cannot date " + path.string());
}

std::string ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // An existing file that cannot be opened also gives "".
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace varnock::demo
