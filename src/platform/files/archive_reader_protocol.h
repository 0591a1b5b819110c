// The messages between the run and its archive reader processes (archive_readers.h): a request
// names one archive or several, their descriptors passed along with it in the same order; the
// reader answers each request, in the order of the requests, with one message or, where the
// texts would not fit in one, a few, each holding the answers to the next archives of the
// request. Each is one message of a SOCK_SEQPACKET socket pair.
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
// The longest message either way: an answer holds at most a member's 8 KiB, digested, so that
// several fit in one.
constexpr std::size_t kArchiveReaderMessageBytes = 64 * 1024;
// The most archives of one request (each a descriptor passed: SCM_RIGHTS takes up to 253).
constexpr std::size_t kMostArchivesPerRequest = 64;

struct ArchiveReadRequest {
  int64_t size_bytes = 0;          // of the file passed along
  uint32_t digest = 0;             // the reader's digest of the text (0: none)
  std::vector<std::string> names;  // the members looked for, the best first
};

struct ArchiveReadAnswers {
  std::vector<ArchiveMemberResult> results;  // of the next archives of the request, in order
  bool retiring = false;  // the reader ends after this message (it has used its share of time)
};

// The bytes of a message of answers: its header, and each answer in it.
constexpr std::size_t kAnswersHeaderBytes = 7;
std::size_t AnswerBytes(const ArchiveMemberResult& result);

std::vector<uint8_t> EncodeRequest(std::span<const ArchiveReadRequest* const> archives);
std::optional<std::vector<ArchiveReadRequest>> DecodeRequest(std::span<const uint8_t> message);
std::vector<uint8_t> EncodeAnswers(const ArchiveReadAnswers& answers);
std::optional<ArchiveReadAnswers> DecodeAnswers(std::span<const uint8_t> message);

}  // namespace varnock::platform
