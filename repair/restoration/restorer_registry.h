// The formats the engine restores, in the order they are asked. A new
// format is a folder beside repair/formats/mp3/ with its Restorer and one entry in
// restorer_list.cc; the tool and the window find it here, by the
// file's content or by the name the user gives.
#ifndef QUELVARA_REPAIR_RESTORATION_RESTORER_REGISTRY_H_
#define QUELVARA_REPAIR_RESTORATION_RESTORER_REGISTRY_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "repair/restoration/restorer.h"

namespace quelvara {

class RestorerRegistry {
 public:
  // The restorers, asked in this order; they must outlive the registry.
  explicit RestorerRegistry(std::vector<const Restorer*> restorers)
      : restorers_(std::move(restorers)) {}

  // The first restorer that recognises a file of `size` bytes beginning with
  // `head` (its first kRecognitionHead bytes, or all of a shorter file), or
  // null.
  const Restorer* FindByContent(std::span<const std::uint8_t> head, std::int64_t size) const;
  // The restorer called `name` ("mp3"), or null.
  const Restorer* FindByName(std::string_view name) const;

  const std::vector<const Restorer*>& restorers() const { return restorers_; }

 private:
  std::vector<const Restorer*> restorers_;
};

// Every format the program knows (restorer_list.cc, in the library
// quelvara_restorers, which sits above the format folders).
const RestorerRegistry& Restorers();

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_RESTORATION_RESTORER_REGISTRY_H_
