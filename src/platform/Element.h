#pragma once

#include <cstddef>
#include <unordered_set>

#include "platform/AccessibilityTypes.h"

namespace penwhisk {

/// One user-interface element of another application, as the accessibility adapter knows it.
/// The core never looks inside: it reads attributes through `Accessibility` and compares
/// elements by identity (the same object of the other application, not equal attributes).
class Element {
 public:
  virtual ~Element() = default;

  /// True when both handles name the same element of the same application.
  virtual bool isSameElement(const Element& other) const = 0;
  /// Equal for elements that are the same element.
  virtual std::size_t identityHash() const = 0;
};

/// True when both are null or both name the same element.
inline bool sameElement(const ElementRef& a, const ElementRef& b) {
  if (!a || !b) {
    return !a && !b;
  }
  return a.get() == b.get() || a->isSameElement(*b);
}

/// Hash and equality by element identity, for visited sets of tree walks.
struct ElementIdentityHash {
  std::size_t operator()(const ElementRef& e) const { return e ? e->identityHash() : 0; }
};
struct ElementIdentityEqual {
  bool operator()(const ElementRef& a, const ElementRef& b) const { return sameElement(a, b); }
};
using ElementSet = std::unordered_set<ElementRef, ElementIdentityHash, ElementIdentityEqual>;

}  // namespace penwhisk
