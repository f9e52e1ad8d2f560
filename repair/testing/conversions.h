// The damaging conversions the repair undoes, and the plain repair itself,
// as plain functions for tests that build their own damaged inputs.
#ifndef QUELVARA_REPAIR_TESTING_CONVERSIONS_H_
#define QUELVARA_REPAIR_TESTING_CONVERSIONS_H_

#include "repair/testing/memory_file_api.h"

namespace quelvara::testing {

// A CR before every LF that has none (unix2dos, text-mode transfers): an
// existing CR LF is left alone.
Bytes ConvertLeavingCrLf(const Bytes& in);

// A CR before every LF, also one that already had a CR (CR LF becomes
// CR CR LF).
Bytes ConvertDoublingCrs(const Bytes& in);

// As Debian's unix2dos 7.4 converts: a CR before every LF that follows an
// even run of CRs, none included. CR LF is left alone, but CR CR LF becomes
// CR CR CR LF (and CR CR CR LF stays).
Bytes ConvertLikeUnixToDos(const Bytes& in);

// The input without the CR of each CR LF pair.
Bytes PlainRepairOf(const Bytes& in);

}  // namespace quelvara::testing

#endif  // QUELVARA_REPAIR_TESTING_CONVERSIONS_H_
