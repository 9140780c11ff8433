/*
 * Builds the tray icon and its menu, acts on menu choices and shows the unread count. The pictures
 * are computed pixel by pixel into RGBA buffers, so no image file is needed. Menu actions and the
 * badge go through Desktop, while ShellFlags carries whether a tray exists and which count was
 * shown last.
 */
#include "shell/tray_menu.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "shell/ui_text.hpp"
#include "records/events.hpp"

namespace tw {
namespace {

// Rows lie one after another, four bytes a pixel: in a 16 wide image (2, 1) starts at (16 + 2) * 4
// = 72. Nothing checks the bounds, so x and y must lie inside the image.
void put(RgbaImage& image, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 4;
  image.pixels[i] = r;
  image.pixels[i + 1] = g;
  image.pixels[i + 2] = b;
  image.pixels[i + 3] = a;
}

// Inside the flat rhombus centred at (cx, cy) with half-width w and
// half-height h.
bool in_rhombus(float x, float y, float cx, float cy, float w, float h) {
  // The distances, as shares of w and h, may add up to 1: with w 20 and h 9, a point 10 across and
  // 4.5 down lies just on the edge.
  return std::fabs(x - cx) / w + std::fabs(y - cy) / h <= 1.0f;
}

}  // namespace

std::unique_ptr<Tray> setup_tray(std::shared_ptr<Desktop> desktop, ShellFlags& flags) {
  try {
    TrayOptions options;
    options.id = "main";
    options.title = "Tarnwick Mail";
    options.tooltip = "Tarnwick Mail";
    options.icon = tray_icon_image();
    options.menu = {{"open", std::string(ui_text("Öffnen", "Open"))},
                    {"compose", std::string(ui_text("Verfassen", "Compose"))},
                    {"", ""},
                    {"quit", std::string(ui_text("Beenden", "Quit"))}};
    // The callbacks hold their own shared pointer, so the desktop lives at least as long as they
    // do.
    options.on_menu = [desktop](const std::string& id) { on_tray_menu_event(*desktop, id); };
    options.on_activate = [desktop] { desktop->show_main_window(); };
    auto tray = Tray::create(std::move(options));
    if (!tray) {
      std::fprintf(stderr, "[tray] %s\n", format_command_error(tray.error()).c_str());
      return nullptr;
    }
    // Set only once the tray exists, because run_setup leaves the window hidden on the strength of
    // it.
    flags.tray_available.store(true);
    return std::move(tray).value();
  } catch (const std::exception&) {
    std::fprintf(stderr, "[tray] nicht verfügbar\n");
    return nullptr;
  }
}

void on_tray_menu_event(Desktop& desktop, const std::string& id) {
  if (id == "open") {
    desktop.show_main_window();
  } else if (id == "compose") {
    // The window is brought up first, then the page is told to compose through the same
    // "mail-event" channel the mail engine's events use.
    desktop.show_main_window();
    std::string payload;
    serialize_mail_event(payload, MailEvent{mail_event::Command{"compose"}});
    desktop.emit("mail-event", std::move(payload));
  } else if (id == "quit") {
    desktop.request_exit(0);
  }
}

std::string unread_tooltip(std::int64_t count) {
  // Zero and negative counts give the bare name; 3 gives "Tarnwick Mail – 3 unread" in English.
  if (count < 1) return "Tarnwick Mail";
  return "Tarnwick Mail \u2013 " + std::to_string(count) + " " + std::string(ui_text("ungelesen", "unread"));
}

RgbaImage unread_overlay() {
  RgbaImage image{16, 16, std::vector<std::uint8_t>(16 * 16 * 4)};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // The centre 7.5 lies between pixels 7 and 8, which keeps the disc symmetric in 0 to 15.
      const float d = std::hypot(static_cast<float>(x) - 7.5f, static_cast<float>(y) - 7.5f);
      // Opaque up to distance 6.5, then fading: 7.0 gives 127, and from 7.5 on the pixel is
      // transparent.
      const float alpha = 255.0f * std::min(1.0f, std::max(0.0f, 7.5f - d));
      const auto a = static_cast<std::uint8_t>(std::clamp(alpha, 0.0f, 255.0f));
      if (d <= 6.0f) {
        put(image, x, y, 224, 25, 90, a);
      } else {
        put(image, x, y, 255, 255, 255, a);
      }
    }
  }
  return image;
}

RgbaImage tray_icon_image() {
  constexpr int SIZE = 64;
  RgbaImage image{SIZE, SIZE, std::vector<std::uint8_t>(SIZE * SIZE * 4)};
  for (int y = 0; y < SIZE; ++y) {
    for (int x = 0; x < SIZE; ++x) {
      // Shapes are tested at the pixel's centre, hence the half.
      const float px = static_cast<float>(x) + 0.5f;
      const float py = static_cast<float>(y) + 0.5f;
      // A dark square with corners rounded at radius 12.
      const float qx = std::max(std::fabs(px - 32.0f) - 20.0f, 0.0f);
      const float qy = std::max(std::fabs(py - 32.0f) - 20.0f, 0.0f);
      if (std::hypot(qx, qy) > 12.0f) continue;
      put(image, x, y, 28, 23, 26, 255);
      // Three stacked flat rhombi, bottom to top: dark grey, light grey, accent.
      if (in_rhombus(px, py, 32.0f, 41.0f, 20.0f, 9.0f)) put(image, x, y, 96, 90, 94, 255);
      if (in_rhombus(px, py, 32.0f, 33.0f, 20.0f, 9.0f)) put(image, x, y, 196, 190, 192, 255);
      if (in_rhombus(px, py, 32.0f, 25.0f, 20.0f, 9.0f)) {
        // The accent shades toward a lighter pink at the top.
        const float t = std::clamp((py - 16.0f) / 18.0f, 0.0f, 1.0f);
        put(image, x, y, static_cast<std::uint8_t>(240 - 16 * t), static_cast<std::uint8_t>(110 - 85 * t),
            static_cast<std::uint8_t>(150 - 60 * t), 255);
      }
    }
  }
  return image;
}

void set_unread_badge(Desktop& desktop, ShellFlags& flags, std::int64_t count) {
  // The exchange stores and compares in one atomic step, so a repeated count costs no desktop
  // calls.
  if (flags.last_unread.exchange(count) == count) return;
  desktop.set_tray_tooltip(unread_tooltip(count));
  desktop.set_unread_overlay(count >= 1 ? std::optional<RgbaImage>(unread_overlay()) : std::nullopt, count);
}

}  // namespace tw
