/*
 * Scripted accessibility tree for tests. Elements are built with makeElement and then given
 * attributes, failures, parameterized handlers, owning pids and application roles; the
 * Accessibility overrides read these back. Every read first passes beginRead, which applies the
 * delay, counts and logs the attribute and decides the scripted time-out before any lookup. Writes
 * are logged in m_sets and then stored as ordinary attributes. One mutex guards all maps and logs,
 * and handlers are copied out and called with it released, so they may call back into the fake.
 */
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Accessibility.h"

namespace penwhisk {

/// An element of the fake tree; identity is the object itself.
class FakeElement final : public Element {
 public:
  explicit FakeElement(std::string name) : m_name(std::move(name)) {}
  const std::string& name() const { return m_name; }
  // Identity is the address, so two elements with the same name are still different. identityHash
  // hashes that same address, so it agrees with isSameElement.
  bool isSameElement(const Element& other) const override { return this == &other; }
  std::size_t identityHash() const override { return std::hash<const void*>()(this); }

 private:
  std::string m_name;
};

/// An in-memory accessibility tree: elements with attribute maps, scripted failures, slow or
/// timing-out reads, and recorded writes. Trees may be cyclic (a child listing its ancestor).
class FakeAccessibility final : public Accessibility {
 public:
  using ParameterizedHandler = std::function<AXResult<AXAttributeValue>(const AXAttributeValue&)>;

  // One call of setAttributeValue, kept in call order; the element is kept as given, even a null
  // one.
  struct SetRecord {
    ElementRef element;
    std::string attribute;
    AXAttributeValue value;
  };

  // --- Building the tree --------------------------------------------------------------------

  std::shared_ptr<const FakeElement> makeElement(const std::string& name = "element") {
    auto e = std::make_shared<const FakeElement>(name);
    std::lock_guard lock(m_mutex);
    // Holding every element made here keeps it alive as long as the fake. The raw-pointer keys of
    // the maps below therefore stay valid and are never reused by a later element.
    m_elements.push_back(e);
    return e;
  }
  /// An element with its role (and, when given, value) set.
  std::shared_ptr<const FakeElement> makeElement(const std::string& name, const std::string& role,
                                                 std::optional<std::string> value = {}) {
    auto e = makeElement(name);
    set(e, "AXRole", role);
    if (value) {
      set(e, "AXValue", *value);
    }
    return e;
  }
  void set(const ElementRef& e, const std::string& attribute, AXAttributeValue value) {
    std::lock_guard lock(m_mutex);
    // insert_or_assign replaces whatever was scripted before, a failure included, so the last set
    // or fail of an attribute wins.
    m_attributes[e.get()].insert_or_assign(attribute,
                                           AXResult<AXAttributeValue>::success(std::move(value)));
  }
  void fail(const ElementRef& e, const std::string& attribute, AXError error) {
    std::lock_guard lock(m_mutex);
    // Every later read of this attribute returns this failure until a set replaces it.
    m_attributes[e.get()].insert_or_assign(attribute, AXResult<AXAttributeValue>::failure(error));
  }
  /// Sets "AXChildren" of `parent` and "AXParent" of each child.
  void setChildren(const ElementRef& parent, const std::vector<ElementRef>& children) {
    set(parent, "AXChildren", children);
    // A child listed under several parents keeps the last parent's AXParent. Listing an ancestor
    // as a child builds the cyclic trees this class allows.
    for (const auto& child : children) {
      set(child, "AXParent", parent);
    }
  }
  void setParameterized(const ElementRef& e, const std::string& attribute,
                        ParameterizedHandler handler) {
    std::lock_guard lock(m_mutex);
    // Replaces any earlier handler for the same element and attribute.
    m_parameterized[e.get()][attribute] = std::move(handler);
  }
  void setApplication(std::int64_t pid, const ElementRef& application) {
    std::lock_guard lock(m_mutex);
    // A later call for the same pid replaces the element.
    m_applications[pid] = application;
  }
  void setProcessIdentifier(const ElementRef& e, std::int64_t pid) {
    std::lock_guard lock(m_mutex);
    m_pids[e.get()] = pid;
  }

  // --- Scripted behaviour -------------------------------------------------------------------

  bool trusted = true;
  // Counts only isProcessTrustedWithPrompt calls; isProcessTrusted leaves it unchanged.
  int promptCount = 0;
  /// Every read takes this long (a slow application).
  std::chrono::milliseconds readDelay{0};
  /// After this many reads, every read fails with cannotComplete (an application that hangs).
  std::optional<int> timeOutAfterReads;

  // --- Inspection ---------------------------------------------------------------------------

  int readCount() const {
    std::lock_guard lock(m_mutex);
    // Plain and parameterized reads count alike, and timed-out reads count too.
    return m_readCount;
  }
  /// Number of reads of `attribute` of any element.
  int readsOf(const std::string& attribute) const {
    std::lock_guard lock(m_mutex);
    int n = 0;
    // The log holds the attribute name of each read, failed ones included, so this counts attempts
    // rather than successes.
    for (const auto& a : m_readLog) {
      n += a == attribute ? 1 : 0;
    }
    return n;
  }
  std::vector<SetRecord> sets() const {
    std::lock_guard lock(m_mutex);
    return m_sets;
  }
  std::size_t observerCount() const {
    std::lock_guard lock(m_mutex);
    return m_observers.size();
  }
  /// Delivers a text-inserted event of `element` to its observers (as the adapter does, on the
  /// main thread).
  void emitTextInserted(const ElementRef& element, const TextInsertion& insertion) {
    // Handlers are copied under the lock and called after it is released. std::mutex is not
    // recursive, so a handler that removes its observer or reads attributes would otherwise
    // deadlock.
    std::vector<TextInsertedHandler> handlers;
    {
      std::lock_guard lock(m_mutex);
      // The map is ordered by ascending id, so matching observers run in registration order.
      for (const auto& [id, observer] : m_observers) {
        if (sameElement(observer.first, element)) {
          handlers.push_back(observer.second);
        }
      }
    }
    for (const auto& h : handlers) {
      h(insertion);
    }
  }

