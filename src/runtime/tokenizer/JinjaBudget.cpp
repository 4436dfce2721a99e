/*
 * Enforces the limits declared in JinjaBudget.h. step and work add to running totals kept per
 * Budget instance and throw EvalError once a total passes its limit; the two size checks are
 * static and test only the one size they are given.
 */
#include "runtime/tokenizer/JinjaBudget.h"

#include <string>

#include "runtime/tokenizer/JinjaValue.h"

namespace penwhisk::runtime::jinja {

void Budget::step() {
  // The counter is incremented before the comparison, so step number kMaxSteps still passes and
  // the next step throws.
  if (++m_steps > kMaxSteps) {
    throw EvalError("rendering exceeded the limit of " + std::to_string(kMaxSteps) + " steps");
  }
}

void Budget::work(std::size_t units) {
  m_work += units;
  if (m_work > kMaxWork) {
    throw EvalError("rendering exceeded the limit of " + std::to_string(kMaxWork) +
                    " units of work");
  }
}

void Budget::checkValue(std::size_t bytes) {
  if (bytes > kMaxValueBytes) {
    throw EvalError("a value would exceed the limit of " + std::to_string(kMaxValueBytes) +
                    " bytes");
  }
}

void Budget::checkOutput(std::size_t bytes) {
  if (bytes > kMaxOutputBytes) {
    throw EvalError("output exceeded the limit of " + std::to_string(kMaxOutputBytes) + " bytes");
  }
}

}  // namespace penwhisk::runtime::jinja
