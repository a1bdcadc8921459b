// The crypto primitives of the platform layer against published known answers (RFC 6070 for
// PBKDF2-HMAC-SHA1, RFC 2202 for HMAC-SHA1, FIPS-197 Appendix C for AES), and the counter stream
// of the AES entries against its definition, block by block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto.h"

namespace quorvex::platform {
namespace {

std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

struct Pbkdf2Case {
  std::string password;
  std::string salt;
  uint32_t iterations;
  std::string expected;  // hex, its length the derived length
};

class Pbkdf2 : public ::testing::TestWithParam<Pbkdf2Case> {};

TEST_P(Pbkdf2, MatchesRfc6070) {
  const Pbkdf2Case& c = GetParam();
  const std::vector<uint8_t> expected = FromHex(c.expected);
  std::vector<uint8_t> derived(expected.size());
  ASSERT_TRUE(DeriveKeyPbkdf2Sha1(Bytes(c.password), Bytes(c.salt), c.iterations, derived));
  EXPECT_EQ(derived, expected) << c.iterations << " iterations";
}

INSTANTIATE_TEST_SUITE_P(
    Rfc6070, Pbkdf2,
    ::testing::Values(Pbkdf2Case{"password", "salt", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
                      Pbkdf2Case{"password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
                      Pbkdf2Case{"password", "salt", 4096,
                                 "4b007901b765489abead49d926f721d065a429c1"},
                      Pbkdf2Case{"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt",
                                 4096, "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
                      Pbkdf2Case{std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
                                 "56fa6aa75548099dcc37d7f03425e0c3"}));

TEST(Pbkdf2, EmptyPasswordAndNoIterations) {
  std::vector<uint8_t> derived(20);
  EXPECT_TRUE(DeriveKeyPbkdf2Sha1({}, Bytes("salt"), 1, derived));
  EXPECT_FALSE(DeriveKeyPbkdf2Sha1(Bytes("password"), Bytes("salt"), 0, derived));
}

// Given in pieces of every size, the code is the one-piece code of RFC 2202.
TEST(HmacSha1, MatchesRfc2202InPieces) {
  struct Case {
    std::string key, data, expected;
  };
  for (const Case& c :
       {Case{std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        Case{"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"}}) {
    HmacSha1 mac;
    for (size_t piece = 1; piece <= c.data.size(); ++piece) {
      ASSERT_TRUE(mac.Start(Bytes(c.key)));
      for (size_t at = 0; at < c.data.size(); at += piece)
        mac.Update(Bytes(std::string_view(c.data).substr(at, piece)));
      std::array<uint8_t, kSha1DigestSize> code{};
      ASSERT_TRUE(mac.Finish(code));
      EXPECT_EQ(std::vector<uint8_t>(code.begin(), code.end()), FromHex(c.expected))
          << "pieces of " << piece;
    }
  }
}

TEST(AesBlocks, MatchesFips197) {
  const std::vector<uint8_t> plain = FromHex("00112233445566778899aabbccddeeff");
  const std::vector<uint8_t> key =
      FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  struct Case {
    size_t keySize;
    std::string expected;
  };
  for (const Case& c :
       {Case{16, "69c4e0d86a7b0430d8cdb78070b4c55a"}, Case{24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        Case{32, "8ea2b7ca516745bfeafc49904b496089"}}) {
    AesBlocks aes;
    ASSERT_TRUE(aes.SetKey(std::span(key).first(c.keySize)));
    std::vector<uint8_t> blocks = plain;
    blocks.insert(blocks.end(), plain.begin(), plain.end());  // two blocks, one call
    ASSERT_TRUE(aes.Encrypt(blocks));
    std::vector<uint8_t> expected = FromHex(c.expected);
    expected.insert(expected.end(), expected.begin(), expected.end());
    EXPECT_EQ(blocks, expected) << "AES-" << c.keySize * 8;
  }
  AesBlocks wrongKey;
  EXPECT_FALSE(wrongKey.SetKey(std::span(key).first(20)));
}

// Block n of the key stream is AES(key, n little-endian) from n = 1: checked across the stream's
// batches (the 300th block lies in the second), with the data given in uneven pieces, and
// applying the stream twice gives the data back.
TEST(AesCounterStream, IsTheLittleEndianCounterFromOne) {
  const std::vector<uint8_t> key(32, 0x5A);
  constexpr size_t kBlocks = 300;
  std::vector<uint8_t> expected(kBlocks * kAesBlockSize, 0);
  for (size_t n = 1; n <= kBlocks; ++n) {
    expected[(n - 1) * kAesBlockSize] = static_cast<uint8_t>(n);
    expected[(n - 1) * kAesBlockSize + 1] = static_cast<uint8_t>(n >> 8);
  }
  AesBlocks aes;
  ASSERT_TRUE(aes.SetKey(key));
  ASSERT_TRUE(aes.Encrypt(expected));

  AesCounterStream stream;
  ASSERT_TRUE(stream.Start(key));
  std::vector<uint8_t> data(kBlocks * kAesBlockSize, 0);
  for (size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 % 1000 + 1)
    ASSERT_TRUE(stream.Apply(std::span(data).subspan(at, std::min(piece, data.size() - at))));
  EXPECT_EQ(data, expected);

  ASSERT_TRUE(stream.Start(key));  // starts again at counter 1
  ASSERT_TRUE(stream.Apply(data));
  EXPECT_EQ(data, std::vector<uint8_t>(data.size(), 0));
}

TEST(RandomBytes, FillsFromTheSystemGenerator) {
  std::vector<uint8_t> first(32), second(32);
  ASSERT_TRUE(RandomBytes(first));
  ASSERT_TRUE(RandomBytes(second));
  EXPECT_NE(first, second);  // equal by chance once in 2^256
}

TEST(SecretBytes, CopiesAreDeepAndMovesEmptyTheSource) {
  SecretBytes secret(std::string_view("hunter2"));
  SecretBytes copy = secret;
  ASSERT_NE(copy.data(), secret.data());
  EXPECT_TRUE(std::equal(copy.span().begin(), copy.span().end(), secret.span().begin()));
  SecretBytes moved = std::move(secret);
  EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move): moving empties it
  EXPECT_EQ(moved.size(), 7u);
  moved.Clear();
  EXPECT_TRUE(moved.empty());
}

}  // namespace
}  // namespace quorvex::platform