  // --- Accessibility ------------------------------------------------------------------------

  bool isProcessTrusted() override { return trusted; }
  bool isProcessTrustedWithPrompt() override {
    ++promptCount;
    return trusted;
  }
  ElementRef findApplicationElement(ProcessId pid) override {
    std::lock_guard lock(m_mutex);
    const auto it = m_applications.find(pid);
    // A pid with nothing registered gives a null element, not an error.
    return it == m_applications.end() ? nullptr : it->second;
  }
  std::optional<ProcessId> processIdentifier(const ElementRef& element) override {
    std::lock_guard lock(m_mutex);
    const auto it = m_pids.find(element.get());
    return it == m_pids.end() ? std::nullopt : std::optional(it->second);
  }
  AXResult<AXAttributeValue> copyAttributeValue(const ElementRef& element,
                                                const std::string& attribute) override {
    // beginRead runs before the lookup, so a timed-out read fails with cannotComplete even for an
    // unknown or null element.
    if (!beginRead(attribute)) {
      return AXResult<AXAttributeValue>::failure(AXError::cannotComplete);
    }
    std::lock_guard lock(m_mutex);
    const auto e = m_attributes.find(element.get());
    // A null element always gives invalidUIElement, even when attributes were set on a null ref. A
    // known element with no scripted attributes gives attributeUnsupported.
    if (!element || e == m_attributes.end()) {
      return AXResult<AXAttributeValue>::failure(element ? AXError::attributeUnsupported
                                                         : AXError::invalidUIElement);
    }
    const auto a = e->second.find(attribute);
    if (a == e->second.end()) {
      return AXResult<AXAttributeValue>::failure(AXError::attributeUnsupported);
    }
    // The stored result is returned as is, so a value scripted with fail comes back as that error.
    return a->second;
  }
  AXResult<AXAttributeValue> copyParameterizedAttributeValue(
      const ElementRef& element, const std::string& attribute,
      const AXAttributeValue& parameter) override {
    if (!beginRead(attribute)) {
      return AXResult<AXAttributeValue>::failure(AXError::cannotComplete);
    }
    // The handler is copied out under the lock and called unlocked, so it may itself read or set
    // attributes of the fake.
    ParameterizedHandler handler;
    {
      std::lock_guard lock(m_mutex);
      const auto e = m_parameterized.find(element.get());
      if (e != m_parameterized.end()) {
        const auto a = e->second.find(attribute);
        if (a != e->second.end()) {
          handler = a->second;
        }
      }
    }
    // A null or unknown element and an attribute without a handler all end here.
    if (!handler) {
      return AXResult<AXAttributeValue>::failure(AXError::parameterizedAttributeUnsupported);
    }
    return handler(parameter);
  }
  AXError setAttributeValue(const ElementRef& element, const std::string& attribute,
                            const AXAttributeValue& value) override {
    {
      // The record is made in its own lock scope and released before set, because set locks the
      // same non-recursive mutex.
      std::lock_guard lock(m_mutex);
      m_sets.push_back({element, attribute, value});
    }
    set(element, attribute, value);
    // Writes always succeed, and they overwrite a scripted failure for that attribute, so later
    // reads see the new value.
    return AXError::success;
  }
  ObserverId observeTextInserted(const ElementRef& element, TextInsertedHandler handler) override {
    std::lock_guard lock(m_mutex);
    // The pre-increment makes ids start at 1, and ids are never reused after removal.
    const ObserverId id = ++m_nextObserver;
    m_observers[id] = {element, std::move(handler)};
    return id;
  }
  void removeTextInsertedObserver(ObserverId id) override {
    std::lock_guard lock(m_mutex);
    // An unknown or already removed id is ignored.
    m_observers.erase(id);
  }

 private:
  bool beginRead(const std::string& attribute) {
    // The delay is slept before taking the lock, so slow reads on several threads wait side by
    // side and other calls on the fake are not held up.
    if (readDelay.count() > 0) {
      std::this_thread::sleep_for(readDelay);
    }
    std::lock_guard lock(m_mutex);
    ++m_readCount;
    m_readLog.push_back(attribute);
    // With timeOutAfterReads = 2, reads 1 and 2 pass and the third read onward fails; 0 fails
    // every read. The count only rises, so once reads fail they keep failing.
    return !timeOutAfterReads || m_readCount <= *timeOutAfterReads;
  }

  mutable std::mutex m_mutex;
  std::vector<ElementRef> m_elements;
  // Results are keyed by the element's address and looked up with ElementRef::get(). Each entry is
  // either a value or a scripted error.
  std::map<const Element*, std::map<std::string, AXResult<AXAttributeValue>>> m_attributes;
  std::map<const Element*, std::map<std::string, ParameterizedHandler>> m_parameterized;
  std::map<ProcessId, ElementRef> m_applications;
  std::map<const Element*, ProcessId> m_pids;
  // Each observer holds its element ref, keeping that element alive until the observer is removed.
  std::map<ObserverId, std::pair<ElementRef, TextInsertedHandler>> m_observers;
  std::vector<SetRecord> m_sets;
  std::vector<std::string> m_readLog;
  int m_readCount = 0;
  ObserverId m_nextObserver = 0;
};

}  // namespace penwhisk
