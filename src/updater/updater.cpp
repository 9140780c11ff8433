/*
 * Carries an update from the feed to the installed file. check_for_update fetches the feed and
 * answers an offer only for a newer version; download_update fetches the offered package and
 * verifies it; install_update verifies it again, checks that it can run here and replaces the
 * AppImage. The offer links the steps: its signature and version are what the package bytes are
 * measured against. No step changes the disk before the final replacement.
 */
#include "updater/updater.hpp"

#include <elf.h>

#include <cstddef>
#include <cstdlib>

#include "updater/minisign.hpp"
#include "updater/replace_file.hpp"
#include "updater/version.hpp"

namespace tw {
namespace {

namespace asio = boost::asio;

CommandError bad_update(std::string detail) { return command_error_new(ErrorCode::unknown, std::move(detail)); }

// The ELF header fields of a program this build's processor runs. On a
// processor without an entry no package is taken.
#if defined(__x86_64__)
constexpr int ELF_MACHINE = EM_X86_64;
#elif defined(__aarch64__)
constexpr int ELF_MACHINE = EM_AARCH64;
#elif defined(__i386__)
constexpr int ELF_MACHINE = EM_386;
#elif defined(__arm__)
constexpr int ELF_MACHINE = EM_ARM;
#else
// The machine number read from a package lies between 0 and 65535, so -1 equals none of them.
constexpr int ELF_MACHINE = -1;
#endif
constexpr bool ELF_64 = sizeof(void*) == 8;
constexpr unsigned char ELF_CLASS = ELF_64 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char ELF_DATA = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
constexpr std::size_t ELF_HEADER_SIZE = ELF_64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);

// Refuses a package that would not start here once it replaced the
// AppImage: it must be an ELF program of this processor's class, byte order
// and machine that carries the type-2 AppImage mark ("AI" 2 in the padding
// of the identification bytes). A feed can name any package signed with the
// release key, including those of other platforms.
Result<void> check_runnable_appimage(std::string_view bytes) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  // The size is checked before anything else, because `byte` reads at fixed offsets without a
  // check of its own.
  if (bytes.size() < ELF_HEADER_SIZE || bytes.substr(0, SELFMAG) != ELFMAG) {
    return bad_update("the update is not a program for Linux");
  }
  if (byte(EI_CLASS) != ELF_CLASS || byte(EI_DATA) != ELF_DATA) {
    return bad_update("the update is a program for another kind of processor");
  }
  // Both header layouts start with 16 identification bytes and a two-byte type, which puts the
  // machine at offset 18. The assertion keeps this single offset valid for 32 and 64 bits.
  constexpr std::size_t at = offsetof(Elf64_Ehdr, e_machine);
  static_assert(offsetof(Elf32_Ehdr, e_machine) == at);
  // Joins the two bytes in the order of this processor, which the check above found in the package
  // too. Little-endian 0x3e 0x00 gives 62, the number for x86-64.
  const unsigned machine = ELF_DATA == ELFDATA2LSB ? byte(at) | byte(at + 1) << 8 : byte(at) << 8 | byte(at + 1);
  if (static_cast<int>(machine) != ELF_MACHINE) {
    return bad_update("the update is a program for another kind of processor");
  }
  // The length 3 is given so that exactly the bytes 8 to 10 are compared with the mark.
  if (bytes.substr(EI_ABIVERSION, 3) != std::string_view("AI\x02", 3)) {
    return bad_update("the update is not an AppImage");
  }
  return {};
}

}  // namespace

std::string installation_kind_from_environment() {
  const char* appimage = std::getenv("APPIMAGE");
  // An empty APPIMAGE counts as unset, as it does in restart_program.
  return appimage != nullptr && *appimage != '\0' ? "appimage" : "deb";
}

