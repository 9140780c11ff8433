/*
 * Checks the interface files embedded in the program against the build output under
 * TARNWICK_UI_DIST, and then the ways they are handed out. A path is looked up in an AssetTable,
 * the file found is decompressed, and its bytes leave either as a response with headers or as a
 * page with the policy written into its head. Tests of intact files use the table from
 * embedded_assets(), while those for damaged or unusual files build a one-entry table from bytes
 * made here.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_context.hpp"
#include "platform/assets.hpp"
#include "platform/embedded_assets.hpp"

namespace tw {
namespace {

// The path brings its own leading slash, so it is appended to the directory as it is. Binary mode
// keeps line endings untouched for the byte comparison. A file that cannot be opened records a
// failure and yields an empty string, and the test runs on.
std::string read_dist_file(std::string_view path) {
  std::ifstream in(std::string(TARNWICK_UI_DIST) + std::string(path), std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Goes in as the capacity of the buffer and comes back as the number of bytes written, which is
  // why the buffer is trimmed to it afterwards.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// Names are compared with case. The marker returned for a missing header keeps it distinct from
// one that is present but empty.
std::string header(const AssetResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "<absent>";
}

// "/assets/<stem>-<8 hash characters><extension>", or a fixed path when the
// shape has no extension.
bool has_shape(std::string_view path, std::string_view stem, std::string_view extension) {
  if (extension.empty()) return path == stem;
  const std::string prefix = "/assets/" + std::string(stem) + "-";
  if (!path.starts_with(prefix) || !path.ends_with(extension)) return false;
  // For "/assets/index-AbC_12-x.js" this is 25 - 14 - 3 = 8 characters, "AbC_12-x". The lengths
  // cannot overlap for the shapes used here, since the prefix ends in "-" and the extensions start
  // with ".".
  const std::string_view hash = path.substr(prefix.size(), path.size() - prefix.size() - extension.size());
  if (hash.size() != 8) return false;
  for (const char c : hash) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

TEST(EmbeddedAssets, HoldExactlyThePageItsTwoScriptsItsStylesheetAndFiveFonts) {
  struct Shape {
    const char* stem;
    const char* extension;
    const char* content_type;
  };
  const std::vector<Shape> shapes = {
      {"/index.html", "", "text/html; charset=utf-8"},
      {"index", ".js", "text/javascript; charset=utf-8"},
      {"app", ".js", "text/javascript; charset=utf-8"},
      {"index", ".css", "text/css; charset=utf-8"},
      {"geist-400", ".woff2", "font/woff2"},
      {"geist-500", ".woff2", "font/woff2"},
      {"geist-600", ".woff2", "font/woff2"},
      {"geist-mono-var", ".woff2", "font/woff2"},
      {"bricolage-grotesque-var", ".woff2", "font/woff2"},
  };
  const AssetTable table = embedded_assets();
  // Equal counts together with exactly one match per shape rule out stray files, because no path
  // can fit two of these shapes. A new asset therefore needs its own row above.
  ASSERT_EQ(table.files.size(), shapes.size());
  for (const Shape& shape : shapes) {
    int matches = 0;
    for (const EmbeddedFile& file : table.files) {
      if (!has_shape(file.path, shape.stem, shape.extension)) continue;
      ++matches;
      EXPECT_EQ(file.content_type, shape.content_type) << file.path;
    }
    EXPECT_EQ(matches, 1) << shape.stem << shape.extension;
  }
}

TEST(EmbeddedAssets, DecompressToTheBytesOfTheInterfaceBuild) {
  for (const EmbeddedFile& file : embedded_assets().files) {
    auto bytes = decompress_file(file);
    ASSERT_TRUE(bytes) << file.path;
    // Holds only while the embedded files and the directory come from the same build.
    EXPECT_EQ(*bytes, read_dist_file(file.path)) << file.path;
  }
}

TEST(EmbeddedAssets, PageRefersToEveryOtherFileByItsPath) {
  const AssetTable table = embedded_assets();
  const std::string page = *decompress_file(*table.find("/index.html"));
  std::string stylesheet;
  for (const EmbeddedFile& file : table.files) {
    if (file.path.ends_with(".css")) stylesheet = *decompress_file(file);
  }
  EXPECT_NE(page.find("<html lang=\"de\">"), std::string::npos);
  EXPECT_NE(page.find("<title>Tarnwick Mail</title>"), std::string::npos);
  EXPECT_NE(page.find("<div id=\"root\"></div>"), std::string::npos);
  for (const EmbeddedFile& file : table.files) {
    if (file.path == "/index.html") continue;
    // Fonts are loaded from the stylesheet, so their hashed paths appear there; scripts and the
    // stylesheet are named in the page itself.
    const std::string& referrer = file.path.ends_with(".woff2") ? stylesheet : page;
    EXPECT_NE(referrer.find(std::string(file.path)), std::string::npos) << file.path;
  }
}

TEST(ContentSecurityPolicy, IsExactlyThePagePolicy) {
  // The whole text is compared, so a changed source, order or space has to be repeated here.
  // Inline styles are allowed, but script-src has no such exception, so inline scripts do not run.
  EXPECT_EQ(CONTENT_SECURITY_POLICY,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
            "data: https: http:; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; "
            "frame-src 'self' about:; object-src 'none'; base-uri 'none'; form-action 'none'");
  EXPECT_EQ(CONTENT_SECURITY_POLICY.size(), 256u);
  EXPECT_EQ(build_app_context(embedded_assets()).content_security_policy, CONTENT_SECURITY_POLICY);
}

TEST(ServeAsset, AnswersAKnownPathWithItsBytesTypeAndPolicy) {
  const AssetTable table = embedded_assets();
  const AssetResponse response = serve_asset(table, CONTENT_SECURITY_POLICY, "/index.html");
  EXPECT_EQ(response.status, 200);
  // Compared with the uncompressed build file: the body carries the plain bytes, not the Brotli
  // stream.
  EXPECT_EQ(response.body, read_dist_file("/index.html"));
  EXPECT_EQ(header(response, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(header(response, "Content-Security-Policy"), CONTENT_SECURITY_POLICY);
  EXPECT_EQ(header(response, "X-Content-Type-Options"), "nosniff");
}

TEST(ServeAsset, FindsNothingButTheExactPaths) {
  const AssetTable table = embedded_assets();
  // Lookup is literal: no default page for a directory, no case folding, no resolving of dot
  // segments, no percent decoding. "/assets/index.js" fails because the real name carries a hash.
  for (const char* path : {"", "/", "/index.htm", "/index.html/", "//index.html", "/INDEX.HTML",
                           "index.html", "/assets/../index.html", "/./index.html", "/assets/",
                           "/assets/index.js", "/index.html%00"}) {
    const AssetResponse response = serve_asset(table, CONTENT_SECURITY_POLICY, path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_TRUE(response.body.empty()) << path;
    // A 404 carries the same protective headers as a hit.
    EXPECT_EQ(header(response, "Content-Security-Policy"), CONTENT_SECURITY_POLICY) << path;
    EXPECT_EQ(header(response, "X-Content-Type-Options"), "nosniff") << path;
  }
}

// The document the view loads without asking the asset scheme: the served
// page with the policy its header would carry, ahead of every other element.
TEST(PageDocument, IsTheServedPageWithItsPolicyFirstInItsHead) {
  const AssetTable table = embedded_assets();
  const std::optional<std::string> page = page_document(table, CONTENT_SECURITY_POLICY, "/index.html");
  ASSERT_TRUE(page);
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(CONTENT_SECURITY_POLICY) + "\" />";
  const std::size_t head = page->find("<head>");
  const std::size_t policy = page->find(meta);
  ASSERT_NE(policy, std::string::npos);
  // A policy in a meta element governs only what comes after it, so nothing but white space may
  // stand between it and the opening tag, whose length is the 6 added here.
  EXPECT_EQ(page->find_first_not_of(" \n", head + 6), policy);
  EXPECT_EQ(page->find('<', head + 6), policy);
  std::string without = *page;
  // Cuts from just after the head tag to the end of the meta element, including any white space
  // put before it. What is left must equal the build file, which shows that nothing else was
  // changed.
  without.erase(head + 6, policy + meta.size() - (head + 6));
  EXPECT_EQ(without, read_dist_file("/index.html"));
}

TEST(PageDocument, QuotesThePolicyAndRefusesWhatIsNoPage) {
  const AssetTable table = embedded_assets();
  const std::optional<std::string> quoted = page_document(table, "a \"b\" <c> & d", "/index.html");
  ASSERT_TRUE(quoted);
  // A bare quote would end the attribute early. The ampersands of the new entities must not be
  // escaped a second time, or "&quot;" would turn into "&amp;quot;".
  EXPECT_NE(quoted->find("content=\"a &quot;b&quot; &lt;c&gt; &amp; d\""), std::string::npos);

  std::string script_path;
  for (const EmbeddedFile& file : table.files) {
    if (file.path.ends_with(".js")) script_path = file.path;
  }
  // An unknown path, a path without its leading slash, and a script that is in the table but is no
  // page.
  for (const std::string& path : {std::string("/missing.html"), std::string("index.html"), script_path}) {
    EXPECT_FALSE(page_document(table, CONTENT_SECURITY_POLICY, path)) << path;
  }

  // Without a head tag there is no place for the policy, so the answer is no page rather than a
  // page without it.
  const std::string headless = "<!doctype html><html><body></body></html>";
  const std::vector<std::uint8_t> compressed = brotli(headless);
  const EmbeddedFile files[] = {{"/bare.html", "text/html; charset=utf-8", compressed, headless.size()}};
  EXPECT_FALSE(page_document(AssetTable{files}, CONTENT_SECURITY_POLICY, "/bare.html"));
}

TEST(DecompressFile, RefusesDamagedStreamsAndWrongLengths) {
  const std::string text = "<!doctype html><title>x</title>";
  const std::vector<std::uint8_t> good = brotli(text);
  std::vector<std::uint8_t> cut(good.begin(), good.end() - 2);
  std::vector<std::uint8_t> garbage = {0xff, 0xfe, 0x00, 0x13, 0x37};

  struct Case {
    const char* name;
    std::span<const std::uint8_t> stream;
    std::size_t size;
    bool ok;
  };
  // The text has 31 bytes, and the recorded size must match exactly: 30 and 32 are refused
  // although the stream itself is intact. The streams are views of the vectors above, which must
  // outlive this list.
  const std::vector<Case> cases = {
      {"intact", good, text.size(), true},
      {"longer than recorded", good, text.size() - 1, false},
      {"shorter than recorded", good, text.size() + 1, false},
      {"cut stream", cut, text.size(), false},
      {"not brotli", garbage, text.size(), false},
  };
  for (const Case& c : cases) {
    const EmbeddedFile file{"/x.html", "text/html", c.stream, c.size};
    auto bytes = decompress_file(file);
    EXPECT_EQ(bytes.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*bytes, text);
    }
  }

  // The path is found but its bytes cannot be decompressed, which gives 500 rather than 404, with
  // no partial output in the body.
  const EmbeddedFile broken{"/broken.html", "text/html", garbage, 10};
  const AssetTable table{std::span<const EmbeddedFile>(&broken, 1)};
  const AssetResponse response = serve_asset(table, CONTENT_SECURITY_POLICY, "/broken.html");
  EXPECT_EQ(response.status, 500);
  EXPECT_TRUE(response.body.empty());
}

}  // namespace
}  // namespace tw
