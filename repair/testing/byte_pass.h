// The repair pass taken one byte at a time through ReadNextByte, as the
// engine first did it: every byte read, compared and copied on its own. It is
// slow but plain, and the tests hold the engine's pass to it.
#ifndef QUELVARA_REPAIR_TESTING_BYTE_PASS_H_
#define QUELVARA_REPAIR_TESTING_BYTE_PASS_H_

#include <cstdint>

#include "repair/plain/fast_pass.h"

namespace quelvara::testing {

// Takes the same arguments as RunFastPass and must have the same effects.
PassFailure RunBytePass(RepairState& state, SafeOutput& output,
                        const ProgressReport& report, std::int64_t* written);

}  // namespace quelvara::testing

#endif  // QUELVARA_REPAIR_TESTING_BYTE_PASS_H_
