/*
 * Builds access and denial flags from an open mode byte or from separate values, with one shared
 * decoder for the denials, then tests two such sets against each other.
 */
#include "platform/dos/share_mode.h"

namespace varnock::platform {
namespace {

constexpr uint8_t kSharingDenyAll = 0x10;
constexpr uint8_t kSharingDenyWrite = 0x20;
constexpr uint8_t kSharingDenyRead = 0x30;
constexpr uint8_t kSharingDenyNone = 0x40;

ShareMode WithSharing(ShareMode mode, uint8_t sharing) {
  // The mask drops bit 7 and the access bits, so a whole open mode byte may be passed: 0xA2 gives
  // 0x20.
  switch (sharing & 0x70) {
    case kSharingDenyNone:
      break;
    case kSharingDenyWrite:
      mode.denies_write = true;
      break;
    case kSharingDenyRead:
      mode.denies_read = true;
      break;
    case kSharingDenyAll:
    default:  // compatibility mode and the undefined values
      mode.denies_read = true;
      mode.denies_write = true;
      break;
  }
  return mode;
}

}  // namespace

ShareMode ShareModeFromOpenMode(uint8_t open_mode) {
  ShareMode mode;
  switch (open_mode & 0x07) {
    case 0:
      mode.read_access = true;
      break;
    case 1:
      mode.write_access = true;
      break;
    // Values 3 to 7 land here too and claim both accesses, so either denial stops them.
    default:
      mode.read_access = true;
      mode.write_access = true;
      break;
  }
  return WithSharing(mode, open_mode);
}

ShareMode ShareModeOf(bool read_access, bool write_access, int16_t sharing) {
  ShareMode mode;
  mode.read_access = read_access;
  mode.write_access = write_access;
  return WithSharing(mode, static_cast<uint8_t>(sharing));
}

bool SharesConflict(const ShareMode& first, const ShareMode& second) {
  // Testing both directions makes argument order irrelevant: 0x20 conflicts with 0x42, whose write
  // it denies, but two 0x20 opens coexist.
  const bool first_denied =
      (second.denies_read && first.read_access) || (second.denies_write && first.write_access);
  const bool second_denied =
      (first.denies_read && second.read_access) || (first.denies_write && second.write_access);
  return first_denied || second_denied;
}

}  // namespace varnock::platform
