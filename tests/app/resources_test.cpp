// The resource data against the layout it must reproduce: style words, controls in tab order,
// exact texts (written here as code points, so that a look-alike or differently composed Hangul
// text fails), the version block and the images of icon 128.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "app/quorvex_dlg.h"
#include "app/resources.h"
#include "quorvex/version.h"
#include "tests/app/icon_file.h"

namespace quorvex {
namespace {

// Compares the data behind QuorvexResources() with expected values written out here, so that an
// edit to a template, string, version number or icon has to be repeated in the test.
// ExpectControls goes through a dialog's controls by index, which makes their order part of the
// check. The icon test takes each image's place from ReadIconDirectory, then reads the image's own
// header with Le or Be32 and checks it against the directory, using RowBytes to work out a
// bitmap's exact length.
constexpr const char* OK_TEXT = "\uD655\uC778";
constexpr const char* CANCEL_TEXT = "\uCDE8\uC18C";

struct ExpectedControl {
  int id;
  std::string text;
  DialogRect rect;
  uint32_t style;
};

// A failed size assertion returns from this helper only, not from the calling test, and keeps the
// loop from indexing past the shorter list.
void ExpectControls(const DialogTemplate& dialog, const std::vector<ExpectedControl>& expected) {
  ASSERT_EQ(dialog.controls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const ControlTemplate& got = dialog.controls[i];
    // Failures are reported at the lines of this helper, so the trace adds which control and
    // dialog they belong to.
    SCOPED_TRACE("control " + std::to_string(i) + " of dialog " + std::to_string(dialog.id));
    EXPECT_EQ(got.id, expected[i].id);
    EXPECT_EQ(got.text, expected[i].text);
    EXPECT_EQ(got.rect.x, expected[i].rect.x);
    EXPECT_EQ(got.rect.y, expected[i].rect.y);
    EXPECT_EQ(got.rect.cx, expected[i].rect.cx);
    EXPECT_EQ(got.rect.cy, expected[i].rect.cy);
    EXPECT_EQ(got.style, expected[i].style) << std::hex << got.style;
  }
}

TEST(DialogResourcesTest, MainDialogIsLaidOutAsDesigned) {
  const DialogTemplate* dialog = FindDialog(QuorvexResources(), IDD_QUORVEX_DIALOG);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->caption, "Quorvex");
  EXPECT_EQ(dialog->style, 0x90CC0048u);
  EXPECT_EQ(dialog->exStyle, 0x00040000u);
  EXPECT_EQ(dialog->rect.cx, 320);
  EXPECT_EQ(dialog->rect.cy, 200);
  // The list is in tab order, not in order of position: BtnUnzip at x = 116 comes before BtnZip at
  // x = 32. Their tops also differ by one unit, 49 against 50.
  ExpectControls(*dialog, {
                              {1, OK_TEXT, {209, 179, 50, 14}, 0x50010001},
                              {2, CANCEL_TEXT, {263, 179, 50, 14}, 0x50010000},
                              {-1,
                               "TODO: \uC5EC\uAE30\uC5D0 \uB300\uD654 \uC0C1\uC790 "
                               "\uCEE8\uD2B8\uB864\uC744 \uBC30\uCE58\uD569\uB2C8\uB2E4.",
                               {10, 96, 300, 8},
                               0x50020001},
                              {1000, "BtnUnzip", {116, 49, 67, 26}, 0x50010000},
                              {1001, "BtnZip", {32, 50, 67, 26}, 0x50010000},
                          });
  EXPECT_EQ(DefaultButtonId(*dialog), 1);
}

TEST(DialogResourcesTest, AboutBoxIsLaidOutAsDesigned) {
  const DialogTemplate* dialog = FindDialog(QuorvexResources(), IDD_ABOUTBOX);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->caption, "Quorvex \uC815\uBCF4");
  EXPECT_EQ(dialog->style, 0x80C800C8u);
  EXPECT_EQ(dialog->exStyle, 0u);
  EXPECT_EQ(dialog->rect.cx, 170);
  EXPECT_EQ(dialog->rect.cy, 62);
  // Checked here as well as in ExpectControls, because controls[0] and controls[2] are indexed
  // before that helper can compare the sizes.
  ASSERT_EQ(dialog->controls.size(), 4u);
  EXPECT_TRUE(IsStaticIcon(dialog->controls[0]));
  EXPECT_EQ(dialog->controls[0].iconResource, 128);
  // The third control's text is compared with itself, so its wording is left open; only its id,
  // place and style are fixed here, and the check that follows asks that it is not empty.
  ExpectControls(*dialog,
                 {
                     {-1, "", {14, 14, 21, 20}, 0x50000003},
                     {-1, "Quorvex, \uBC84\uC804 1.0", {42, 14, 114, 8}, 0x50020080},
                     {-1, std::string(dialog->controls[2].text), {42, 26, 114, 8}, 0x50020000},
                     {1, OK_TEXT, {113, 41, 50, 14}, 0x50030001},
                 });
  EXPECT_FALSE(dialog->controls[2].text.empty());
}

