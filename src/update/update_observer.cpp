/*
 * Holds the program's one observer in a plain pointer, neither owned nor locked, so setting it
 * while another thread updates areas needs synchronization by the caller.
 */
#include "update/update_observer.h"

namespace varnock {
namespace {
UpdateObserver* observer = nullptr;
}  // namespace

void SetUpdateObserver(UpdateObserver* new_observer) {
  observer = new_observer;
}

UpdateObserver* CurrentUpdateObserver() {
  return observer;
}

void NotePassedOver(int64_t line_number, std::string_view line, PassedOver reason) {
  if (observer != nullptr) observer->LinePassedOver(line_number, line, reason);
}

void NoteListSettled(ListOutcome outcome) {
  if (observer != nullptr) observer->ListSettled(outcome);
}

}  // namespace varnock
