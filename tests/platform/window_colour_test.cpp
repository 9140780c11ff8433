/*
 * Checks that window_background_css writes the alpha with a point and three decimals even when the
 * process locale uses a decimal comma.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/app.hpp"

namespace tw {
namespace {

// Switches the whole process locale, as the toolkit does at start, and back.
class ProcessLocale {
 public:
  // setlocale with a null name only reads the setting. The result is copied into old_ at once,
  // because a later call may overwrite the string it points to.
  explicit ProcessLocale(const char* name) : old_(std::setlocale(LC_ALL, nullptr)) {
    active_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ProcessLocale() { std::setlocale(LC_ALL, old_.c_str()); }
  bool active() const { return active_; }

 private:
  std::string old_;
  bool active_ = false;
};

TEST(WindowColour, CssNumbersIgnoreTheLocale) {
  struct Case {
    Rgba colour;
    const char* css;
  };
  // Alpha is scaled from 0-255 to 0-1, so 128 / 255 gives 0.502.
  const Case cases[] = {
      {{17, 13, 15, 255}, "window { background-color: rgba(17,13,15,1.000); }"},
      {{244, 241, 239, 255}, "window { background-color: rgba(244,241,239,1.000); }"},
      {{0, 0, 0, 128}, "window { background-color: rgba(0,0,0,0.502); }"},
      {{255, 255, 255, 0}, "window { background-color: rgba(255,255,255,0.000); }"},
  };
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    ProcessLocale guard(locale);
    ASSERT_TRUE(guard.active()) << locale << " is not installed; scripts/setup generates it";
    for (const Case& c : cases) EXPECT_EQ(window_background_css(c.colour), c.css) << locale;
  }
}

}  // namespace
}  // namespace tw
