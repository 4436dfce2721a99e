#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Element.h"

typedef struct _AtspiAccessible AtspiAccessible;

namespace penwhisk {

class AtspiWorker;

/// An element of another application as libatspi knows it: a reference to its accessible
/// object plus its address on the accessibility bus (connection name and object path), which
/// is its identity. Made and used only on the AT-SPI worker; the last copy to go hands the
/// reference back to the worker to release there.
class AtspiElement final : public Element {
 public:
  /// Takes over one reference of `accessible` (on the worker). `processId` is the process of
  /// its application, when already known.
  AtspiElement(AtspiAccessible* accessible, std::weak_ptr<AtspiWorker> worker,
               std::optional<std::int64_t> processId = std::nullopt);
  ~AtspiElement() override;
  AtspiElement(const AtspiElement&) = delete;
  AtspiElement& operator=(const AtspiElement&) = delete;

  AtspiAccessible* accessible() const { return m_accessible; }
  const std::string& busName() const { return m_busName; }
  const std::string& path() const { return m_path; }
  /// The process of the element's application, known without asking anyone: whether that
  /// application has the focus must not wait on the AT-SPI worker or on the application.
  const std::optional<std::int64_t>& processId() const { return m_processId; }

  bool isSameElement(const Element& other) const override;
  std::size_t identityHash() const override;

 private:
  AtspiAccessible* m_accessible;
  std::string m_busName;
  std::string m_path;
  std::optional<std::int64_t> m_processId;
  std::weak_ptr<AtspiWorker> m_worker;
};

}  // namespace penwhisk