// `config` is a reference that is still read after the download, so the caller must keep it alive
// until the coroutine ends.
asio::awaitable<Result<std::optional<UpdateOffer>>> check_for_update(const UpdaterConfig& config) {
  // A running version that cannot be compared ends the check before any request is sent.
  const auto current = parse_version(config.current_version);
  if (!current) co_return bad_update("the running version is not a version: " + config.current_version);
  auto tls = make_tls_client_config();
  if (!tls) co_return command_error_new(ErrorCode::tls, tls.error().text);

  auto fetched = co_await https_get(config.endpoint, *tls, config.feed_limits);
  if (!fetched) co_return fetched.error();
  // 204 is the server's way to say that there is nothing to offer. It is a success without an
  // offer, unlike other statuses.
  if (fetched->status == 204) co_return std::optional<UpdateOffer>();
  if (fetched->status != 200) co_return bad_update("the release feed answered HTTP " + std::to_string(fetched->status));

  auto entry = parse_feed(fetched->body, config.target, config.installation_kind);
  if (!entry) co_return entry.error();
  const auto offered = parse_version(entry->version);
  if (!offered) co_return bad_update("the release feed's version is not a version: " + entry->version);
  // The same or an older version gives no offer: with 1.2.0 running, a feed that names 1.2.0
  // answers nothing.
  if (compare_versions(*offered, *current) <= 0) co_return std::optional<UpdateOffer>();
  // The parsed address is not kept. The check makes an unusable address fail now, before the user
  // is offered an update that could not be downloaded.
  if (auto url = parse_https_url(entry->url); !url) co_return url.error();

  UpdateOffer offer;
  offer.version = entry->version;
  offer.current_version = config.current_version;
  offer.date = entry->pub_date;
  offer.body = entry->notes;
  // The feed text can be moved out because `entry` holds its own copies of the fields.
  offer.raw_json = std::move(fetched->body);
  offer.url = entry->url;
  offer.signature = entry->signature;
  co_return std::optional<UpdateOffer>(std::move(offer));
}

Result<void> verify_update(const UpdaterConfig& config, const UpdateOffer& offer, std::string_view bytes) {
  // Key and signature are each a whole minisign file wrapped in base64. This removes the outer
  // layer; verify_minisign decodes the base64 lines inside.
  auto key = decode_base64(config.pubkey);
  if (!key) return bad_update("the update key is not valid base64");
  auto signature = decode_base64(offer.signature);
  if (!signature) return bad_update("the update's signature is not valid base64");
  auto trusted = verify_minisign(*key, *signature, bytes);
  if (!trusted) return trusted.error();
  const std::string signed_version = trusted_comment_version(*trusted);
  // The feed itself is not signed, but the trusted comment is. Without this comparison an older
  // package with a valid signature would pass under a newer version number. The texts must be
  // equal: "1.2.0" does not match "v1.2.0".
  if (signed_version != offer.version) {
    return bad_update("the signature is for version \"" + signed_version + "\", not " + offer.version);
  }
  return {};
}

asio::awaitable<Result<UpdatePackage>> download_update(const UpdaterConfig& config, const UpdateOffer& offer,
                                                       BodyProgress progress) {
  auto tls = make_tls_client_config();
  if (!tls) co_return command_error_new(ErrorCode::tls, tls.error().text);
  auto fetched = co_await https_get(offer.url, *tls, config.package_limits, std::move(progress));
  if (!fetched) co_return fetched.error();
  if (fetched->status != 200) co_return bad_update("the download answered HTTP " + std::to_string(fetched->status));
  // The package leaves this function only after its signature held; on failure the bytes are
  // dropped.
  if (auto verified = verify_update(config, offer, fetched->body); !verified) co_return verified.error();
  co_return UpdatePackage{std::move(fetched->body)};
}

Result<void> install_update(const UpdaterConfig& config, const UpdateOffer& offer, const UpdatePackage& package) {
  if (config.installation_kind != "appimage" || config.appimage.empty()) {
    return bad_update("this installation is updated by its package manager");
  }
  // Package and offer arrive as separate arguments, so the signature is checked again on the very
  // bytes about to be written.
  if (auto verified = verify_update(config, offer, package.bytes); !verified) return verified.error();
  if (auto runnable = check_runnable_appimage(package.bytes); !runnable) return runnable.error();
  // The mode includes the execute bits, without which restart_program could not start the new
  // file.
  return replace_file_atomically(config.appimage, package.bytes, 0755);
}

}  // namespace tw
