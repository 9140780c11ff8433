/*
 * Fixes, by tables of input and expected output, how sanitize_file_name turns an arbitrary name
 * into one usable path component and what lowercase_extension reads from a name. Long names pass
 * through two limits, first one counted in characters and then one counted in bytes. The last test
 * chains both functions, because RISKY_EXTENSIONS is matched against the extension of the
 * sanitised name.
 */
#include "files/file_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tw {
namespace {

// What follows the last slash or backslash is kept, so "a/b/" leaves nothing and falls back to
// "anhang". Forbidden characters turn into "_", whereas control and invisible ones vanish. Dots
// and spaces are trimmed at the end, but a leading dot survives, as in "  .hidden".
TEST(SanitizeFileName, Table) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // The device name is looked for before the first dot, ignoring spaces in front of that dot:
  // "Aux.tar.gz" and "nul .txt" get the underscore, while "com10.txt" and "xcon.txt" merely
  // contain a device name and stay as they are.
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"C:\\Users\\x\\evil.exe", "evil.exe"},
      {"../../etc/passwd", "passwd"},
      {"a/b/", "anhang"},
      {"", "anhang"},
      {"inv<o>ice?.pdf", "inv_o_ice_.pdf"},
      {"a:b|c\"d*e.txt", "a_b_c_d_e.txt"},
      {"report.pdf. . ..", "report.pdf"},
      {"  .hidden", ".hidden"},
      {"\u00a0 Rechnung M\u00e4rz.pdf\u3000", "Rechnung M\u00e4rz.pdf"},
      {"...", "anhang"},
      {" . ", "anhang"},
      {"\u200b\u200f\x01\u202e\u2066\ufeff\x7f\u0085", "anhang"},
      // A right-to-left override cannot disguise the real extension.
      {"invoice\u202egpj.exe", "invoicegpj.exe"},
      {"tab\there.txt", "tabhere.txt"},
      // Reserved device names, whatever their case and extension.
      {"CON.txt", "_CON.txt"},
      {"con", "_con"},
      {"Aux.tar.gz", "_Aux.tar.gz"},
      {"nul .txt", "_nul .txt"},
      {"com1", "_com1"},
      {"LPT9.log", "_LPT9.log"},
      {"lpt0.txt", "lpt0.txt"},
      {"com10.txt", "com10.txt"},
      {"console.txt", "console.txt"},
      {"xcon.txt", "xcon.txt"},
      {"ill\xff" "formed.txt", "ill\ufffd" "formed.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_file_name(c.name), c.expected) << c.name;
  }
}

TEST(SanitizeFileName, ShortensLongNamesKeepingTheExtension) {
  // This holds 146 letters; with ".PDF" the whole name comes to 150 characters.
  const std::string a150(146, 'a');
  const std::string a100(100, 'a');
  std::string umlauts;
  // Each of the 60 umlauts takes two bytes, so 60 letters plus these are 120 characters but 180
  // bytes, and the name must stay whole.
  for (int i = 0; i < 60; ++i) umlauts += "\u00fc";
  struct Case {
    std::string name;
    std::string expected;
  };
  // A name of 120 characters is left alone; a longer one becomes its first 100 characters plus a
  // lower-cased extension of at most 12. In the last case 98 + 1 + 30 = 129 characters, so the
  // first 100 are the 98 letters, the dot and one "E", and then "." and twelve "e" follow.
  const Case cases[] = {
      {a150 + ".PDF", a100 + ".pdf"},
      // 125 characters with a 20-character extension: 100 + "." + 12.
      {std::string(104, 'n') + ".ABCDEFGHIJKLMNOPQRST", std::string(100, 'n') + ".abcdefghijkl"},
      {std::string(116, 'b') + ".txt", std::string(116, 'b') + ".txt"},
      {std::string(130, 'c'), std::string(100, 'c')},
      // Characters, not bytes, are counted.
      {std::string(60, 'x') + umlauts, std::string(60, 'x') + umlauts},
      // The first 100 characters of the whole name may reach into the extension.
      {std::string(98, 'd') + "." + std::string(30, 'E'), std::string(98, 'd') + ".E." + std::string(12, 'e')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_file_name(c.name), c.expected) << c.name.size();
  }
  EXPECT_EQ(sanitize_file_name(std::string(125, 'y') + ".txt").size(), 104u);
}

