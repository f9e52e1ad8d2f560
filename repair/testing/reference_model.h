// What a repair job must produce, worked out from the input directly rather
// than by running a pass: the repaired bytes, the size of every write and
// every progress report.
#ifndef QUELVARA_REPAIR_TESTING_REFERENCE_MODEL_H_
#define QUELVARA_REPAIR_TESTING_REFERENCE_MODEL_H_

#include <cstddef>
#include <vector>

#include "repair/testing/memory_file_api.h"

namespace quelvara::testing {

struct ExpectedJob {
  Bytes output;
  std::vector<std::size_t> writeSizes;
  std::vector<int> reports;
};

ExpectedJob ReferenceRepair(const Bytes& input);

}  // namespace quelvara::testing

#endif  // QUELVARA_REPAIR_TESTING_REFERENCE_MODEL_H_
