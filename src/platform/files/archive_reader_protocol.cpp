/*
 * Turns requests and answers into flat byte messages and back. Both encoders append fixed-width
 * little-endian fields through Put and PutText, and the decoders take them in the same order
 * through Fields, so a change of order or width has to be made on both sides. The encoders check
 * no bounds. The decoders give nothing for the whole message as soon as one field is short or out
 * of range, so a caller never sees part of one.
 */
#include "platform/files/archive_reader_protocol.h"

#include <cstring>

namespace varnock::platform {
namespace {

// The two differ, so that a request taken for an answer, or the reverse, is refused at its first
// four bytes.
constexpr uint32_t kRequestMagic = 0x56524432;  // "VRD2"
constexpr uint32_t kAnswerMagic = 0x56524132;   // "VRA2"
constexpr uint32_t kMostNames = 64;

// Only the low `bytes` bytes go out: 0x0102 in 2 bytes becomes 02 01, and higher bits are dropped.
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
    // `at_` never passes the size, so this subtraction cannot wrap, as adding to `at_` might.
    if (message_.size() - at_ < static_cast<std::size_t>(bytes)) return false;
    value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(message_[at_++]) << (8 * i);
    return true;
  }
  bool TakeText(std::string& text) {
    uint64_t size = 0;
    // The length is held against the bytes left before the text is assigned, so a false length of
    // 4 GiB allocates nothing.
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

// The 10 is what EncodeAnswers writes besides the text: 1 + 1 + 1 + 2 + 1 for the fields and 4 for
// the text's length. A text of 100 bytes takes 110.
std::size_t AnswerBytes(const ArchiveMemberResult& result) {
  return 10 + result.text.size();
}

std::vector<uint8_t> EncodeRequest(std::span<const ArchiveReadRequest* const> archives) {
  std::vector<uint8_t> out;
  Put(out, kRequestMagic, 4);
  Put(out, archives.size(), 4);
  for (const ArchiveReadRequest* request : archives) {
    Put(out, static_cast<uint64_t>(request->size_bytes), 8);
    Put(out, request->digest, 4);
    Put(out, request->names.size(), 4);
    for (const std::string& name : request->names) PutText(out, name);
  }
  return out;
}

std::optional<std::vector<ArchiveReadRequest>> DecodeRequest(std::span<const uint8_t> message) {
  Fields fields(message);
  uint64_t magic = 0, archives = 0;
  // The count is bounded before it sizes the vector below.
  if (!fields.Take(magic, 4) || magic != kRequestMagic || !fields.Take(archives, 4) ||
      archives == 0 || archives > kMostArchivesPerRequest) {
    return std::nullopt;
  }
  std::vector<ArchiveReadRequest> requests(archives);
  for (ArchiveReadRequest& request : requests) {
    uint64_t size = 0, digest = 0, count = 0;
    if (!fields.Take(size, 8) || !fields.Take(digest, 4) || !fields.Take(count, 4) ||
        count > kMostNames) {
      return std::nullopt;
    }
    request.size_bytes = static_cast<int64_t>(size);
    request.digest = static_cast<uint32_t>(digest);
    request.names.resize(count);
    for (std::string& name : request.names) {
      if (!fields.TakeText(name)) return std::nullopt;
    }
    // The size travels as unsigned 64 bits, so a negative one comes back negative and is refused
    // here.
    if (request.size_bytes < 0) return std::nullopt;
  }
  // Bytes left over mean that the two sides disagree on the layout.
  if (!fields.AtEnd()) return std::nullopt;
  return requests;
}

std::vector<uint8_t> EncodeAnswers(const ArchiveReadAnswers& answers) {
  std::vector<uint8_t> out;
  Put(out, kAnswerMagic, 4);
  Put(out, answers.retiring ? 1 : 0, 1);
  Put(out, answers.results.size(), 2);
  for (const ArchiveMemberResult& result : answers.results) {
    Put(out, static_cast<uint8_t>(result.outcome), 1);
    Put(out, static_cast<uint8_t>(result.reason), 1);
    Put(out, static_cast<uint8_t>(result.reader), 1);
    Put(out, static_cast<uint16_t>(result.error), 2);
    Put(out, result.out_of_memory ? 1 : 0, 1);
    PutText(out, result.text);
  }
  return out;
}

std::optional<ArchiveReadAnswers> DecodeAnswers(std::span<const uint8_t> message) {
  Fields fields(message);
  uint64_t magic = 0, retiring = 0, count = 0;
  ArchiveReadAnswers answers;
  // A message without answers is refused, so each one accepted brings the run's oldest request
  // nearer its end.
  if (!fields.Take(magic, 4) || magic != kAnswerMagic || !fields.Take(retiring, 1) ||
      retiring > 1 || !fields.Take(count, 2) || count == 0 || count > kMostArchivesPerRequest) {
    return std::nullopt;
  }
  answers.retiring = retiring != 0;
  answers.results.resize(count);
  for (ArchiveMemberResult& result : answers.results) {
    uint64_t outcome = 0, reason = 0, reader = 0, error = 0, out_of_memory = 0;
    // A value above the enumerator named refuses the message: a new enumerator with a larger value
    // needs its bound raised here.
    if (!fields.Take(outcome, 1) ||
        outcome > static_cast<uint64_t>(ArchiveMemberOutcome::kHostError) ||
        !fields.Take(reason, 1) || reason > static_cast<uint64_t>(ArchiveReason::kReaderFailed) ||
        !fields.Take(reader, 1) || reader > static_cast<uint64_t>(ArchiveReaderKind::kArc) ||
        !fields.Take(error, 2) || !fields.Take(out_of_memory, 1) || out_of_memory > 1 ||
        !fields.TakeText(result.text)) {
      return std::nullopt;
    }
    result.outcome = static_cast<ArchiveMemberOutcome>(outcome);
    result.reason = static_cast<ArchiveReason>(reason);
    result.reader = static_cast<ArchiveReaderKind>(reader);
    result.error = static_cast<DosError>(error);
    result.out_of_memory = out_of_memory != 0;
  }
  if (!fields.AtEnd()) return std::nullopt;
  return answers;
}

}  // namespace varnock::platform
