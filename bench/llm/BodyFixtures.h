/*
 * Builds synthetic streamed response bodies in three services' wire formats for the parsing
 * benchmarks. Each generator appends whole records until the body reaches at least `targetBytes`,
 * so the result overshoots by up to one record. openAIBody then appends a final `[DONE]` event,
 * geminiBody closes its array with "]", and claudeBody adds nothing after its last delta.
 */
#pragma once

#include <string>

namespace penwhisk::bench {

/// A chat-completions answer as the service streams it: one chunk per word.
inline std::string openAIBody(std::size_t targetBytes) {
  std::string body;
  const char* words[] = {" The",
                         " quick",
                         " brown",
                         " fox",
                         " jumps",
                         " over",
                         " the",
                         " lazy",
                         " dog",
                         ",",
                         " and",
                         " then",
                         " writes",
                         " \\\"code\\\"",
                         " like",
                         " {x}",
                         " \\u00e9t\\u00e9",
                         "\\n"};
  std::size_t i = 0;
  while (body.size() < targetBytes) {
    body +=
        "data: {\"id\":\"chatcmpl-AbCdEf0123456789\",\"object\":\"chat.completion.chunk\","
        "\"created\":1733000000,\"model\":\"gpt-4o-mini-2024-07-18\",\"system_fingerprint\":"
        "\"fp_0ba0d124f1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"";
    // Cycles through the 18 words by index modulo the array length, so chunk 18 starts over with "
    // The".
    body += words[i++ % (sizeof words / sizeof *words)];
    body += "\"},\"logprobs\":null,\"finish_reason\":null}]}\n\n";
  }
  body += "data: [DONE]\n\n";
  return body;
}

/// A Messages answer as the service streams it: an event line and a data line per delta.
inline std::string claudeBody(std::size_t targetBytes) {
  std::string body;
  std::size_t i = 0;
  // With `targetBytes` of 0 the loop never runs and the body is empty; the OpenAI body would then
  // be just the `[DONE]` line.
  while (body.size() < targetBytes) {
    body +=
        "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
        "\"delta\":{\"type\":\"text_delta\",\"text\":\"word ";
    // The running number makes every delta's text differ.
    body += std::to_string(i++);
    body += "\"}}\n\n";
  }
  return body;
}

/// A streamGenerateContent answer in the service's own layout ("[{" first, "}]" last).
inline std::string geminiBody(std::size_t targetBytes) {
  // The array is opened before the loop, so a `targetBytes` of 0 or 1 still yields the well-formed
  // "[]".
  std::string body = "[";
  std::size_t i = 0;
  while (body.size() < targetBytes) {
    if (i > 0) {
      // The separator goes only between objects, never before the first, so the body stays a valid
      // array.
      body += ",\r\n";
    }
    body +=
        "{\n  \"candidates\": [\n    {\n      \"content\": {\n        \"parts\": [\n"
        "          {\n            \"text\": \"Sentence number ";
    body += std::to_string(i++);
    body +=
        " of the answer, with {braces} and \\\"quotes\\\" inside.\\n\"\n          }\n"
        "        ],\n        \"role\": \"model\"\n      }\n    }\n  ],\n"
        "  \"usageMetadata\": {\n    \"promptTokenCount\": 12,\n    \"totalTokenCount\": 40\n"
        "  },\n  \"modelVersion\": \"gemini-1.5-flash\"\n}";
  }
  body += "]";
  return body;
}

}  // namespace penwhisk::bench
