#include "platform/crypto.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace platform {
namespace {

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The private key of RFC 8032's first test as PKCS#8 PEM.
std::string Rfc8032Key() {
  std::string der = FromHex("302e020100300506032b657004220420") +
                    FromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  return "-----BEGIN PRIVATE KEY-----\n" + Base64Encode(der) + "\n-----END PRIVATE KEY-----\n";
}

TEST(Crypto, Sha256MatchesTheStandardVectorsInMemoryAndOnDisk) {
  Sha256 abc;
  abc.Update("a", 1);
  abc.Update("bc", 2);
  const std::string expected = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(abc.HexDigest(), expected);
  EXPECT_EQ(abc.HexDigest(), expected);  // asking again changes nothing

  const std::string path = ::testing::TempDir() + "sha-" + std::to_string(getpid());
  std::string million(1000000, 'a');
  std::ofstream(path, std::ios::binary) << million;
  std::string hex;
  int64_t size = 0;
  ASSERT_TRUE(Sha256OfFile(path, &hex, &size));
  EXPECT_EQ(hex, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(size, 1000000);
  std::remove(path.c_str());
  EXPECT_FALSE(Sha256OfFile(path, &hex, &size));
}

TEST(Crypto, Ed25519SignsAsTheStandardSaysAndRefusesAnyChange) {
  std::string publicKey, signature;
  ASSERT_TRUE(Ed25519PublicKeyOf(Rfc8032Key(), &publicKey));
  EXPECT_EQ(publicKey, FromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
  ASSERT_TRUE(Ed25519Sign(Rfc8032Key(), "", &signature));
  EXPECT_EQ(signature, FromHex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                               "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"));
  EXPECT_TRUE(Ed25519Verify(publicKey, "", signature));
  EXPECT_FALSE(Ed25519Verify(publicKey, "x", signature));
  signature[5] ^= 1;
  EXPECT_FALSE(Ed25519Verify(publicKey, "", signature));

  // A fresh pair signs; the other key does not verify it.
  std::string pem, fresh, signed_;
  ASSERT_TRUE(GenerateEd25519Key(&pem, &fresh));
  ASSERT_TRUE(Ed25519Sign(pem, "release", &signed_));
  EXPECT_TRUE(Ed25519Verify(fresh, "release", signed_));
  EXPECT_FALSE(Ed25519Verify(publicKey, "release", signed_));
  EXPECT_FALSE(Ed25519Sign("not a key", "release", &signed_));

  // Keys and signatures have one spelling.
  std::string bytes;
  ASSERT_TRUE(Base64Decode(Base64Encode(fresh), &bytes));
  EXPECT_EQ(bytes, fresh);
  for (const char* bad : {
           "",
           "AA=",
           "AB==",
           " AAA",
           "AAA=\n",
           "A$A=",
           "====",
       }) {
    EXPECT_FALSE(Base64Decode(bad, &bytes)) << bad;
  }
}

}  // namespace
}  // namespace platform
