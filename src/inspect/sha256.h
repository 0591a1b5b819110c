// SHA-256 digests: the platform's, under the names the companion command uses.
#pragma once

#include "platform/files/sha256.h"

namespace varnock::inspect {

using platform::Sha256Hex;
using platform::Sha256Stream;

}  // namespace varnock::inspect
