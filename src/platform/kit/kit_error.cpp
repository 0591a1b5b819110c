#include "platform/kit/kit_error.h"

namespace varnock {
namespace {
// The kit error number is the process's, as the kit's calls are: set by each, read by the next.
int16_t kit_error_number = 0;
}  // namespace

int16_t KitErrorNumber() { return kit_error_number; }

void SetKitErrorNumber(int16_t number) { kit_error_number = number; }

}  // namespace varnock