TEST(DialogResourcesTest, BothDialogsUseTheShellDialogFont) {
  for (uint16_t id : {IDD_ABOUTBOX, IDD_QUORVEX_DIALOG}) {
    const DialogFont& font = FindDialog(QuorvexResources(), id)->font;
    EXPECT_EQ(font.face, "MS Shell Dlg");
    EXPECT_EQ(font.pointSize, 9);
    EXPECT_EQ(font.weight, 400);
    EXPECT_FALSE(font.italic);
    EXPECT_EQ(font.charset, 1);
  }
}

TEST(StringResourcesTest, AboutItemTextAndMissingStrings) {
  EXPECT_EQ(LoadResourceString(QuorvexResources(), 101), "Quorvex \uC815\uBCF4(&A)...");
  // Ids are looked up within one kind of resource: 102 finds no string and gives an empty text,
  // and 101, which is a string, finds no dialog.
  EXPECT_EQ(LoadResourceString(QuorvexResources(), 102), "");
  EXPECT_EQ(FindDialog(QuorvexResources(), 101), nullptr);
}

TEST(VersionResourceTest, NamesTheProgramAndItsVersion) {
  const VersionInfo& version = *QuorvexResources().version;
  // Written as literals, so a new version number must be entered here by hand, while
  // CarriesTheProjectVersion follows the constants by itself.
  std::array<uint16_t, 4> v1001{1, 0, 0, 1};
  EXPECT_EQ(version.fileVersion, v1001);
  EXPECT_EQ(version.productVersion, v1001);
  EXPECT_EQ(version.fileType, VFT_APP);
  EXPECT_EQ(FindVersionString(version, "FileVersion"), "1.0.0.1");
  EXPECT_EQ(FindVersionString(version, "ProductVersion"), "1.0.0.1");
  EXPECT_EQ(FindVersionString(version, "FileDescription"), "Quorvex");
  EXPECT_EQ(FindVersionString(version, "InternalName"), "Quorvex.exe");
  EXPECT_EQ(FindVersionString(version, "OriginalFilename"), "Quorvex.exe");
  // These three only have to be present; their wording is free.
  for (const char* placeholder : {"CompanyName", "LegalCopyright", "ProductName"}) {
    EXPECT_FALSE(FindVersionString(version, placeholder).empty()) << placeholder;
  }
}

// The display-free copy of the version block holds the project's version, which the resource
// script reads from quorvex/version.h; on Windows the compiled script is checked against this copy.
TEST(VersionResourceTest, CarriesTheProjectVersion) {
  const VersionInfo& version = *QuorvexResources().version;
  const std::array<uint16_t, 4> project{kVersionMajor, kVersionMinor, kVersionPatch, kVersionTweak};
  EXPECT_EQ(version.fileVersion, project);
  EXPECT_EQ(version.productVersion, project);
  EXPECT_EQ(FindVersionString(version, "FileVersion"), kVersionString);
  EXPECT_EQ(FindVersionString(version, "ProductVersion"), kVersionString);
}

// ---- Icon 128 -------------------------------------------------------------------------------

uint32_t Le(std::span<const std::byte> bytes, size_t at, size_t width) {
  // Little-endian: byte i lands at bit 8 * i, so 28 00 00 00 reads as 40. The width may be at most
  // 4, and the caller must know that the bytes exist, since indexing a span is not checked.
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i)
    value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

