// The messages between the run and its archive reader processes (archive_readers.h): one request
// per archive, the archive's descriptor passed along with it, and one answer per request, in the
// order of the requests. Each is one message of a SOCK_SEQPACKET socket pair.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/files/archive_member.h"

namespace varnock::platform {

// The descriptor of the reader's end of its socket pair.
constexpr int kArchiveReaderChannelFd = 3;
// The longest message either way: an answer holds at most a member's 8 KiB, digested.
constexpr std::size_t kArchiveReaderMessageBytes = 64 * 1024;

struct ArchiveReadRequest {
  int64_t size_bytes = 0;          // of the file passed along
  uint32_t digest = 0;             // the reader's digest of the text (0: none)
  std::vector<std::string> names;  // the members looked for, the best first
};

struct ArchiveReadAnswer {
  ArchiveMemberResult result;
  bool retiring = false;  // the reader ends after this answer (it has used its share of time)
};

std::vector<uint8_t> EncodeRequest(const ArchiveReadRequest& request);
std::optional<ArchiveReadRequest> DecodeRequest(std::span<const uint8_t> message);
std::vector<uint8_t> EncodeAnswer(const ArchiveReadAnswer& answer);
std::optional<ArchiveReadAnswer> DecodeAnswer(std::span<const uint8_t> message);

}  // namespace varnock::platform
