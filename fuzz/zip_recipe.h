// Builds a small ZIP archive from a recipe: the fuzzer's bytes read as a sequence of choices
// (how many entries, what each one holds, which fields are saturated to the Zip64 markers, which
// stated values are true and which lie, where the Zip64 end record and its locator are), so that
// most inputs reach the reader's Zip64 paths with well-formed records around the one value that
// lies, which raw byte mutation rarely achieves.
//
// Invariants of the recipe format:
// - A recipe is read front to back; once it is used up every further choice reads as 0, and a
//   choice of 0 always means the honest, fully Zip64 form: the empty recipe is a valid archive of
//   one empty entry whose four central values and two local sizes all sit in Zip64 extra fields,
//   with a Zip64 end record and locator.
// - An entry may be an AES entry (method 99 and its block), encrypted for real with kPassword and
//   a salt from the recipe; its verifier, code or block may lie.
// - Archives stay small (at most kMaxRecipeEntries entries of at most 64 KiB of content); large
//   sizes, counts and offsets are stated, never written.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/raw_deflate.h"
#include "zipformat/aes_cipher.h"
#include "zipformat/records.h"

namespace quorvex::fuzz {

// Both reader fuzzers read encrypted entries with this password, which the encrypted seeds and
// the recipes' AES entries use, so that decryption, its checks and the data inside are reached.
inline constexpr std::string_view kPassword = "password";

inline constexpr int kMaxRecipeEntries = 4;

// What one built archive carries, for the fuzzer's statistics.
struct RecipeFeatures {
  bool zip64End = false;
  bool locator = false;
  bool centralZip64 = false;  // some central header has a Zip64 extra block
  bool localZip64 = false;    // some local header has a Zip64 extra block
  bool descriptor64 = false;  // some data descriptor has 8-byte sizes
  bool lie = false;           // some stated value differs from the truth
  bool aes = false;           // some entry is an AES entry
};

// Reads a recipe front to back. Past its end every byte reads as 0.
class RecipeReader {
 public:
  explicit RecipeReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint8_t Byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }

  uint64_t Little(unsigned width) {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
      value |= uint64_t{Byte()} << (8 * i);
    return value;
  }

  // Up to `count` bytes, fewer where the recipe ends.
  std::span<const uint8_t> Take(size_t count) {
    count = std::min(count, bytes_.size() - at_);
    const std::span<const uint8_t> taken = bytes_.subspan(at_, count);
    at_ += count;
    return taken;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

class RecipeBuilder {
 public:
  explicit RecipeBuilder(std::span<const uint8_t> recipe) : recipe_(recipe) {}

  std::vector<uint8_t> Build();
  const RecipeFeatures& features() const { return features_; }

 private:
  // The four central header fields that a Zip64 block can stand for, as bits of a set, in the
  // block's order.
  static constexpr uint8_t kFieldSize = 0x01;
  static constexpr uint8_t kFieldCompressed = 0x02;
  static constexpr uint8_t kFieldOffset = 0x04;
  static constexpr uint8_t kFieldDisk = 0x08;

  // The value a record states where `truth` is right: the truth for half of the choices, else a
  // lie of a kind that broken and hostile writers produce (off by a little, off by 4 GiB, a
  // boundary value, one bit flipped).
  uint64_t Stated(uint64_t truth) {
    const uint8_t kind = recipe_.Byte();
    if ((kind & 0x80) == 0) return truth;
    const uint8_t detail = recipe_.Byte();
    uint64_t value = truth;
    switch (kind & 3) {
      case 0:
        value = truth + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(detail)));
        break;
      case 1:
        value = truth + ((uint64_t{detail} + 1) << 32);
        break;
      case 2: {
        constexpr std::array<uint64_t, 8> kBoundaries = {0,
                                                         1,
                                                         0xFFFF,
                                                         0xFFFFFFFF,
                                                         0x100000000,
                                                         std::numeric_limits<int64_t>::max(),
                                                         uint64_t{1} << 63,
                                                         std::numeric_limits<uint64_t>::max()};
        value = kBoundaries[detail % kBoundaries.size()];
        break;
      }
      default:
        value = truth ^ (uint64_t{1} << (detail % 64));
        break;
    }
    if (value != truth) features_.lie = true;
    return value;
  }

