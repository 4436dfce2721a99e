/*
 * Computes a file's SHA-256 by streaming it through an OpenSSL digest context and returning the
 * result as lowercase hex. The file handle and the context are released by their unique_ptr
 * deleters on every path, including each HubError thrown.
 */
#include "runtime/hub/FileDigest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "runtime/hub/HubError.h"

namespace penwhisk::runtime {

std::string sha256OfFile(const std::filesystem::path& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             std::fclose);
  if (!file) {
    throw HubError("Could not read " + path.string());
  }
  const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw HubError("Could not start a SHA-256 digest");
  }
  // A one-mebibyte buffer keeps memory fixed whatever the file's size.
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    const size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (n > 0 && EVP_DigestUpdate(context.get(), buffer.data(), n) != 1) {
      throw HubError("Could not compute the SHA-256 of " + path.string());
    }
    // A short read means end of file or a failure; ferror tells them apart, so a failed read is
    // reported rather than hashed as a shorter file.
    if (n < buffer.size()) {
      if (std::ferror(file.get()) != 0) {
        throw HubError("Could not read " + path.string());
      }
      break;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    throw HubError("Could not compute the SHA-256 of " + path.string());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte gives two digits, high nibble first: 0xA7 gives "a7", so SHA-256's 32 bytes give
    // 64 characters.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace penwhisk::runtime
