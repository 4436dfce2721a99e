/*
 * Builds the production environment. Each service is a lambda that calls the shared language-model
 * manager or capture service inside its body, so those singletons are reached only when a run uses
 * them.
 */
#include "execution/ExecutionEnvironment.h"

#include "capture/SystemHelper.h"
#include "llm/LLMManager.h"
#include "platform/PlatformServices.h"

namespace penwhisk {

ExecutionEnvironment ExecutionEnvironment::standard() {
  ExecutionEnvironment env;
  env.generateStream = [](const std::string& systemPrompt, const std::string& userPrompt) {
    return LLMManager::shared().generateStream(systemPrompt, userPrompt);
  };
  env.insertText = [](const std::string& text, const ElementRef& element, InsertionDone done) {
    SystemHelper::shared().insertTextAtCursor(text, element, std::move(done));
  };
  env.insertAttributedText = [](const AttributedText& text, const ElementRef& element,
                                InsertionDone done) {
    SystemHelper::shared().insertAttributedTextAtCursor(text, element, std::move(done));
  };
  // The pasteboard and workspace pointers, unlike the services above, are read from the platform
  // now and copied into the environment.
  env.pasteboard = platformServices().pasteboard;
  env.workspace = platformServices().workspace;
  env.now = [] { return QDateTime::currentDateTime(); };
  return env;
}

}  // namespace penwhisk