  static void Put(std::vector<uint8_t>& out, uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i)
      out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }

  // An extra block with a declared length that may lie about its body.
  void PutBlock(std::vector<uint8_t>& extra, uint16_t tag, const std::vector<uint8_t>& body) {
    Put(extra, tag, 2);
    Put(extra, Stated(body.size()) & 0xFFFF, 2);
    extra.insert(extra.end(), body.begin(), body.end());
  }

  // Another block in front of the Zip64 block, or none.
  void PutOtherBlock(std::vector<uint8_t>& extra) {
    const uint8_t choice = recipe_.Byte() % 4;
    if (choice == 1) {  // an extended timestamp with the modification time
      PutBlock(extra, zip::extended_timestamp::kTag,
               {zip::extended_timestamp::kModificationPresent, 0x00, 0x00, 0x5E, 0x5F});
    } else if (choice == 2) {  // a block of an unknown kind
      PutBlock(extra, 0xCAFE, {0xAB, 0xCD});
    } else if (choice == 3) {  // a Unicode Path block with a name from the recipe
      std::vector<uint8_t> body = {zip::unicode_path_extra::kVersion};
      Put(body, recipe_.Little(4), 4);
      const std::span<const uint8_t> name = recipe_.Take(recipe_.Byte() % 8);
      body.insert(body.end(), name.begin(), name.end());
      PutBlock(extra, zip::unicode_path_extra::kTag, body);
    }
  }

  std::vector<uint8_t> Name(int index) {
    const std::string own = "e" + std::to_string(index);
    std::string name;
    switch (recipe_.Byte() % 8) {
      case 0:
        name = own + ".txt";
        break;
      case 1:
        name = "dir/";
        break;
      case 2:
        name = "dir/" + own;
        break;
      case 3:
        name = "M\x81ller" + own;
        break;  // not UTF-8: a code page 437 name
      case 4:
        name = "caf\xC3\xA9" + own;
        break;
      case 5:
        name = "../" + own;
        break;
      case 6:
        name = "e0.txt";
        break;  // may clash with the first entry
      default: {
        const std::span<const uint8_t> bytes = recipe_.Take(recipe_.Byte() % 12 + 1);
        return {bytes.begin(), bytes.end()};
      }
    }
    return {name.begin(), name.end()};
  }

  std::vector<uint8_t> Content() {
    const uint8_t choice = recipe_.Byte();
    const size_t length = choice & 0x3F;
    std::vector<uint8_t> content;
    switch (choice >> 6) {
      case 0: {
        const std::span<const uint8_t> bytes = recipe_.Take(length);
        content.assign(bytes.begin(), bytes.end());
        break;
      }
      case 1:
        for (size_t i = 0; i < length * 256; ++i)
          content.push_back(static_cast<uint8_t>("line of text\n"[i % 13]));
        break;
      case 2:
        content.assign(length * 1024, 0);
        break;
      default:
        break;
    }
    return content;
  }

  static std::vector<uint8_t> Deflate(const std::vector<uint8_t>& content) {
    return test::ZlibRawDeflate(content, 6).value_or(std::vector<uint8_t>{});
  }

  // Seals `stored` as an AES entry's data: salt, verifier, encrypted bytes, code; returns the AES
  // block's body. The recipe chooses the strength, the version, the salt and what lies.
  std::vector<uint8_t> SealAes(uint16_t method, std::vector<uint8_t>& stored, uint32_t& crc);

  void AddEntry(int index);
  void AddEndRecords();

  RecipeReader recipe_;
  RecipeFeatures features_;
  std::vector<uint8_t> body_;       // bytes before the archive, then local headers and data
  std::vector<uint8_t> directory_;  // central headers
  size_t prefix_ = 0;               // bytes in front of the archive proper
  uint64_t entryCount_ = 0;
};

inline std::vector<uint8_t> RecipeBuilder::SealAes(uint16_t method, std::vector<uint8_t>& stored,
                                                   uint32_t& crc) {
  namespace aes = zip::aes_extra;
  features_.aes = true;
  const uint8_t shape = recipe_.Byte();
  const auto strength = static_cast<uint8_t>(shape % 3 + 1);
  const uint16_t version = (shape & 0x04) ? aes::kVersionAe1 : aes::kVersionAe2;
  std::vector<uint8_t> sealed(aes::SaltSize(strength));
  for (uint8_t& byte : sealed)
    byte = recipe_.Byte();
  AesEntryCipher cipher;
  AesVerifier verifier{};
  AesAuthenticationCode code{};
  const auto password =
      std::span(reinterpret_cast<const uint8_t*>(kPassword.data()), kPassword.size());
  if (!cipher.Start(password, sealed, strength, verifier) || !cipher.Encrypt(stored) ||
      !cipher.Finish(code)) {
    std::abort();  // the crypto library failed: nothing to fuzz
  }
  if (shape & 0x08) verifier[0] ^= 1;  // a wrong password, as the reader sees it
  if (shape & 0x10) code[recipe_.Byte() % code.size()] ^= 1;
  sealed.insert(sealed.end(), verifier.begin(), verifier.end());
  sealed.insert(sealed.end(), stored.begin(), stored.end());
  sealed.insert(sealed.end(), code.begin(), code.end());
  stored = std::move(sealed);
  if (version == aes::kVersionAe2) crc = 0;
  std::vector<uint8_t> block;
  Put(block, (shape & 0x20) ? recipe_.Byte() : version, 2);  // a vendor version that may lie
  Put(block, aes::kVendorId, 2);
  Put(block, (shape & 0x40) ? recipe_.Byte() : strength, 1);
  Put(block, (shape & 0x80) ? recipe_.Little(2) : method, 2);
  return block;
}

