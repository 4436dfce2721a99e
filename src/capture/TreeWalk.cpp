/*
 * Walks another application's element tree depth-first with an explicit stack instead of
 * recursion, so tree depth never grows the call stack. A visited set, checked when an element is
 * popped, skips any element that was pushed twice before its first visit.
 */
#include "capture/TreeWalk.h"

#include <utility>
#include <vector>

#include "capture/AttributeReader.h"

namespace penwhisk {

ElementRef findInTree(const ElementRef& root,
                      const std::function<bool(const ElementRef&, int depth)>& visit) {
  if (!root) {
    return nullptr;
  }
  ElementSet visited;
  std::vector<std::pair<ElementRef, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [element, depth] = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(element).second) {
      continue;
    }
    if (visit(element, depth)) {
      return element;
    }
    if (depth >= kMaxTreeDepth) {
      continue;
    }
    const std::vector<ElementRef> children = readChildren(element);
    // Children are pushed in reverse so the first child pops first: for children A, B, C the stack
    // ends C, B, A.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (visited.count(*it) == 0) {
        stack.emplace_back(*it, depth + 1);
      }
    }
  }
  return nullptr;
}

}  // namespace penwhisk
