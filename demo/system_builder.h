// Lays out RoboFx systems on the host for the demo and the whole-program tests: the file-area list,
// file bases, area folders with their files, FILES.BBS lists. Everything is built byte by byte from
// the program's own record definitions.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "driver/area_record.h"
#include "update/file_entry.h"

namespace varnock::demo {

// An MS-DOS packed date.
constexpr uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// A file-base entry; the bytes the program does not interpret are zero unless `filler` is given.
FileEntry MakeEntry(std::string_view name, std::string_view description, int16_t counter = 0,
                    uint16_t date = 0, uint32_t size = 0, uint8_t filler = 0);

// The bytes of a file-area list and of a file base.
std::string AreaListBytes(const std::vector<AreaRecord>& areas);
std::string FileBaseBytes(const std::vector<FileEntry>& entries);

// Writes a file (making its folders), optionally with a modification time (local time, noon of the
// given day, for stable DOS dates).
void WriteHostFile(const std::filesystem::path& path, std::string_view bytes);
void WriteHostFile(const std::filesystem::path& path, std::string_view bytes, int year, int month,
                   int day);

// The bytes of a host file ("" when it does not exist).
std::string ReadHostFile(const std::filesystem::path& path);

}  // namespace varnock::demo
