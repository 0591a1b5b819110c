// The record array of the kit: fixed-length elements held in memory, known by a positive handle, with
// loading from and saving to a file of records, and a key search.
//
// Element numbers are 32-bit; an array of N elements has the elements 0 to N - 1. Operations that take
// options read them from ArrayControl, which the caller fills before each call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace varnock {

// The kit's parameter block for the record-array operations. Each field keeps its value from one call
// to the next; KitInitialize fills the defaults.
struct ArrayControl {
  uint16_t exact_case = 0;      // search: 0 compares letters A-Z without regard to case
  uint16_t element_length = 0;  // creation: bytes per element, 1 to 32768
  int16_t mode = 0;             // creation: <0 expanded, >0 conventional memory, 0 refused;
                                // search: key position from 1 (0 counts as 1); write: 1 = create anew
  uint16_t key_type = 2;        // search: 2 = a string of bytes
  int16_t target_array = 0;     // search, read, write: the array handle
  uint16_t key_length = 0;      // search: key bytes; 0 = to the end of the element
  int32_t first = 0;            // creation: element count; search, read, write: first element
  int32_t last = 0;             // search, read, write: last element (at most the last one);
                                // read and write return the number of records transferred here
  uint32_t file_offset = 0;     // read, write: byte position of the first record in the file
};

// Creates an array of control.first elements of control.element_length bytes, each set to a copy of
// the first element_length bytes of `element_buffer`. Returns the handle (positive); -1 when storage
// of the requested kind cannot be had (always for expanded memory, mode < 0, which this host lacks;
// for conventional memory when the room is refused, see SetArrayRoomLimit); -2 for an element length
// above 32768 (or 0) or mode 0; -3 when filling fails; -4 when no further array can be made.
int16_t KitArrayCreate(std::span<const uint8_t> element_buffer, const ArrayControl& control);

// Copies element `element` into the buffer. 0; -1 unknown handle; -2 element out of range (the buffer
// is unchanged).
int16_t KitArrayFetch(int16_t handle, const int32_t& element, std::span<uint8_t> element_buffer);

// Copies the buffer into element `element`. 0; -1 unknown handle; -2 element out of range (the array
// is unchanged). Reported as "KitArrayStore%".
int16_t KitArrayStore(int16_t handle, const int32_t& element, std::span<const uint8_t> element_buffer);

// Sets every element, element 0 included, to a copy of the buffer. 0; -1 unknown handle.
int16_t KitArrayErase(std::span<const uint8_t> element_buffer, int16_t handle);

// Loads whole records from the file at `path` (a DOS name) from byte control.file_offset into the
// elements control.first, first + 1, ... up to control.last (at most the array's last element), as
// many as the file holds; control.last is set to the number of records read. 0, or -1 with the kit
// error number: 258 file missing, 259 folder missing, other 256 + DOS codes or critical-error codes,
// -2 unknown array (the file is closed), 11 when the file delivers fewer bytes than asked.
int16_t KitArrayRead(std::string_view path, ArrayControl& control);

// Searches elements control.first (a negative value counts as 0) to control.last (at most the last
// element) for the first whose key bytes agree with the buffer's: the key starts at byte
// control.mode - 1 (0 counts as 1) and is control.key_length bytes long (0: to the end of the
// element). With exact_case 0, letters A-Z match their lower-case twins. Returns the element number;
// -2 no match; -1 unknown handle or a key outside the element; -4 first beyond last.
int32_t KitArraySearch(std::span<const uint8_t> element_buffer, const ArrayControl& control);

// Writes the elements control.first to control.last (at most the last element; none when last <
// first) into a new file at `path` from byte control.file_offset; control.last is set to the count.
// The file is written to a temporary file in the same folder, flushed and renamed over the target, so
// the old file (even a read-only one, which is replaced) stays whole until the new one is complete.
// 0, or -1 with the kit error number: 256 + DOS code (or a critical-error code) when creating or
// writing fails, 10 when the disk takes fewer bytes than given, -2 unknown array.
int16_t KitArrayWrite(std::string_view path, ArrayControl& control);

// Frees the array; its handle is invalid from then on. 0; -1 for a handle that names no array.
int16_t KitArrayRelease(int16_t handle);

// The room that conventional-memory arrays may take, in bytes, for all arrays together (default: no
// limit). A request beyond it is refused with -1, as when DOS had too little memory left.
void SetArrayRoomLimit(std::size_t bytes);

}  // namespace varnock
