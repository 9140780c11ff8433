// Every charset label browsers know, read over its encoding's whole byte
// range and compared with what a browser reads there. The reference is
// data/whatwg_decodings.txt, generated from a decoder of the browsers'
// tables (data/generate_whatwg_decodings.mjs says how): every byte alone,
// every lead/trail pair of the multi-byte tables, the four-byte and
// three-byte forms, broken sequences and those cut off at the end. A place
// where the reading knowingly differs is listed below with the reason; any
// other difference fails, and so does a listed one that no longer occurs.
// Unreadable bytes count too: each must give as many marks as in a browser,
// and the ASCII bytes after them must be kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mime/charset_labels.hpp"
#include "mime/gmime.hpp"
#include "records/unicode.hpp"

namespace tw {
namespace {

struct ItemSet {
  std::string encoding;
  std::string prefix;
  std::string suffix;
  std::string separator;
  std::vector<std::vector<unsigned char>> ranges;
  std::vector<std::string> expected;  // each item's text, UTF-8
};

struct Reference {
  std::vector<std::pair<std::string, std::string>> labels;  // label, encoding
  std::vector<ItemSet> sets;
  std::map<std::string, std::string> same;  // an encoding read as another
};

std::string from_hex(const std::string& text) {
  if (text == "-") return {};
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::vector<unsigned char> range_of(const std::string& text) {
  std::vector<unsigned char> out;
  std::stringstream parts(text);
  std::string part;
  while (std::getline(parts, part, ',')) {
    const auto dash = part.find('-');
    const unsigned first = std::stoul(part.substr(0, dash), nullptr, 16);
    const unsigned last = dash == std::string::npos ? first : std::stoul(part.substr(dash + 1), nullptr, 16);
    for (unsigned b = first; b <= last; ++b) out.push_back(static_cast<unsigned char>(b));
  }
  return out;
}

std::string utf8_of(const std::vector<char32_t>& code_points) {
  std::string out;
  for (const char32_t c : code_points) append_utf8(out, c);
  return out;
}

// One token of a set's list (see the generator for the forms), appended to
// `out` as the texts of the items it stands for.
void expand(const std::string& token, char32_t& previous, std::vector<std::string>& out) {
  std::string body = token;
  std::size_t count = 1;
  char32_t step = 1;
  bool repeat = false;
  if (const auto star = body.find('*'); star != std::string::npos) {
    count = std::stoul(body.substr(star + 1));
    body.resize(star);
    repeat = true;
  } else if (const auto colon = body.find(':'); colon != std::string::npos) {
    std::string tail = body.substr(colon + 1);
    body.resize(colon);
    if (const auto slash = tail.find('/'); slash != std::string::npos) {
      step = static_cast<char32_t>(std::stoul(tail.substr(slash + 1), nullptr, 16));
      tail.resize(slash);
    }
    count = std::stoul(tail);
  }
  std::vector<char32_t> points;
  if (body != "~") {
    std::stringstream parts(body);
    std::string part;
    while (std::getline(parts, part, '_')) {
      if (part[0] == '+') {
        points.push_back(previous + static_cast<char32_t>(std::stoul(part.substr(1), nullptr, 16)));
      } else if (part[0] == '-') {
        points.push_back(previous - static_cast<char32_t>(std::stoul(part.substr(1), nullptr, 16)));
      } else {
        points.push_back(static_cast<char32_t>(std::stoul(part, nullptr, 16)));
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(utf8_of(points));
    if (!points.empty()) previous = points.back();
    if (!repeat && !points.empty()) points.back() += step;
  }
}

const Reference& reference() {
  static const Reference loaded = [] {
    Reference ref;
    std::ifstream in(std::string(TW_MIME_DATA) + "/whatwg_decodings.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    ItemSet* current = nullptr;
    char32_t previous = 0;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::stringstream words(line);
      std::string word;
      words >> word;
      if (current == nullptr && word == "label") {
        std::string label, encoding;
        words >> label >> encoding;
        ref.labels.emplace_back(label, encoding);
      } else if (current == nullptr && word == "same") {
        std::string encoding, other;
        words >> encoding >> other;
        ref.same[encoding] = other;
      } else if (current == nullptr && word == "set") {
        ItemSet set;
        std::string prefix, suffix, separator;
        words >> set.encoding >> prefix >> suffix >> separator;
        set.prefix = from_hex(prefix);
        set.suffix = from_hex(suffix);
        set.separator = from_hex(separator);
        while (words >> word) set.ranges.push_back(range_of(word));
        ref.sets.push_back(std::move(set));
        current = &ref.sets.back();
        previous = 0;
      } else if (current != nullptr && word == "end") {
        current = nullptr;
      } else if (current != nullptr) {
        do {
          expand(word, previous, current->expected);
        } while (words >> word);
      } else {
        ADD_FAILURE() << "unreadable line: " << line;
      }
    }
    return ref;
  }();
  return loaded;
}

// The items of a set, in the order of its list.
std::vector<std::string> items_of(const ItemSet& set) {
  std::vector<std::string> items{set.prefix};
  for (const auto& range : set.ranges) {
    std::vector<std::string> longer;
    longer.reserve(items.size() * range.size());
    for (const auto& item : items) {
      for (const unsigned char byte : range) longer.push_back(item + static_cast<char>(byte));
    }
    items = std::move(longer);
  }
  for (auto& item : items) item += set.suffix;
  return items;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t begin = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
    out.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  out.push_back(text.substr(begin));
  return out;
}

std::string hex_of(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(digits[static_cast<unsigned char>(c) & 15]);
  }
  return out;
}

// "U+0041 U+FFFD" for "A�".
std::string code_points_of(const std::string& text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char piece[16];
    std::snprintf(piece, sizeof piece, "%sU+%04X", out.empty() ? "" : " ",
                  static_cast<unsigned>(next_char(text, pos)));
    out += piece;
  }
  return out.empty() ? "nothing" : out;
}

struct Difference {
  std::string item;  // bytes, hex
  std::string ours;
  std::string theirs;
};

// A set as one input, the items each followed by the separator, and the
// text it should give; made once for all the labels of an encoding.
struct Prepared {
  std::vector<std::string> items;
  std::string input;
  std::string expected;
  // Which item each line of the expected text belongs to: an item may hold
  // a line break of its own (UTF-16's 0A 00).
  std::vector<std::size_t> item_of_line;
};

const Prepared& prepared(const ItemSet& set) {
  static std::map<const ItemSet*, Prepared> made;
  auto [entry, added] = made.try_emplace(&set);
  Prepared& out = entry->second;
  if (!added) return out;
  out.items = items_of(set);
  EXPECT_EQ(out.items.size(), set.expected.size()) << set.encoding;
  out.items.resize(std::min(out.items.size(), set.expected.size()));
  for (std::size_t i = 0; i < out.items.size(); ++i) {
    out.input += out.items[i] + set.separator;
    out.expected += set.expected[i] + "\n";
    const auto breaks = std::count(set.expected[i].begin(), set.expected[i].end(), '\n');
    out.item_of_line.insert(out.item_of_line.end(), static_cast<std::size_t>(breaks) + 1, i);
  }
  return out;
}

// Where the reading of `label` differs from the reference, item by item.
std::vector<Difference> differences(const std::string& label, const ItemSet& set) {
  const Prepared& made = prepared(set);
  if (set.separator.empty()) {
    // Sequences cut off at the end of a text: each item is a text of its own.
    std::vector<Difference> out;
    for (std::size_t i = 0; i < made.items.size(); ++i) {
      const std::string alone = mime::to_utf8(made.items[i], label.c_str());
      if (alone != set.expected[i]) out.push_back({hex_of(made.items[i]), alone, set.expected[i]});
    }
    return out;
  }
  const std::string text = mime::to_utf8(made.input, label.c_str());
  if (text == made.expected) return {};
  const std::vector<std::string> theirs = lines_of(made.expected);
  const std::vector<std::string> ours = lines_of(text);
  std::vector<Difference> out;
  if (ours.size() != theirs.size()) {
    // An item swallowed a separator or made one: read each alone to tell which.
    ADD_FAILURE() << label << ": the items run together (" << ours.size() << " lines for " << theirs.size()
                  << ")";
    for (std::size_t i = 0; i < made.items.size(); ++i) {
      const std::string alone = mime::to_utf8(made.items[i], label.c_str());
      if (alone != set.expected[i]) out.push_back({hex_of(made.items[i]), alone, set.expected[i]});
    }
    return out;
  }
  for (std::size_t line = 0; line + 1 < theirs.size(); ++line) {
    if (ours[line] == theirs[line]) continue;
    const std::string item = hex_of(made.items[made.item_of_line[line]]);
    if (!out.empty() && out.back().item == item) continue;
    out.push_back({item, ours[line], theirs[line]});
  }
  return out;
}

// Where the reading knowingly differs from browsers': the items, in hex,
// of an encoding that differ under every one of its labels.
struct KnownDifference {
  const char* encoding;
  const char* items;
};
const KnownDifference KNOWN[] = {
    // Big5 is read by glibc's BIG5-HKSCS, which has the Hong Kong characters
    // mailers write, but not the control pictures of row A3, reads a dozen
    // symbols of rows A1 and A2 as Big5's first tables did (U+2022 for the
    // hyphenation point A145, U+00A5 for the full-width yen sign A244) and
    // lacks a hundred pairs browsers took from HKSCS-2008 and later.
    {"big5",
     "8E69 8E6F 8E7E 8EAB 8EB4 8ECD 8ED0 8F57 8F69 8F6E 8FCB 8FCC 8FFE 906D 907A 90DC 90F1 91BF 9244 "
     "92AF 92B0 92B1 92B2 92C8 92D1 9447 94CA 95D9 9644 96ED 96FC 9B76 9B78 9B7B 9BC6 9BDE 9BEC 9BF6 "
     "9C42 9C53 9C62 9C68 9C6B 9C77 9CBC 9CBD 9CD0 9D57 9D5A 9DC4 9EA9 9EEF 9EFD 9F60 9F66 9FCB 9FD8 "
     "A063 A077 A0D5 A0DF A0E4 A145 A14E A15A A1C2 A1C3 A1C5 A1E3 A1F2 A1F3 A1FE A240 A241 A242 A244 "
     "A246 A247 A2CC A2CE A3C0 A3C1 A3C2 A3C3 A3C4 A3C5 A3C6 A3C7 A3C8 A3C9 A3CA A3CB A3CC A3CD A3CE "
     "A3CF A3D0 A3D1 A3D2 A3D3 A3D4 A3D5 A3D6 A3D7 A3D8 A3D9 A3DA A3DB A3DC A3DD A3DE A3DF A3E0 A3E1 "
     "C6CF C6D3 C6D5 C6D7 C6DE C6DF FA5F FA66 FABD FAC5 FAD5 FB48 FBB8 FBF3 FBF9 FC4F FC6C FCB9 FCE2 "
     "FCF1 FDB7 FDB8 FDBB FDF1 FE52 FE6F FEAA FEDD"},
};

std::set<std::string> known_items(const std::string& encoding) {
  std::set<std::string> out;
  for (const auto& known : KNOWN) {
    if (encoding != known.encoding) continue;
    std::stringstream items(known.items);
    std::string item;
    while (items >> item) out.insert(item);
  }
  return out;
}

TEST(WholeRange, EveryLabelReadsItsEncodingsWholeRangeAsBrowsersDo) {
  const Reference& ref = reference();
  ASSERT_GT(ref.labels.size(), 200u);
  std::map<std::string, std::vector<const ItemSet*>> sets_of;
  for (const auto& set : ref.sets) sets_of[set.encoding].push_back(&set);
  std::set<std::string> checked;  // the encodings read under some label
  for (const auto& [label, encoding] : ref.labels) {
    SCOPED_TRACE(label);
    // Browsers read no text under these labels: "replacement" ones (the
    // ISO-2022 forms of Chinese and Korean, HZ) give one mark, and
    // x-user-defined puts bytes in the private-use area. Mail still carries
    // the former, which iconv reads as named, and the latter is no charset
    // a mailer writes: neither is read as browsers read them.
    if (encoding == "replacement" || encoding == "x-user-defined") {
      EXPECT_FALSE(mime::encoding_of_label(label).has_value());
      continue;
    }
    const std::string read_as = ref.same.contains(encoding) ? ref.same.at(encoding) : encoding;
    EXPECT_TRUE(sets_of.contains(read_as)) << encoding;
    checked.insert(read_as);
    const std::set<std::string> known = known_items(read_as);
    std::set<std::string> seen;
    for (const ItemSet* set : sets_of[read_as]) {
      for (const auto& difference : differences(label, *set)) {
        if (known.contains(difference.item)) {
          seen.insert(difference.item);
          continue;
        }
        ADD_FAILURE() << encoding << " " << difference.item << ": ours " << code_points_of(difference.ours)
                      << ", theirs " << code_points_of(difference.theirs);
      }
    }
    // A listed difference that is gone is taken off the list.
    for (const auto& item : known)
      EXPECT_TRUE(seen.contains(item)) << encoding << " " << item << " reads alike now";
  }
  // Every set of the reference was read under some label.
  for (const auto& [encoding, sets] : sets_of) EXPECT_TRUE(checked.contains(encoding)) << encoding;
}

}  // namespace
}  // namespace tw
