/*
 * Reads and builds the fields of an area record at fixed offsets, with the counted-string helpers
 * doing the conversion. The readers and MakeAreaRecord each spell out the offsets, so a change to
 * one must be made in the other.
 */
#include "driver/area_record.h"

#include <span>

#include "update/counted_string.h"

namespace varnock {
namespace {
// The width includes the count byte, so a field of 36 bytes holds at most 35 characters.
std::string Field(const AreaRecord& record, std::size_t offset, std::size_t width) {
  return ReadCountedField(std::span<const uint8_t>(record.bytes).subspan(offset, width));
}
}  // namespace

std::string AreaName(const AreaRecord& record) { return Field(record, 0, 36); }
std::string AreaPath(const AreaRecord& record) { return Field(record, 36, 43); }
std::string FileBaseName(const AreaRecord& record) { return Field(record, 79, 9); }
uint8_t KeepFilesBbs(const AreaRecord& record) { return record.bytes[88]; }

AreaRecord MakeAreaRecord(std::string_view name, std::string_view path, std::string_view base_name,
                          uint8_t keep_files_bbs) {
  AreaRecord record;
  std::span<uint8_t> bytes(record.bytes);
  StoreCountedField(bytes.subspan(0, 36), name);
  StoreCountedField(bytes.subspan(36, 43), path);
  StoreCountedField(bytes.subspan(79, 9), base_name);
  record.bytes[88] = keep_files_bbs;
  return record;
}

}  // namespace varnock
