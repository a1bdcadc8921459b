// The resource script that the native dialog program is built from must hold exactly the
// resources the display-free logic describes (app/resources.cpp): the same templates, styles, ids,
// positions, texts and font, in Korean, with string 101, icon 128's thirteen images, the version
// block and the manifest. The script is compiled into this test program and read back through
// the system's resource calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "app/icon_data.h"
#include "app/resources.h"
#include "platform/text.h"
#include "tests/app/win32/module_resources.h"

namespace quorvex {
namespace {

using test::win32::kKorean;
using test::win32::ResourceBytes;

// Little-endian reads over one resource's bytes. Running past the end is a test failure, not a
// crash: reads then yield 0.
class Cursor {
 public:
  explicit Cursor(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  uint16_t Word() {
    if (at_ + 2 > bytes_.size()) return Overrun();
    const uint16_t value = static_cast<uint16_t>(bytes_[at_] | bytes_[at_ + 1] << 8);
    at_ += 2;
    return value;
  }
  uint32_t Dword() {
    const uint32_t low = Word();
    return low | static_cast<uint32_t>(Word()) << 16;
  }
  uint8_t Byte() {
    if (at_ + 1 > bytes_.size()) return static_cast<uint8_t>(Overrun());
    return bytes_[at_++];
  }
  // A NUL-terminated UTF-16 string.
  std::u16string Text() {
    std::u16string text;
    while (uint16_t unit = Word())
      text.push_back(static_cast<char16_t>(unit));
    return text;
  }
  // A string or an ordinal (0xFFFF followed by the number): the ordinal, or none with `text` set.
  std::optional<uint16_t> TextOrOrdinal(std::u16string& text) {
    if (at_ + 2 <= bytes_.size() && bytes_[at_] == 0xFF && bytes_[at_ + 1] == 0xFF) {
      Word();
      return Word();
    }
    text = Text();
    return std::nullopt;
  }
  void AlignToDword() { at_ = (at_ + 3) & ~size_t{3}; }
  void Skip(size_t count) { at_ += count; }
  bool overrun() const { return overrun_; }

 private:
  uint16_t Overrun() {
    overrun_ = true;
    at_ = bytes_.size();
    return 0;
  }
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
  bool overrun_ = false;
};

std::u16string Utf16(std::string_view text) {
  return platform::Utf16FromUtf8(text);
}

// Ordinals of the predefined window classes in a template.
constexpr uint16_t kButtonClass = 0x0080;
constexpr uint16_t kStaticClass = 0x0082;

class ResourceScript : public ::testing::TestWithParam<uint16_t> {};

TEST_P(ResourceScript, DialogTemplateMatchesTheDescription) {
  const DialogTemplate* expected = FindDialog(QuorvexResources(), GetParam());
  ASSERT_NE(expected, nullptr);
  const std::vector<uint8_t> bytes = ResourceBytes(test::win32::kTypeDialog, GetParam(), kKorean);
  ASSERT_FALSE(bytes.empty()) << "no Korean dialog " << GetParam() << " in the resources";

  Cursor in(bytes);
  EXPECT_EQ(in.Word(), 1) << "an extended template";
  EXPECT_EQ(in.Word(), 0xFFFF);
  in.Dword();  // help id
  EXPECT_EQ(in.Dword(), expected->exStyle);
  EXPECT_EQ(in.Dword(), expected->style);
  const uint16_t count = in.Word();
  const int16_t x = static_cast<int16_t>(in.Word()), y = static_cast<int16_t>(in.Word());
  const int16_t cx = static_cast<int16_t>(in.Word()), cy = static_cast<int16_t>(in.Word());
  EXPECT_EQ(std::tie(x, y, cx, cy),
            std::tie(expected->rect.x, expected->rect.y, expected->rect.cx, expected->rect.cy));
  std::u16string menu, windowClass;
  EXPECT_FALSE(in.TextOrOrdinal(menu));
  EXPECT_TRUE(menu.empty()) << "no menu";
  EXPECT_FALSE(in.TextOrOrdinal(windowClass));
  EXPECT_TRUE(windowClass.empty()) << "the standard dialog class";
  EXPECT_EQ(in.Text(), Utf16(expected->caption));
  EXPECT_EQ(in.Word(), expected->font.pointSize);
  EXPECT_EQ(in.Word(), expected->font.weight);
  EXPECT_EQ(in.Byte(), expected->font.italic ? 1 : 0);
  EXPECT_EQ(in.Byte(), expected->font.charset);
  EXPECT_EQ(in.Text(), Utf16(expected->font.face));

  ASSERT_EQ(count, expected->controls.size());
  for (const ControlTemplate& control : expected->controls) {
    SCOPED_TRACE(control.id);
    in.AlignToDword();
    in.Dword();  // help id
    EXPECT_EQ(in.Dword(), 0u) << "extended style";
    EXPECT_EQ(in.Dword(), control.style);
    const int16_t cx0 = static_cast<int16_t>(in.Word()), cy0 = static_cast<int16_t>(in.Word());
    const int16_t cw = static_cast<int16_t>(in.Word()), ch = static_cast<int16_t>(in.Word());
    EXPECT_EQ(std::tie(cx0, cy0, cw, ch),
              std::tie(control.rect.x, control.rect.y, control.rect.cx, control.rect.cy));
    EXPECT_EQ(static_cast<int16_t>(in.Dword()), control.id);
    // The class is a predefined one, by ordinal or by name (the resource compiler may keep the
    // name it was given).
    const bool button = control.controlClass == ControlClass::BUTTON;
    std::u16string className;
    const std::optional<uint16_t> classOrdinal = in.TextOrOrdinal(className);
    if (classOrdinal) {
      EXPECT_EQ(*classOrdinal, button ? kButtonClass : kStaticClass);
    } else {
      // Class names compare without regard to case.
      std::transform(className.begin(), className.end(), className.begin(),
                     [](char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; });
      EXPECT_EQ(className, button ? u"BUTTON" : u"STATIC");
    }
    std::u16string title;
    const std::optional<uint16_t> ordinal = in.TextOrOrdinal(title);
    if (control.iconResource != 0) {
      EXPECT_EQ(ordinal, control.iconResource);
    } else {
      EXPECT_FALSE(ordinal);
      EXPECT_EQ(title, Utf16(control.text));
    }
    in.Skip(in.Word());  // creation data
  }
  EXPECT_FALSE(in.overrun());
}

INSTANTIATE_TEST_SUITE_P(Dialogs, ResourceScript,
                         ::testing::Values(IDD_ABOUTBOX, IDD_QUORVEX_DIALOG));

TEST(ResourceScriptStrings, TheAboutItemsTextIsKorean) {
  EXPECT_EQ(test::win32::LoadStringResource(IDS_ABOUTBOX),
            Utf16(LoadResourceString(QuorvexResources(), IDS_ABOUTBOX)));
  // Strings live in blocks of sixteen; block n + 1 holds ids 16n to 16n + 15.
  EXPECT_FALSE(ResourceBytes(test::win32::kTypeString, IDS_ABOUTBOX / 16 + 1, kKorean).empty());
}

// (width, height, bits per pixel) of each image; 0 stands for 256 pixels in both layouts.
using ImageShape = std::tuple<unsigned, unsigned, unsigned>;

TEST(ResourceScriptIcon, IconGroupHoldsTheThirteenImagesOfTheIconFile) {
  const std::vector<uint8_t> group =
      ResourceBytes(test::win32::kTypeGroupIcon, IDR_MAINFRAME, kKorean);
  ASSERT_FALSE(group.empty());
  Cursor in(group);
  in.Word();
  EXPECT_EQ(in.Word(), 1) << "an icon group";
  std::vector<ImageShape> compiled;
  for (uint16_t i = 0, count = in.Word(); i < count; ++i) {
    const unsigned width = in.Byte(), height = in.Byte();
    in.Skip(4);  // colour count, reserved, planes
    compiled.emplace_back(width, height, in.Word());
    in.Skip(6);  // image size, image id
  }
  EXPECT_FALSE(in.overrun());

  const std::span<const std::byte> file = MainframeIconBytes();
  const std::vector<uint8_t> fileBytes(reinterpret_cast<const uint8_t*>(file.data()),
                                       reinterpret_cast<const uint8_t*>(file.data()) + file.size());
  Cursor ico(fileBytes);
  ico.Skip(4);
  std::vector<ImageShape> drawn;
  for (uint16_t i = 0, count = ico.Word(); i < count; ++i) {
    const unsigned width = ico.Byte(), height = ico.Byte();
    ico.Skip(4);
    drawn.emplace_back(width, height, ico.Word());
    ico.Skip(8);  // image size, offset
  }
  EXPECT_EQ(compiled.size(), 13u);
  EXPECT_EQ(compiled, drawn);
}

// Reads the version block's string value for `key` (the value follows the key and its padding).
std::u16string VersionValue(const std::vector<uint8_t>& bytes, std::string_view key) {
  const std::u16string wanted = Utf16(key);
  std::vector<uint8_t> needle;
  for (char16_t unit : wanted) {
    needle.push_back(static_cast<uint8_t>(unit));
    needle.push_back(static_cast<uint8_t>(unit >> 8));
  }
  needle.insert(needle.end(), {0, 0});
  for (size_t at = 0; at + needle.size() <= bytes.size(); at += 2) {
    if (std::memcmp(bytes.data() + at, needle.data(), needle.size()) != 0) continue;
    const size_t value = (at + needle.size() + 3) & ~size_t{3};
    std::u16string text;
    for (size_t i = value; i + 1 < bytes.size(); i += 2) {
      const char16_t unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
      if (unit == 0) break;
      text.push_back(unit);
    }
    return text;
  }
  return u"<missing>";
}

TEST(ResourceScriptVersion, FixedPartAndStringsMatchTheDescription) {
  const std::vector<uint8_t> bytes = ResourceBytes(test::win32::kTypeVersion, 1, kKorean);
  ASSERT_FALSE(bytes.empty());
  const VersionInfo& expected = *QuorvexResources().version;

  // The fixed part starts with its signature 0xFEEF04BD.
  const uint8_t signature[] = {0xBD, 0x04, 0xEF, 0xFE};
  const auto fixed =
      std::search(bytes.begin(), bytes.end(), std::begin(signature), std::end(signature));
  ASSERT_NE(fixed, bytes.end());
  const std::vector<uint8_t> rest(fixed, bytes.end());
  Cursor in(rest);
  in.Skip(8);  // signature, structure version
  const auto packed = [](const std::array<uint16_t, 4>& v) {
    return std::pair<uint32_t, uint32_t>{static_cast<uint32_t>(v[0]) << 16 | v[1],
                                         static_cast<uint32_t>(v[2]) << 16 | v[3]};
  };
  const uint32_t fileMs = in.Dword(), fileLs = in.Dword();
  EXPECT_EQ(std::make_pair(fileMs, fileLs), packed(expected.fileVersion));
  const uint32_t productMs = in.Dword(), productLs = in.Dword();
  EXPECT_EQ(std::make_pair(productMs, productLs), packed(expected.productVersion));
  in.Skip(12);  // flags mask, flags, operating system
  EXPECT_EQ(in.Dword(), expected.fileType);

  for (const VersionString& entry : expected.strings) {
    EXPECT_EQ(VersionValue(bytes, entry.key), Utf16(entry.value)) << entry.key;
  }
  EXPECT_NE(VersionValue(bytes, "041204B0"), u"<missing>") << "a Korean, Unicode string table";
}

TEST(ResourceScriptManifest, AsksForCommonControlsSixTheCallersLevelAndDpiAwareness) {
  const std::vector<uint8_t> bytes = ResourceBytes(test::win32::kTypeManifest, 1, kKorean);
  const std::string manifest(bytes.begin(), bytes.end());
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
  EXPECT_NE(manifest.find("level=\"asInvoker\" uiAccess=\"false\""), std::string::npos);
  EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos);
}

}  // namespace
}  // namespace quorvex