uint32_t Be32(std::span<const std::byte> bytes, size_t at) {
  // Big-endian, as PNG stores its numbers: 00 00 01 00 reads as 256.
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<uint32_t>(bytes[at + i]);
  return value;
}

size_t RowBytes(int width, int bitCount) {
  // Rounds a row up to whole 32-bit words. A 48-pixel mask row is (48 + 31) / 32 = 2 words, or 8
  // bytes; a 24-pixel one takes 4 bytes, not 3.
  return (static_cast<size_t>(width) * bitCount + 31) / 32 * 4;
}

TEST(IconResourceTest, HoldsThirteenImagesOfTheRequiredSizesAndDepths) {
  const IconResource* icon = FindIcon(QuorvexResources(), IDR_MAINFRAME);
  ASSERT_NE(icon, nullptr);
  auto entries = test::ReadIconDirectory(icon->bytes);
  ASSERT_TRUE(entries.has_value());

  // A multiset, so that an image present twice is noticed. Width stands for the size because the
  // loop below requires the height to equal it.
  std::multiset<std::pair<int, int>> got;
  for (const test::IconImageEntry& e : *entries)
    got.insert({e.width, e.bitCount});
  std::multiset<std::pair<int, int>> expected{{48, 4},  {32, 4},  {24, 4}, {16, 4},   {48, 8},
                                              {32, 8},  {24, 8},  {16, 8}, {256, 32}, {48, 32},
                                              {32, 32}, {24, 32}, {16, 32}};
  EXPECT_EQ(got, expected);

  for (const test::IconImageEntry& e : *entries) {
    SCOPED_TRACE(std::to_string(e.width) + " px at " + std::to_string(e.bitCount) + " bpp");
    EXPECT_EQ(e.width, e.height);
    // Stays inside the file, because ReadIconDirectory returns nothing when an entry's bytes lie
    // outside it.
    auto image = icon->bytes.subspan(e.offset, e.byteSize);
    // Covers every fixed offset read below; the furthest is the four-byte field at 32.
    ASSERT_GE(image.size(), 40u);
    // The first four bytes of the PNG signature. A bitmap begins with its header size, 28 00 00
    // 00, so the two cannot be confused.
    if (Be32(image, 0) == 0x89504E47) {
      // PNG: IHDR's width and height, 8-bit RGBA.
      EXPECT_EQ(Be32(image, 16), static_cast<uint32_t>(e.width));
      // IHDR's data begins at 16, after the 8-byte signature, a 4-byte length and a 4-byte type;
      // the height follows the width at 20, then bit depth and colour type at 24 and 25.
      EXPECT_EQ(Be32(image, 20), static_cast<uint32_t>(e.height));
      EXPECT_EQ(static_cast<int>(image[24]), 8);
      EXPECT_EQ(static_cast<int>(image[25]), 6);
      EXPECT_EQ(e.bitCount, 32);
      continue;
    }
    // Bitmap: the info header agrees with the directory, and the palette, the colour rows and
    // the mask fill the image exactly.
    EXPECT_EQ(Le(image, 0, 4), 40u);
    EXPECT_EQ(static_cast<int>(Le(image, 4, 4)), e.width);
    // The header's height counts the colour rows and the mask rows together: 96 for a 48-pixel
    // image.
    EXPECT_EQ(static_cast<int>(Le(image, 8, 4)), 2 * e.height);
    EXPECT_EQ(static_cast<int>(Le(image, 14, 2)), e.bitCount);
    size_t paletteEntries = e.bitCount <= 8 ? (size_t{1} << e.bitCount) : 0;
    uint32_t paletteUsed = Le(image, 32, 4);
    // Zero in this field means the full palette for the depth, so only another value has to match:
    // 16 entries at 4 bits, 256 at 8.
    if (paletteUsed != 0) {
      EXPECT_EQ(paletteUsed, paletteEntries);
    }
    // For 16 x 16 at 4 bits: 40 for the header, 4 * 16 = 64 for the palette, 8 * 16 = 128 for the
    // colours and 4 * 16 = 64 for the mask, 296 bytes in all.
    size_t expectedSize = 40 + 4 * paletteEntries + RowBytes(e.width, e.bitCount) * e.height +
                          RowBytes(e.width, 1) * e.height;
    EXPECT_EQ(image.size(), expectedSize);
  }
}

}  // namespace
}  // namespace quorvex
