#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakePlatform.h"
#include "capture/SystemHelper.h"

namespace penwhisk::test {

using ElementPtr = std::shared_ptr<const FakeElement>;

/// The capture code on the fake platform (see FakePlatform) for the test's duration.
class CaptureTest : public ::testing::Test, protected FakePlatform {
 protected:
  void TearDown() override { helper.reset(); }

  /// A running, frontmost application with this identifier whose focused element is
  /// `focused` (a fresh text area when null).
  ElementPtr focusApp(const std::string& bundleIdentifier, ElementPtr focused = nullptr,
                      std::int64_t pid = 42) {
    workspace.launch(pid, bundleIdentifier, "/opt/" + bundleIdentifier);
    auto app = ax.makeElement("application", "AXApplication");
    ax.setApplication(pid, app);
    if (!focused) {
      focused = ax.makeElement("field", "AXTextArea");
    }
    ax.set(app, "AXFocusedUIElement", ElementRef(focused));
    ax.setProcessIdentifier(focused, pid);
    application = app;
    return focused;
  }
  /// Sets a top-left frame.
  void setFrame(const ElementRef& e, double x, double y, double w, double h) {
    ax.set(e, "AXFrame", AXValue(Rect(x, y, w, h)));
  }
  void setRange(const ElementRef& e, std::int64_t location, std::int64_t length) {
    ax.set(e, "AXSelectedTextRange", AXValue(CFRange{location, length}));
  }
  /// Answers "AXBoundsForRange" with this top-left rectangle whatever the range.
  void setBounds(const ElementRef& e, double x, double y, double w, double h) {
    ax.setParameterized(e, "AXBoundsForRange", [=](const AXAttributeValue&) {
      return AXResult<AXAttributeValue>::success(AXValue(Rect(x, y, w, h)));
    });
  }

  SystemHelper& sh() {
    if (!helper) {
      helper = std::make_unique<SystemHelper>();
    }
    return *helper;
  }

  ElementPtr application;
  std::unique_ptr<SystemHelper> helper;
};

/// Lines written to standard error while it lives (the application log goes there).
class LogCapture {
 public:
  LogCapture() { ::testing::internal::CaptureStderr(); }
  std::string text() {
    if (!m_done) {
      m_text = ::testing::internal::GetCapturedStderr();
      m_done = true;
    }
    return m_text;
  }
  bool contains(const std::string& s) { return text().find(s) != std::string::npos; }
  ~LogCapture() { text(); }

 private:
  std::string m_text;
  bool m_done = false;
};

}  // namespace penwhisk::test
