// Passwords through the public API: a Writer encrypting per archive and per entry (AES and
// ZipCrypto, in parallel too), a Reader given the password at Open or later, its shared readers,
// and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvex/quorvex.h"
#include "tests/support/test_support.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ScratchDir;

std::vector<std::byte> AsBytes(const Bytes& bytes) {
  return std::vector<std::byte>(reinterpret_cast<const std::byte*>(bytes.data()),
                                reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size());
}

// Twenty thousand equal characters shrink under deflate, so entries holding them are expected with
// method 8, while those of random bytes are expected stored, with method 0.
const Bytes kText(20000, 't');

// An archive of five entries: two AES-256 ones with "first", a ZipCrypto one with "second", a
// plain one, and (through AddAll on four jobs) ten AES-128 ones with "third".
void WriteMixed(const fs::path& archive, const fs::path& folder) {
  Options options;
  options.encryption = Encryption::kAes256;
  options.password = Password("first");
  Writer writer;
  ASSERT_TRUE(writer.Create(archive, options));
  // The order of the calls fixes the indexes the test below relies on: 0 and 1 here, 2 for
  // ZipCrypto, 3 for the plain entry and 4 to 13 for the parallel ones. An entry inserted earlier
  // would shift its table.
  ASSERT_TRUE(writer.AddBytes("aes-a.txt", AsBytes(kText)));
  ASSERT_TRUE(writer.AddBytes("aes-b.bin", AsBytes(test::RandomBytes(4000, 1))));
  // The new setting applies to entries added from here on; 0 and 1 keep the AES password they were
  // written with.
  ASSERT_TRUE(writer.SetEncryption(Encryption::kZipCrypto, Password("second")));
  ASSERT_TRUE(writer.AddBytes("zipcrypto.txt", AsBytes(kText)));
  ASSERT_TRUE(writer.SetEncryption(Encryption::kNone, Password()));
  ASSERT_TRUE(writer.AddBytes("plain.txt", AsBytes(kText)));
  ASSERT_TRUE(writer.SetEncryption(Encryption::kAes128, Password("third")));
  std::vector<Source> sources;
  for (int i = 0; i < 10; ++i) {
    const fs::path file = folder / ("f" + std::to_string(i));
    test::WriteFileBytes(file, test::RandomBytes(3000 + 1000 * i, i));
    sources.push_back({"parallel/" + std::to_string(i), file});
  }
  for (const Status& status : writer.AddAll(sources, 4))
    EXPECT_TRUE(status) << status.ToString();
  ASSERT_TRUE(writer.Close());
}

TEST(EncryptionApi, EachEntryOpensWithItsOwnPasswordOnly) {
  ScratchDir dir;
  WriteMixed(dir / "mixed.zip", dir.path());
  Reader reader;
  ASSERT_TRUE(reader.Open(dir / "mixed.zip"));
  ASSERT_EQ(reader.EntryCount(), 14u);
  const struct {
    uint64_t index;
    Encryption encryption;
    // WriteMixed leaves Options::aesVersion alone, so the 2 expected for AES entries is the
    // default; entries without AES report 0.
    int aesVersion;
    // The compression beneath the encryption: 8 is deflate and 0 is stored, also for AES entries,
    // whose ZIP header itself carries the marker 99.
    uint16_t method;
    const char* password;
  } expected[] = {{0, Encryption::kAes256, 2, 8, "first"},
                  {1, Encryption::kAes256, 2, 0, "first"},  // random bytes: stored
                  {2, Encryption::kZipCrypto, 0, 8, "second"},
                  {3, Encryption::kNone, 0, 8, ""},
                  {13, Encryption::kAes128, 2, 0, "third"}};
  for (const auto& e : expected) {
    Entry entry;
    ASSERT_TRUE(reader.GetEntry(e.index, entry));
    EXPECT_EQ(entry.encryption, e.encryption) << entry.name;
    EXPECT_EQ(entry.encrypted, e.encryption != Encryption::kNone) << entry.name;
    EXPECT_EQ(entry.aesVersion, e.aesVersion) << entry.name;
    EXPECT_EQ(entry.method, e.method) << entry.name;
  }
  // With no password, every encrypted entry fails as a wrong password; the plain one reads.
  EXPECT_EQ(reader.Test(0).result(), Result::kWrongPassword);
  EXPECT_NE(reader.Test(0).message().find("wrong password"), std::string::npos);
  EXPECT_TRUE(reader.Test(3));
  // Each SetPassword replaces the password before it: under "second", entries 2 and 3 open and 0,
  // 1 and 13 fail. The list must end with "third", which the shared reader below depends on.
  for (const char* password : {"first", "second", "third"}) {
    ASSERT_TRUE(reader.SetPassword(Password(password)));
    for (const auto& e : expected) {
      const bool opens = e.encryption == Encryption::kNone || std::string(e.password) == password;
      // Success alone is compared, not the kind of failure: ZipCrypto's short header check lets
      // some wrong passwords through, and those are noticed only later, from the data.
      const Status tested = reader.Test(e.index);
      EXPECT_EQ(tested.ok(), opens) << e.index << " with " << password << ": " << tested.ToString();
    }
  }
  // A shared reader takes the password; extraction to memory gives the content back.
  Reader shared;
  ASSERT_TRUE(reader.ShareWith(shared));
  // No password is set on the shared reader itself, so opening entries 4 to 13 shows that it took
  // over "third", the last one the loop set.
  for (uint64_t i = 4; i < 14; ++i)
    EXPECT_TRUE(shared.Test(i)) << i;
  std::vector<std::byte> content;
  ASSERT_TRUE(reader.SetPassword(Password("second")));
  ASSERT_TRUE(reader.ExtractToMemory(2, content));
  EXPECT_EQ(content, AsBytes(kText));
}