inline void RecipeBuilder::AddEntry(int index) {
  const uint8_t shape = recipe_.Byte();
  const bool descriptor = (shape & 0x01) != 0;
  const bool utf8 = (shape & 0x02) != 0;
  constexpr std::array<uint16_t, 8> kMethods = {
      zip::kMethodDeflated, zip::kMethodDeflated, zip::kMethodStored, zip::kMethodStored,
      zip::kMethodDeflated, zip::kMethodBzip2,    zip::kMethodLzma,   zip::kMethodZstandard};
  const uint16_t method = kMethods[(shape >> 2) % kMethods.size()];
  const std::vector<uint8_t> name = Name(index);
  const std::vector<uint8_t> content = Content();
  std::vector<uint8_t> stored = method == zip::kMethodDeflated ? Deflate(content) : content;
  uint32_t crc = static_cast<uint32_t>(crc32(0, content.data(), static_cast<uInt>(content.size())));
  uint16_t flags = (descriptor ? zip::kFlagDataDescriptor : 0) | (utf8 ? zip::kFlagUtf8 : 0);
  // Bit 5 of the shape: an AES entry, method 99 in both headers and its block in both extra
  // fields (after any other block).
  const bool aes = (shape & 0x20) != 0;
  std::vector<uint8_t> aesBlock;
  if (aes) {
    aesBlock = SealAes(method, stored, crc);
    flags |= zip::kFlagEncrypted;
  }
  const uint16_t headerMethod = aes ? zip::kMethodAes : method;
  const uint64_t localOffset = body_.size() - prefix_;

  // Local header: both sizes saturated with a Zip64 block unless the choice keeps them.
  const uint8_t localShape = recipe_.Byte();
  const bool localKeepsSize = (localShape & 0x01) != 0;
  const bool localKeepsCompressed = (localShape & 0x02) != 0;
  const bool localBlockAlways = (localShape & 0x04) != 0;  // even with no saturated size
  const bool localBlockNeededOnly = (localShape & 0x08) != 0;
  std::vector<uint8_t> localExtra;
  if ((localShape & 0x10) != 0) PutOtherBlock(localExtra);
  if (!localKeepsSize || !localKeepsCompressed || localBlockAlways) {
    std::vector<uint8_t> block;
    if (!localBlockNeededOnly || !localKeepsSize) Put(block, Stated(content.size()), 8);
    if (!localBlockNeededOnly || !localKeepsCompressed) Put(block, Stated(stored.size()), 8);
    PutBlock(localExtra, zip::zip64_extra::kTag, block);
    features_.localZip64 = true;
  }
  if (aes) PutBlock(localExtra, zip::aes_extra::kTag, aesBlock);
  {
    namespace local = zip::local_header;
    std::array<uint8_t, local::kFixedSize> fixed{};
    const auto set = [&](local::Field field, uint64_t value) {
      zip::StoreField(fixed, local::kFields[field], value);
    };
    // With a data descriptor the header's CRC and sizes are usually zero; the reader must not
    // trust them either way.
    const bool zeroed = descriptor && (localShape & 0x20) == 0;
    set(local::kSignatureField, local::kSignature);
    set(local::kVersionNeeded, zip::kVersionNeededZip64);
    set(local::kFlags, flags);
    set(local::kMethod, headerMethod);
    set(local::kTime, 0x6DEF);
    set(local::kDate, 0x58AE);
    set(local::kCrc, zeroed ? 0 : Stated(crc));
    set(local::kCompressedSize, zeroed                 ? 0
                                : localKeepsCompressed ? Stated(stored.size())
                                                       : zip::kZip64Marker32);
    set(local::kUncompressedSize, zeroed           ? 0
                                  : localKeepsSize ? Stated(content.size())
                                                   : zip::kZip64Marker32);
    set(local::kNameLength, name.size());
    set(local::kExtraLength, localExtra.size());
    body_.insert(body_.end(), fixed.begin(), fixed.end());
    body_.insert(body_.end(), name.begin(), name.end());
    body_.insert(body_.end(), localExtra.begin(), localExtra.end());
    body_.insert(body_.end(), stored.begin(), stored.end());
  }
  if (descriptor) {
    const uint8_t kind = recipe_.Byte() % 4;
    if (kind != 3) {
      const unsigned width = kind == 1 ? 4 : 8;
      if (kind != 2) Put(body_, 0x08074B50, 4);
      Put(body_, Stated(crc), 4);
      Put(body_, Stated(stored.size()), width);
      Put(body_, Stated(content.size()), width);
      if (width == 8) features_.descriptor64 = true;
    }
  }

  // Central header.
  const uint8_t centralShape = recipe_.Byte();
  std::vector<uint8_t> centralExtra;
  if ((centralShape & 0x40) != 0) PutOtherBlock(centralExtra);
  // A set bit of the shape's low four keeps that field's 32-bit value; a clear one saturates it.
  // Which values the Zip64 block holds: those saturated (the format's rule), all four, none, or
  // a subset of the recipe's choosing.
  const uint8_t saturated = ~centralShape & 0x0F;
  uint8_t inBlock = saturated;
  switch ((centralShape >> 4) & 3) {
    case 1:
      inBlock = 0x0F;
      break;
    case 2:
      inBlock = 0;
      break;
    case 3:
      inBlock = recipe_.Byte() & 0x0F;
      break;
    default:
      break;
  }
  if (inBlock != 0 || (centralShape & 0x80) != 0) {
    std::vector<uint8_t> block;
    if (inBlock & kFieldSize) Put(block, Stated(content.size()), 8);
    if (inBlock & kFieldCompressed) Put(block, Stated(stored.size()), 8);
    if (inBlock & kFieldOffset) Put(block, Stated(localOffset), 8);
    if (inBlock & kFieldDisk) Put(block, Stated(0), 4);
    PutBlock(centralExtra, zip::zip64_extra::kTag, block);
    features_.centralZip64 = true;
  }
  if (aes) PutBlock(centralExtra, zip::aes_extra::kTag, aesBlock);
  {
    namespace central = zip::central_header;
    std::array<uint8_t, central::kFixedSize> fixed{};
    const auto set = [&](central::Field field, uint64_t value) {
      zip::StoreField(fixed, central::kFields[field], value);
    };
    const bool directory = !name.empty() && name.back() == '/';
    const auto value32 = [&](uint8_t field, uint64_t truth) -> uint64_t {
      return (saturated & field) ? zip::kZip64Marker32 : Stated(truth) & 0xFFFFFFFF;
    };
    set(central::kSignatureField, central::kSignature);
    set(central::kVersionMadeBy, 0x031E);
    set(central::kVersionNeeded, zip::kVersionNeededZip64);
    set(central::kFlags, flags);
    set(central::kMethod, headerMethod);
    set(central::kTime, 0x6DEF);
    set(central::kDate, 0x58AE);
    set(central::kCrc, Stated(crc));
    set(central::kCompressedSize, value32(kFieldCompressed, stored.size()));
    set(central::kUncompressedSize, value32(kFieldSize, content.size()));
    set(central::kNameLength, name.size());
    set(central::kExtraLength, centralExtra.size());
    set(central::kDiskStart, (saturated & kFieldDisk) ? zip::kZip64Marker16 : Stated(0) & 0xFFFF);
    set(central::kExternalAttributes, directory ? (zip::kModeDirectory | 0x01ED0000 | 0x10)
                                                : (zip::kModeRegularFile | 0x01A40000));
    set(central::kLocalHeaderOffset, value32(kFieldOffset, localOffset));
    directory_.insert(directory_.end(), fixed.begin(), fixed.end());
    directory_.insert(directory_.end(), name.begin(), name.end());
    directory_.insert(directory_.end(), centralExtra.begin(), centralExtra.end());
  }
  ++entryCount_;
}

