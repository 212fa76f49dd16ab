#pragma once
// The key system's primitives in one include: canonical JSON, byte encodings and
// digests, device key pairs and document signatures, the binding of a release
// request and the subject's statement enrolling a new holder, the edwards25519 group, threshold sharing, sealing and
// the Merkle and audit checks. Plain functions and values; no state beyond constants made at first use.

#include "bigint.h"         // IWYU pragma: export
#include "binding.h"        // IWYU pragma: export
#include "bytes.h"          // IWYU pragma: export
#include "canonical_json.h" // IWYU pragma: export
#include "constants.h"      // IWYU pragma: export
#include "curve.h"          // IWYU pragma: export
#include "enrolment.h"      // IWYU pragma: export
#include "errors.h"         // IWYU pragma: export
#include "items.h"          // IWYU pragma: export
#include "keys.h"           // IWYU pragma: export
#include "merkle.h"         // IWYU pragma: export
#include "seal.h"           // IWYU pragma: export
#include "sharing.h"        // IWYU pragma: export
