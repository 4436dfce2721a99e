// Actions stored as JSON under "storedActions" and "composeAction": whatever decodes encodes
// again and decodes to the same action, every field included.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "settings/Action.h"

namespace {

// Compares icon, generatesText and enabled besides operator==, so a round trip that loses one of
// them fails even if == ignores it.
bool sameAction(const penwhisk::Action& a, const penwhisk::Action& b) {
  return a == b && a.icon == b.icon && a.generatesText == b.generatesText && a.enabled == b.enabled;
}

}  // namespace

// The same bytes are tried both as one action and as a list. Whatever decodes must encode, and
// decoding that encoding must give back the same value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (const auto action = penwhisk::decodeAction(text)) {
    const auto encoded = penwhisk::encodeAction(*action);
    FUZZ_CHECK(encoded.has_value());
    const auto again = penwhisk::decodeAction(*encoded);
    FUZZ_CHECK(again.has_value() && sameAction(*again, *action));
  }

  if (const auto actions = penwhisk::decodeActions(text)) {
    const auto encoded = penwhisk::encodeActions(*actions);
    FUZZ_CHECK(encoded.has_value());
    const auto again = penwhisk::decodeActions(*encoded);
    // Sizes are checked first, so the loop can index both lists with one i.
    FUZZ_CHECK(again.has_value() && again->size() == actions->size());
    for (std::size_t i = 0; i < actions->size(); ++i)
      FUZZ_CHECK(sameAction((*again)[i], (*actions)[i]));
  }
  return 0;
}