TEST(SanitizeFileName, KeepsWithinTheBytesOfOneFileNameComponent) {
  // A file name holds at most 255 bytes: wide characters are dropped from the
  // end of the name before the extension, never inside a character.
  auto repeat = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string name;
    std::string expected;
  };
  // With ".pdf" 251 bytes remain, room for 83 three-byte characters; without it 255 / 3 = 85 fit.
  // For ".docx" 250 / 4 gives 62 emoji. In the mixed case the extension and its dot take 37 bytes
  // and "aaaaaaaaaa." takes 11, which leaves 207 / 3 = 69.
  const Case cases[] = {
      // 90 three-byte characters: 270 bytes, short enough in characters.
      {repeat("\u65e5", 90) + ".pdf", repeat("\u65e5", 83) + ".pdf"},
      {repeat("\u65e5", 90), repeat("\u65e5", 85)},
      // Shortened to 100 characters and its extension first, then by bytes.
      {repeat("\U0001F4C4", 130) + ".DOCX", repeat("\U0001F4C4", 62) + ".docx"},
      // An extension of wide characters is kept to 12 characters.
      {repeat("a", 10) + "." + repeat("\u65e5", 110),
       repeat("a", 10) + "." + repeat("\u65e5", 69) + "." + repeat("\u65e5", 12)},
      {"a." + repeat("\u65e5", 100), "a." + repeat("\u65e5", 12)},
      {repeat("\u65e5", 85), repeat("\u65e5", 85)},
  };
  for (const auto& c : cases) {
    const std::string sanitized = sanitize_file_name(c.name);
    EXPECT_EQ(sanitized, c.expected) << c.name;
    EXPECT_LE(sanitized.size(), 255u) << c.name;
  }
}

TEST(LowercaseExtension, Table) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // The extension follows the last dot of the last path component, and a dot that starts the name
  // does not count: ".profile" has none, while "..x" has "x" after its second dot. Lower-casing
  // can lengthen the text, since U+0130 becomes "i" plus a combining dot.
  const Case cases[] = {
      {"Report.PDF", "pdf"},
      {"archive.tar.GZ", "gz"},
      {".profile", ""},
      {"README", ""},
      {"name.", ""},
      {"..", ""},
      {"..x", "x"},
      {".a.B", "b"},
      {"dir.d/file", ""},
      {"dir/Foto.J\u00c4G", "j\u00e4g"},
      {"x.\u0130", "i\u0307"},
      {"x.\xff", "\ufffd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lowercase_extension(c.name), c.expected) << c.name;
  }
}

TEST(RiskyExtensions, MatchTheLowerCasedExtensionOfSanitisedNames) {
  auto risky = [](std::string_view name) {
    return std::ranges::find(RISKY_EXTENSIONS, lowercase_extension(sanitize_file_name(name))) != RISKY_EXTENSIONS.end();
  };
  EXPECT_TRUE(risky("Setup.EXE"));
  EXPECT_TRUE(risky("invoice.pdf\u200b.Js"));
  EXPECT_TRUE(risky("x.settingcontent-ms"));
  EXPECT_TRUE(risky("page.shtml"));
  EXPECT_TRUE(risky("run.sh"));
  EXPECT_FALSE(risky("report.pdf"));
  EXPECT_FALSE(risky("exe"));
  EXPECT_FALSE(risky("x.exe2"));
  for (auto extension : RISKY_EXTENSIONS) {
    // An entry that differed from its own lower-cased extension could never match in the lookup
    // above.
    EXPECT_EQ(lowercase_extension(std::string("f.") + std::string(extension)), extension);
    EXPECT_EQ(std::ranges::count(RISKY_EXTENSIONS, extension), 1) << extension;
  }
}

}  // namespace
}  // namespace tw
