/*
 * Checks the SHA-1 and SHA-256 helpers against published test vectors, and the file digest against
 * the digest of the same bytes in memory.
 */
#include "common/hash.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/error.h"

namespace th {
namespace {

TEST(Digests, MatchKnownVectors) {
  struct Case {
    std::string in, sha1, sha256;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sha1_hex(c.in), c.sha1);
    EXPECT_EQ(sha256_hex(c.in), c.sha256);
  }
  // The raw form is the 20 digest bytes, not the 40 hex digits.
  EXPECT_EQ(sha1_raw("abc").size(), 20u);
}

TEST(Digests, FileDigestEqualsDigestOfItsBytes) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() /
                 ("hash_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string big(300000, '\0');
  // The pattern repeats every 251 bytes, a prime, so neighbouring blocks of a power-of-two size
  // differ and reading them in the wrong order would change the digest.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  {
    // The stream is a temporary that closes at the end of the statement, so all bytes are written
    // before the file is hashed.
    std::ofstream(dir / "big.bin", std::ios::binary) << big;
  }
  EXPECT_EQ(sha256_hex_file((dir / "big.bin").string()), sha256_hex(big));
  try {
    sha256_hex_file((dir / "missing.bin").string());
    FAIL() << "expected FileNotFoundError";
  } catch (const OSError& e) {
    EXPECT_EQ(e.kind(), "FileNotFoundError");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace th