TEST(EncryptionApi, OptionsPasswordOpensAndExtractAllWritesEveryEntry) {
  ScratchDir dir;
  Options options;
  options.encryption = Encryption::kAes192;
  options.aesVersion = 1;
  options.password = Password("pass phrase");
  {
    Writer writer;
    ASSERT_TRUE(writer.Create(dir / "a.zip", options));
    ASSERT_TRUE(writer.AddBytes("one.txt", AsBytes(kText)));
    ASSERT_TRUE(writer.AddDirectory("folder"));  // holds no data: not encrypted
    ASSERT_TRUE(writer.Close());
  }
  Options reading;
  reading.password = Password("pass phrase");
  reading.baseDirectory = dir / "out";
  Reader reader;
  ASSERT_TRUE(reader.Open(dir / "a.zip", reading));
  Entry folder;
  ASSERT_TRUE(reader.GetEntry(1, folder));
  EXPECT_FALSE(folder.encrypted);
  // Without an argument the entries land in baseDirectory, so one.txt is expected at out/one.txt.
  ASSERT_TRUE(reader.ExtractAll());
  EXPECT_EQ(test::ReadFileBytes(dir / "out" / "one.txt"), kText);
}

TEST(EncryptionApi, RefusesEncryptionWithoutAPasswordOrWithAnUnknownVersion) {
  ScratchDir dir;
  Options options;
  options.encryption = Encryption::kAes256;
  Writer writer;
  EXPECT_EQ(writer.Create(dir / "a.zip", options).result(), Result::kBadArguments);
  options.password = Password("x");
  options.aesVersion = 3;
  EXPECT_EQ(writer.Create(dir / "a.zip", options).result(), Result::kBadArguments);
  options.aesVersion = 2;
  // The same Writer is used after two refused calls, so a failed Create must leave it ready for
  // another.
  ASSERT_TRUE(writer.Create(dir / "a.zip", options));
  EXPECT_EQ(writer.SetEncryption(Encryption::kZipCrypto, Password()).result(),
            Result::kBadArguments);
  // Close was not called, so neither the refused calls nor the open Writer may have left a file at
  // the archive's name.
  EXPECT_FALSE(fs::exists(dir / "a.zip"));
}

TEST(Password, CopiesAndMovesKeepTheTextWhereExpected) {
  Password password("secret");
  Password copy = password;
  EXPECT_EQ(copy.View(), "secret");
  // Different addresses show that the copy has storage of its own, so moving from or clearing one
  // cannot change the other.
  EXPECT_NE(copy.View().data(), password.View().data());
  Password moved = std::move(password);
  EXPECT_EQ(moved.View(), "secret");
  EXPECT_TRUE(password.empty());  // NOLINT(bugprone-use-after-move): moving empties it
  moved.Clear();
  EXPECT_TRUE(moved.empty());
}

}  // namespace
}  // namespace quorvex