inline void RecipeBuilder::AddEndRecords() {
  const uint64_t directoryOffset = body_.size() - prefix_;
  const uint64_t directorySize = directory_.size();
  body_.insert(body_.end(), directory_.begin(), directory_.end());

  const uint8_t shape = recipe_.Byte();
  const bool withZip64End = (shape & 0x01) == 0;
  const bool withLocator = (shape & 0x02) == 0;
  const bool extensibleData = (shape & 0x04) != 0;
  const bool gapBeforeLocator = (shape & 0x08) != 0;
  const bool gapBeforeEnd = (shape & 0x10) != 0;
  const uint64_t zip64EndOffset = body_.size() - prefix_;
  if (withZip64End) {
    namespace end64 = zip::zip64_end_record;
    const size_t extensible = extensibleData ? recipe_.Byte() % 16 : 0;
    std::array<uint8_t, end64::kFixedSize> fixed{};
    const auto set = [&](end64::Field field, uint64_t value) {
      zip::StoreField(fixed, end64::kFields[field], value);
    };
    const uint64_t count = Stated(entryCount_);
    set(end64::kSignatureField, end64::kSignature);
    set(end64::kRecordSize, Stated(end64::kRecordSizeValue + extensible));
    set(end64::kVersionMadeBy, 0x031E);
    set(end64::kVersionNeeded, zip::kVersionNeededZip64);
    set(end64::kDiskNumber, Stated(0));
    set(end64::kDirectoryDisk, Stated(0));
    set(end64::kEntriesOnDisk, count);
    set(end64::kTotalEntries, (shape & 0x20) ? Stated(count) : count);
    set(end64::kDirectorySize, Stated(directorySize));
    set(end64::kDirectoryOffset, Stated(directoryOffset));
    body_.insert(body_.end(), fixed.begin(), fixed.end());
    body_.insert(body_.end(), extensible, 0x5A);
    features_.zip64End = true;
  }
  if (gapBeforeLocator) body_.insert(body_.end(), recipe_.Byte() % 32 + 1, 0x47);
  if (withLocator) {
    namespace locator = zip::zip64_locator;
    std::array<uint8_t, locator::kFixedSize> fixed{};
    zip::StoreField(fixed, locator::kFields[locator::kSignatureField], locator::kSignature);
    zip::StoreField(fixed, locator::kFields[locator::kRecordDisk], Stated(0));
    zip::StoreField(fixed, locator::kFields[locator::kRecordOffset], Stated(zip64EndOffset));
    zip::StoreField(fixed, locator::kFields[locator::kTotalDisks], Stated(1));
    body_.insert(body_.end(), fixed.begin(), fixed.end());
    features_.locator = true;
  }
  if (gapBeforeEnd) body_.insert(body_.end(), recipe_.Byte() % 32 + 1, 0x45);

  // The classic end record: count, size and offset saturated unless the choice keeps them.
  namespace end = zip::end_record;
  const uint8_t endShape = recipe_.Byte();
  std::array<uint8_t, end::kFixedSize> fixed{};
  const auto set = [&](end::Field field, uint64_t value) {
    zip::StoreField(fixed, end::kFields[field], value);
  };
  const uint64_t count =
      (endShape & 0x01) ? Stated(entryCount_) & 0xFFFF : uint64_t{zip::kZip64Marker16};
  const std::span<const uint8_t> comment = recipe_.Take((endShape >> 4) % 8);
  set(end::kSignatureField, end::kSignature);
  set(end::kDiskNumber, (endShape & 0x08) ? Stated(0) & 0xFFFF : 0);
  set(end::kDirectoryDisk, (endShape & 0x08) ? Stated(0) & 0xFFFF : 0);
  set(end::kEntriesOnDisk, count);
  set(end::kTotalEntries, (endShape & 0x80) ? Stated(count) & 0xFFFF : count);
  set(end::kDirectorySize,
      (endShape & 0x02) ? Stated(directorySize) & 0xFFFFFFFF : uint64_t{zip::kZip64Marker32});
  set(end::kDirectoryOffset,
      (endShape & 0x04) ? Stated(directoryOffset) & 0xFFFFFFFF : uint64_t{zip::kZip64Marker32});
  set(end::kCommentLength, Stated(comment.size()) & 0xFFFF);
  body_.insert(body_.end(), fixed.begin(), fixed.end());
  body_.insert(body_.end(), comment.begin(), comment.end());
}

inline std::vector<uint8_t> RecipeBuilder::Build() {
  const uint8_t shape = recipe_.Byte();
  constexpr std::array<size_t, 4> kPrefixes = {0, 0, 5, 33};
  prefix_ = kPrefixes[shape % kPrefixes.size()];
  body_.assign(prefix_, 0x50);
  const int entries = 1 + (shape >> 2) % kMaxRecipeEntries;
  for (int i = 0; i < entries; ++i)
    AddEntry(i);
  AddEndRecords();
  // A few bytes overwritten anywhere, for what no choice above reaches.
  for (int patches = recipe_.Byte() % 4; patches > 0 && !body_.empty(); --patches) {
    const size_t at = recipe_.Little(2) % body_.size();
    body_[at] = recipe_.Byte();
  }
  return std::move(body_);
}

}  // namespace quorvex::fuzz
