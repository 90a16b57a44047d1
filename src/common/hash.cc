/*
 * Computes SHA-1 and SHA-256 through OpenSSL's EVP interface. In-memory and file input share the
 * same steps: new_ctx, then update for the data, then a single finish_raw, with to_hex applied
 * where text is wanted. A failing OpenSSL call is thrown as a RuntimeError, so a partial digest is
 * never returned.
 */
#include "common/hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/error.h"

namespace th {
namespace {

// Lets unique_ptr free the context, also when update or finish_raw throws.
struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

Ctx new_ctx(const EVP_MD* md) {
  Ctx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
    throw Error("RuntimeError", "digest initialisation failed");
  return ctx;
}

void update(EVP_MD_CTX* ctx, const void* data, size_t n) {
  if (EVP_DigestUpdate(ctx, data, n) != 1) throw Error("RuntimeError", "digest update failed");
}

// len is set to the algorithm's real size, 20 bytes for SHA-1, and the string is cut to it. The
// raw bytes may include zeros. The context can't take more data afterwards.
std::string finish_raw(EVP_MD_CTX* ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, md, &len) != 1) throw Error("RuntimeError", "digest failed");
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string to_hex(std::string_view raw) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size() * 2);
  for (unsigned char b : raw) {
    // High half first, so the byte 0xAF becomes af.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::string digest(const EVP_MD* md, std::string_view bytes) {
  Ctx ctx = new_ctx(md);
  update(ctx.get(), bytes.data(), bytes.size());
  return finish_raw(ctx.get());
}

}  // namespace

std::string sha1_raw(std::string_view bytes) { return digest(EVP_sha1(), bytes); }
std::string sha1_hex(std::string_view bytes) { return to_hex(digest(EVP_sha1(), bytes)); }
std::string sha256_hex(std::string_view bytes) { return to_hex(digest(EVP_sha256(), bytes)); }

// Feeding 64 KiB at a time gives the same digest as hashing the content in one piece, without
// holding the file in memory.
std::string sha256_hex_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw OSError::from_errno(errno, path);
  Ctx ctx = new_ctx(EVP_sha256());
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      throw OSError::from_errno(err, path);
    }
    if (n == 0) break;
    update(ctx.get(), buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return to_hex(finish_raw(ctx.get()));
}

}  // namespace th
