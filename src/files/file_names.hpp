#pragma once
// Attachment names made safe as one file-name component on every system the
// file may travel to (Windows rules included), and the extensions that are
// never opened directly.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

// The name used when nothing usable is left of an attachment's name.
inline constexpr std::string_view FALLBACK_FILE_NAME = "anhang";

// Names longer than this many characters are shortened.
inline constexpr std::size_t FILE_NAME_MAX_CHARS = 120;

// The most bytes one file-name component holds on Linux; names of wide
// characters can pass the character limit and still exceed it.
inline constexpr std::size_t FILE_NAME_MAX_BYTES = 255;

std::string sanitize_file_name(std::string_view name);

// Drops control and invisible format characters (they can disguise the real
// extension) and replaces the characters Windows forbids with "_".
std::string filter_file_name_chars(std::string_view text);

// The first `count` characters (Unicode scalar values).
std::string take_chars(std::string_view text, std::size_t count);

// "pdf" for "Report.PDF"; "" for ".profile", "README" and "name.".
std::string lowercase_extension(std::string_view name);

// Types that can run code or script when opened, compared as whole texts
// with `lowercase_extension`.
inline constexpr std::array<std::string_view, 97> RISKY_EXTENSIONS{
    "exe",        "msi",          "msp",         "msix",       "msixbundle", "appx",       "appxbundle",
    "appinstaller", "bat",        "cmd",         "com",        "scr",        "pif",        "ps1",
    "ps1xml",     "psm1",         "psd1",        "vbs",        "vbe",        "vb",         "js",
    "jse",        "mjs",          "ws",          "wsf",        "wsh",        "wsc",        "sct",
    "hta",        "chm",          "hlp",         "lnk",        "url",        "scf",        "inf",
    "jar",        "jnlp",         "sh",          "bash",       "zsh",        "fish",       "csh",
    "run",        "bin",          "out",         "appimage",   "desktop",    "deb",        "rpm",
    "flatpak",    "flatpakref",   "snap",        "apk",        "dmg",        "pkg",        "app",
    "command",    "reg",          "cpl",         "msc",        "dll",        "ocx",        "sys",
    "drv",        "iso",          "img",         "vhd",        "vhdx",       "udf",        "gadget",
    "application", "settingcontent-ms", "library-ms", "search-ms", "theme",  "themepack",  "xll",
    "wll",        "py",           "pyw",         "pyc",        "pyz",        "pl",         "rb",
    "php",        "lua",          "ahk",         "au3",        "diagcab",    "diagpkg",    "mht",
    "mhtml",      "svg",          "html",        "htm",        "xhtml",      "shtml",
};

}  // namespace tw
