// The record tables and the result names that the front end prints.
#include <gtest/gtest.h>

#include "zipformat/records.h"
#include "zipformat/result_code.h"

namespace quorvex {
namespace {

// The record helpers are checked against literal bytes and small hand-made layouts, and the result
// names against literal text. The tests share no state, so each can run alone.
TEST(Records, FieldsStoreAndLoadLittleEndian) {
  std::array<uint8_t, zip::local_header::kFixedSize> header{};
  using namespace zip::local_header;
  zip::StoreField(header, kFields[kSignatureField], kSignature);
  zip::StoreField(header, kFields[kCrc], 0xA1B2C3D4);
  zip::StoreField(header, kFields[kExtraLength], 0x1234);
  EXPECT_EQ(header[0], 0x50);
  EXPECT_EQ(header[1], 0x4B);
  EXPECT_EQ(header[2], 0x03);
  EXPECT_EQ(header[3], 0x04);
  // The lowest byte comes first: 0xA1B2C3D4 at offset 14 puts D4 there and A1 at 17.
  EXPECT_EQ(header[14], 0xD4);
  EXPECT_EQ(header[17], 0xA1);
  EXPECT_EQ(header[28], 0x34);
  EXPECT_EQ(header[29], 0x12);
  EXPECT_EQ(zip::LoadField(header, kFields[kCrc]), 0xA1B2C3D4u);
  EXPECT_EQ(zip::LoadField(header, kFields[kExtraLength]), 0x1234u);
}

TEST(Records, FieldsTileDetectsGapsAndOverlaps) {
  EXPECT_TRUE(zip::FieldsTile(std::array<zip::FieldLayout, 2>{{{0, 4}, {4, 2}}}, 6));
  // Byte 4 belongs to no field.
  EXPECT_FALSE(zip::FieldsTile(std::array<zip::FieldLayout, 2>{{{0, 4}, {5, 2}}}, 7));
  // The widths add up to 6, so only comparing offsets reveals that bytes 2 and 3 are covered
  // twice.
  EXPECT_FALSE(zip::FieldsTile(std::array<zip::FieldLayout, 2>{{{0, 4}, {2, 2}}}, 6));
  // The fields must also reach the record's end; here bytes 4 and 5 are left over.
  EXPECT_FALSE(zip::FieldsTile(std::array<zip::FieldLayout, 1>{{{0, 4}}}, 6));
}

TEST(Records, DosAttributeHosts) {
  for (uint8_t host = 0; host < 20; ++host) {
    EXPECT_EQ(zip::HostHasDosAttributes(host), host == 0 || host == 7 || host == 11 || host == 14)
        << int{host};
  }
}

TEST(ResultNames, NameEveryCodeAndOnlyThose) {
  EXPECT_EQ(ResultName(RESULT_OK), "RESULT_OK");
  EXPECT_EQ(ResultName(RESULT_NO_FILE), "RESULT_NO_FILE");
  EXPECT_EQ(ResultName(RESULT_WRONG_HANDLE_KIND), "RESULT_WRONG_HANDLE_KIND");
  EXPECT_EQ(ResultName(RESULT_CODEC_FAILED), "RESULT_CODEC_FAILED");
  // A value outside the known codes gets a fallback name.
  EXPECT_EQ(ResultName(static_cast<ResultCode>(0x600)), "RESULT_UNKNOWN");
}

}  // namespace
}  // namespace quorvex
