/*
 * Converts stored user-default values to JSON and back. toJson wraps data in a one-member object:
 * "$data" when isValidUtf8 accepts the bytes, "$base64" otherwise. Every other alternative goes
 * through nlohmann's own conversion. fromJson dispatches on the JSON type and reverses this,
 * returning nothing for any shape it does not recognize instead of coercing it.
 */
#include "platform/linux/UserDefaultsJson.h"

#include <QByteArray>

#include <type_traits>

namespace penwhisk::userdefaultsjson {

namespace {

constexpr const char* kDataMember = "$data";
constexpr const char* kBase64Member = "$base64";

std::string toBase64(const std::string& bytes) {
  const QByteArray encoded =
      QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
  return std::string(encoded.constData(), static_cast<std::size_t>(encoded.size()));
}

// AbortOnBase64DecodingErrors makes malformed text fail outright instead of decoding part of it,
// so a damaged value is rejected.
std::optional<std::string> fromBase64(const std::string& text) {
  const auto result =
      QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                     QByteArray::AbortOnBase64DecodingErrors);
  if (!result) {
    return std::nullopt;
  }
  return std::string(result.decoded.constData(), static_cast<std::size_t>(result.decoded.size()));
}

std::optional<UserDefaultsValue> dataFromObject(const nlohmann::json& object) {
  // Exactly one member is allowed: {"$data":"x","y":1} is not taken as data.
  if (object.size() != 1) {
    return std::nullopt;
  }
  const auto only = object.begin();
  const std::string& name = only.key();
  const nlohmann::json& member = only.value();
  if (!member.is_string()) {
    return std::nullopt;
  }
  // The string's UTF-8 bytes are the data themselves.
  if (name == kDataMember) {
    return UserDefaultsData{member.get<std::string>()};
  }
  if (name == kBase64Member) {
    if (auto bytes = fromBase64(member.get<std::string>())) {
      return UserDefaultsData{std::move(*bytes)};
    }
  }
  return std::nullopt;
}

// Only an array made entirely of strings is a value; an empty array gives an empty list.
std::optional<UserDefaultsValue> stringArrayFromArray(const nlohmann::json& array) {
  std::vector<std::string> strings;
  strings.reserve(array.size());
  for (const auto& element : array) {
    if (!element.is_string()) {
      return std::nullopt;
    }
    strings.push_back(element.get<std::string>());
  }
  return strings;
}

}  // namespace

// Reads each sequence's length from its lead byte: 0xxxxxxx means one byte, 110xxxxx two, 1110xxxx
// three, 11110xxx four. Any other lead byte, including a stray continuation byte, fails.
bool isValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    char32_t codePoint = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      codePoint = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the input fails.
    if (i + length > bytes.size()) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      // Every following byte must have the form 10xxxxxx; its low six bits are appended to the
      // code point.
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
    const char32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    // For example, C0 80 decodes to 0, below the 0x80 minimum, and fails; ED A0 80 decodes to
    // U+D800 and fails.
    if (codePoint < minimum || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

nlohmann::json toJson(const UserDefaultsValue& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, UserDefaultsData>) {
          // nlohmann's dump rejects invalid UTF-8 in strings by default, so raw binary has to go
          // through base64.
          if (isValidUtf8(v.bytes)) {
            return nlohmann::json{{kDataMember, v.bytes}};
          }
          return nlohmann::json{{kBase64Member, toBase64(v.bytes)}};
        } else {
          return nlohmann::json(v);
        }
      },
      value);
}

std::optional<UserDefaultsValue> fromJson(const nlohmann::json& element) {
  switch (element.type()) {
    case nlohmann::json::value_t::string:
      return element.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return element.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return element.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      const auto unsignedValue = element.get<std::uint64_t>();
      // Numbers above INT64_MAX, which nlohmann parses as unsigned, cannot be stored as a signed
      // integer.
      if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(unsignedValue);
    }
    case nlohmann::json::value_t::array:
      return stringArrayFromArray(element);
    case nlohmann::json::value_t::object:
      return dataFromObject(element);
    // Floating-point numbers, null and discarded elements have no stored form.
    default:
      return std::nullopt;
  }
}

}  // namespace penwhisk::userdefaultsjson
