#include "platform/files/archive_reader_protocol.h"

#include <cstring>

namespace varnock::platform {
namespace {

constexpr uint32_t kRequestMagic = 0x56524431;  // "VRD1"
constexpr uint32_t kAnswerMagic = 0x56524131;   // "VRA1"
constexpr uint32_t kMostNames = 64;

void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutText(std::vector<uint8_t>& out, std::string_view text) {
  Put(out, text.size(), 4);
  out.insert(out.end(), text.begin(), text.end());
}

// Reads little-endian fields from a message, failing once past its end.
class Fields {
 public:
  explicit Fields(std::span<const uint8_t> message) : message_(message) {}
  bool Take(uint64_t& value, int bytes) {
    if (message_.size() - at_ < static_cast<std::size_t>(bytes)) return false;
    value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(message_[at_++]) << (8 * i);
    return true;
  }
  bool TakeText(std::string& text) {
    uint64_t size = 0;
    if (!Take(size, 4) || message_.size() - at_ < size) return false;
    text.assign(reinterpret_cast<const char*>(message_.data() + at_), size);
    at_ += size;
    return true;
  }
  bool AtEnd() const { return at_ == message_.size(); }

 private:
  std::span<const uint8_t> message_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<uint8_t> EncodeRequest(const ArchiveReadRequest& request) {
  std::vector<uint8_t> out;
  Put(out, kRequestMagic, 4);
  Put(out, static_cast<uint64_t>(request.size_bytes), 8);
  Put(out, request.digest, 4);
  Put(out, request.names.size(), 4);
  for (const std::string& name : request.names) PutText(out, name);
  return out;
}

std::optional<ArchiveReadRequest> DecodeRequest(std::span<const uint8_t> message) {
  Fields fields(message);
  uint64_t magic = 0, size = 0, digest = 0, count = 0;
  if (!fields.Take(magic, 4) || magic != kRequestMagic || !fields.Take(size, 8) ||
      !fields.Take(digest, 4) || !fields.Take(count, 4) || count > kMostNames) {
    return std::nullopt;
  }
  ArchiveReadRequest request;
  request.size_bytes = static_cast<int64_t>(size);
  request.digest = static_cast<uint32_t>(digest);
  request.names.resize(count);
  for (std::string& name : request.names) {
    if (!fields.TakeText(name)) return std::nullopt;
  }
  if (!fields.AtEnd() || request.size_bytes < 0) return std::nullopt;
  return request;
}

std::vector<uint8_t> EncodeAnswer(const ArchiveReadAnswer& answer) {
  std::vector<uint8_t> out;
  Put(out, kAnswerMagic, 4);
  Put(out, static_cast<uint8_t>(answer.result.outcome), 1);
  Put(out, static_cast<uint8_t>(answer.result.reason), 1);
  Put(out, static_cast<uint8_t>(answer.result.reader), 1);
  Put(out, static_cast<uint16_t>(answer.result.error), 2);
  Put(out, (answer.retiring ? 1 : 0) | (answer.result.out_of_memory ? 2 : 0), 1);
  PutText(out, answer.result.text);
  return out;
}

std::optional<ArchiveReadAnswer> DecodeAnswer(std::span<const uint8_t> message) {
  Fields fields(message);
  uint64_t magic = 0, outcome = 0, reason = 0, reader = 0, error = 0;
  uint64_t retiring = 0;  // and, in its second bit, out of memory
  ArchiveReadAnswer answer;
  if (!fields.Take(magic, 4) || magic != kAnswerMagic || !fields.Take(outcome, 1) ||
      outcome > static_cast<uint64_t>(ArchiveMemberOutcome::kHostError) ||
      !fields.Take(reason, 1) || reason > static_cast<uint64_t>(ArchiveReason::kReaderFailed) ||
      !fields.Take(reader, 1) || reader > static_cast<uint64_t>(ArchiveReaderKind::kArc) ||
      !fields.Take(error, 2) || !fields.Take(retiring, 1) ||
      !fields.TakeText(answer.result.text) || !fields.AtEnd()) {
    return std::nullopt;
  }
  answer.result.outcome = static_cast<ArchiveMemberOutcome>(outcome);
  answer.result.reason = static_cast<ArchiveReason>(reason);
  answer.result.reader = static_cast<ArchiveReaderKind>(reader);
  answer.result.error = static_cast<DosError>(error);
  answer.retiring = (retiring & 1) != 0;
  answer.result.out_of_memory = (retiring & 2) != 0;
  return answer;
}

}  // namespace varnock::platform
