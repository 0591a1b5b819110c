// AreaRecord: one 304-byte record of the file-area list FILEBASE.DAT; area n is record n from 1.
//
//   offset size field
//   0      36   AreaName      counted string, up to 35 characters
//   36     43   AreaPath      counted string, up to 42 characters; ends in a backslash
//   79     9    FileBaseName  counted string, up to 8 characters
//   88     1    KeepFilesBbs  0: FILES.BBS is rewritten or deleted; other: left alone
//   89     215  -             not read by this program
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnock {

inline constexpr std::size_t kAreaRecordLength = 304;

struct AreaRecord {
  std::array<uint8_t, kAreaRecordLength> bytes{};
};
static_assert(sizeof(AreaRecord) == kAreaRecordLength);

std::string AreaName(const AreaRecord& record);
std::string AreaPath(const AreaRecord& record);
std::string FileBaseName(const AreaRecord& record);
uint8_t KeepFilesBbs(const AreaRecord& record);

// A record with the given fields (counted strings blank-filled) and zero bytes elsewhere.
AreaRecord MakeAreaRecord(std::string_view name, std::string_view path, std::string_view base_name,
                          uint8_t keep_files_bbs);

}  // namespace varnock
