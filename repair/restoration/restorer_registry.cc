/*
 * Asks the restorers in list order, by content or by name, and returns the first match, so the
 * order decides between two that accept the same file.
 */
#include "repair/restoration/restorer_registry.h"

namespace quelvara {

const Restorer* RestorerRegistry::FindByContent(std::span<const std::uint8_t> head,
                                                std::int64_t size) const {
  // Only the head is cut; size still gives the whole length.
  if (head.size() > kRecognitionHead) head = head.first(kRecognitionHead);
  for (const Restorer* restorer : restorers_) {
    if (restorer->Recognises(head, size)) return restorer;
  }
  return nullptr;
}

const Restorer* RestorerRegistry::FindByName(std::string_view name) const {
  for (const Restorer* restorer : restorers_) {
    if (restorer->name() == name) return restorer;
  }
  return nullptr;
}

}  // namespace quelvara
