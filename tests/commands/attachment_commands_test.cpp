/*
 * These tests run the mail commands that open, save and pick attachments, and check them from the
 * outside. A test first sets what the fake engine and the fake shell will answer, then sends a
 * command through the harness. It compares the exact reply text and looks at what the fakes
 * recorded and at the real files below the scratch folder. Answers have to be set before the call,
 * and both they and the recorded requests last until they are replaced or cleared. The last test
 * needs no fixture, as it calls the path conversion for dialog answers directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/file_url.hpp"
#include "files/allowed_attachments.hpp"
#include "sinks/event_sinks.hpp"
#include "support/record_printer.hpp"

namespace tw::testing {
namespace {

// Binary mode keeps the bytes unchanged. A file that cannot be opened reads as an empty string, so
// a comparison with expected content fails instead of throwing.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

class AttachmentCommandsTest : public CommandTest {
 protected:
  void SetUp() override {
    // Temporary attachment folders go below the scratch folder.
    const char* old = std::getenv("TMPDIR");
    // The value is copied because the pointer from getenv may no longer be valid after setenv
    // changes the variable.
    if (old) old_tmpdir_ = old;
    std::filesystem::create_directories(scratch.path() / "tmp");
    ::setenv("TMPDIR", (scratch.path() / "tmp").c_str(), 1);
  }
  // gtest calls this before it destroys the fixture, so TMPDIR no longer names the scratch folder
  // when that member goes away. The variable belongs to the whole process and would otherwise
  // reach later tests.
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // The declared type is the same for every attachment, so differences between outcomes come from
  // the name and the data alone.
  void attachment(std::string filename, std::string data) {
    engine.attachment_answer = Result<AttachmentData>(AttachmentData{std::move(filename), "application/octet-stream", std::move(data)});
  }

  // The message is in its array form and decodes to MessageRef{"acc", "INBOX", 7}, with 1 as the
  // attachment index.
  static constexpr const char* REF = R"({"message":["acc","INBOX",7],"index":1})";

 private:
  // Empty means that TMPDIR was not set at all, which TearDown restores with unsetenv rather than
  // with an empty value.
  std::optional<std::string> old_tmpdir_;
};

// The last extension counts, in any letter case and as a whole: "invoice.pdf.exe" is held back as
// an exe, while "x.ms" opens although "x.settingcontent-ms" does not. Names such as "invoice.xyz"
// and "letter.xyz" share an extension and differ only by their content.
TEST_F(AttachmentCommandsTest, RiskyTypesGoToTheSaveDialogInstead) {
  struct Case {
    const char* filename;
    const char* data;
    bool opened;
  };
  // "\x7f" and "ELF" are separate literals because E and F are hex digits, which a single literal
  // would take into the escape.
  const Case cases[] = {
      {"Report.PDF", "%PDF-1.7", true},
      {"archive.tar.gz", "\x1f\x8b", true},
      {"README", "plain words", true},
      {"setup.EXE", "MZ", false},
      {"invoice.pdf.exe", "MZ", false},
      {"page.html", "<script>", false},
      {"image.svg", "<svg/>", false},
      {"../../bin/run.bat", "@echo", false},
      {"launcher.desktop", "[Desktop Entry]", false},
      {"install.sh", "echo", false},
      // What a trailing dot or blank hides is still the type the file gets.
      {"x.exe.", "MZ", false},
      {"run.sh ", "echo", false},
      {"tool.AppImage", "\x7f" "ELF", false},
      {"app.jar", "PK", false},
      {"script.py", "print()", false},
      {"x.settingcontent-ms", "<xml/>", false},
      {"x.ms", "text", true},
      // No extension: the content decides.
      {"update", "\x7f" "ELF\x02\x01", false},
      {"helper", "#!/bin/sh\nrm -rf ~", false},
      // A leading dot does not hide the type: the desktop reads ".html" as a page.
      {".html", "<p>hello</p>", false},
      {".desktop", "[Desktop Entry]", false},
      {".Sh", "echo", false},
      {".profile", "export A=1", true},
      // A name that does not decide the type leaves it to the content.
      {"invoice", "Dear customer,\n<script>alert(1)</script>", false},
      {"invoice.xyz", "<!DOCTYPE html><p>pay here", false},
      {"picture", "<svg xmlns=\"http://www.w3.org/2000/svg\"><circle r=\"1\"/></svg>", false},
      {"page", "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"/>", false},
      {"program", "MZ", false},
      {"notes", "plain words", true},
      {"letter.xyz", "hello", true},
      {"scan", "%PDF-1.7", true},
  };
  shell.save_answer = std::optional<std::string>();  // the user cancels
  for (const auto& c : cases) {
    attachment(c.filename, c.data);
    // The fake keeps its records between calls, so they are emptied to make the counts below
    // belong to this row alone.
    shell.opened.clear();
    shell.save_requests.clear();
    const Reply reply = call("mail_open_attachment", REF);
    if (c.opened) {
      EXPECT_EQ(reply, resolved(R"({"ok":true,"data":true})")) << c.filename;
      ASSERT_EQ(shell.opened.size(), 1u) << c.filename;
      EXPECT_TRUE(shell.save_requests.empty()) << c.filename;
    } else {
      EXPECT_EQ(reply, resolved(R"({"ok":true,"data":false})")) << c.filename;
      EXPECT_TRUE(shell.opened.empty()) << c.filename;
      EXPECT_EQ(shell.save_requests.size(), 1u) << c.filename;
    }
  }
}

// The file keeps the attachment's name, and its folder sits directly below TMPDIR, as in
// tmp/folder/Report.PDF.
TEST_F(AttachmentCommandsTest, AnOpenedFileIsPrivateAndNotExecutable) {
  attachment("Report.PDF", "%PDF-1.7");
  ASSERT_EQ(call("mail_open_attachment", REF), resolved(R"({"ok":true,"data":true})"));
  ASSERT_EQ(shell.opened.size(), 1u);
  const auto path = shell.opened[0];
  EXPECT_EQ(path.filename(), "Report.PDF");
  EXPECT_EQ(path.parent_path().parent_path(), scratch.path() / "tmp");
  EXPECT_EQ(read_all(path), "%PDF-1.7");
  struct stat file {};
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  // The mask 07777 also covers the setuid, setgid and sticky bits, so the check fails if one of
  // those is set.
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  struct stat folder {};
  ASSERT_EQ(::stat(path.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(engine.last_message, (MessageRef{"acc", "INBOX", 7}));
  EXPECT_EQ(engine.last_index, 1u);
}

TEST_F(AttachmentCommandsTest, AnOpenerFailureIsUnknownWithItsText) {
  attachment("notes.txt", "x");
  shell.open_answer = "no application is registered for text/plain";
  EXPECT_EQ(call("mail_open_attachment", REF),
            resolved(R"({"ok":false,"error":"unknown","detail":"no application is registered for text/plain"})"));
}

TEST_F(AttachmentCommandsTest, FetchFailuresAreTheReplyAndShowNoDialog) {
  engine.attachment_answer = Result<AttachmentData>(command_error_new(ErrorCode::unknown, "attachment not found"));
  for (const char* command : {"mail_open_attachment", "mail_save_attachment"})
    EXPECT_EQ(call(command, REF), resolved(R"({"ok":false,"error":"unknown","detail":"attachment not found"})"));
  // An empty log shows that a failed fetch ends the command before the shell is asked for a dialog
  // or an opener.
  EXPECT_TRUE(shell.call_log().empty());
}

TEST_F(AttachmentCommandsTest, SavingWritesWhereTheUserChose) {
  attachment("../Q3 report.pdf", "bytes");
  shell.downloads = scratch.path() / "Downloads";
  const auto target = scratch.path() / "chosen name.pdf";
  {
    // The inner block closes the stream, so the old text is on disk before the command runs. It is
    // longer than "bytes", so a write without truncation would leave a visible tail.
    std::ofstream existing(target);
    existing << "old content that is longer";
  }
  std::filesystem::permissions(target, std::filesystem::perms::owner_all);
  // The answer is a URL whose %20 must become a blank. Otherwise the target would still hold its
  // old content.
  shell.save_answer = std::optional<std::string>("file://" + (scratch.path() / "chosen%20name.pdf").string());
  EXPECT_EQ(call("mail_save_attachment", REF), resolved(R"({"ok":true,"data":true})"));
  ASSERT_EQ(shell.save_requests.size(), 1u);
  EXPECT_EQ(shell.save_requests[0].suggested_name, "Q3 report.pdf");
  EXPECT_EQ(shell.save_requests[0].start_folder, scratch.path() / "Downloads");
  EXPECT_EQ(read_all(target), "bytes");
  struct stat file {};
  ASSERT_EQ(::stat(target.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 07777, 0600u);  // a replaced program loses its execute bits
}

// A cancelled dialog and an address that is no local file both give false without an error. A
// plain path is accepted, so the missing folder shows up as a storage error.
TEST_F(AttachmentCommandsTest, SavingCancelledOrUnusableOrUnwritable) {
  attachment("a.pdf", "bytes");
  shell.save_answer = std::optional<std::string>();
  EXPECT_EQ(call("mail_save_attachment", REF), resolved(R"({"ok":true,"data":false})"));
  shell.save_answer = std::optional<std::string>("smb://server/share/a.pdf");
  EXPECT_EQ(call("mail_save_attachment", REF), resolved(R"({"ok":true,"data":false})"));
  shell.save_answer = std::optional<std::string>((scratch.path() / "missing" / "a.pdf").string());
  const Reply reply = call("mail_save_attachment", REF);
  EXPECT_TRUE(reply.text.starts_with(R"({"ok":false,"error":"storage","detail":"No such file or directory)"))
      << reply.text;
}

// The page's events for this test program (the sink is installed once).
std::vector<std::string> told_events() {
  static std::mutex lock;
  static std::vector<std::string> events;
  // The static initializer installs the sink on the first call only, and events sent before that
  // are not seen. The lock guards the list against a sink that runs on another thread.
  static const bool installed = install_mail_event_sink([](const MailEvent& event) {
    std::string text;
    serialize_mail_event(text, event);
    std::lock_guard guard(lock);
    events.push_back(std::move(text));
  });
  static_cast<void>(installed);
  std::lock_guard guard(lock);
  // The list is handed over and left empty, so each call returns the events since the one before.
  return std::exchange(events, {});
}

TEST_F(AttachmentCommandsTest, PickedFilesBecomeAllowedAttachmentsInOrder) {
  // This installs the sink if needed and drops events left by earlier tests.
  told_events();
  shell.files_answer = std::vector<std::string>{};
  EXPECT_EQ(call("mail_pick_attachments"), resolved("[]"));

  const auto one = scratch.path() / "one.txt";
  const auto two = scratch.path() / "two words.txt";
  // The temporary stream closes at the end of the statement, so the sizes 5 and 2 are on disk
  // before the command runs.
  std::ofstream(one) << "12345";
  std::ofstream(two) << "12";
  const auto fifo = scratch.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Of the six entries, two are accepted in the order given, not sorted by name. The folder, the
  // missing file and the pipe each cause an event, while the http address appears in neither the
  // reply nor the events.
  shell.files_answer = std::vector<std::string>{two.string(),
                                                "file://" + (scratch.path() / "one.txt").string(),
                                                scratch.path().string(),
                                                (scratch.path() / "gone").string(),
                                                fifo.string(),
                                                "http://example.org/x"};
  EXPECT_EQ(call("mail_pick_attachments"),
            resolved(R"([{"filename":"two words.txt","size":2,"path":")" + two.string() +
                     R"("},{"filename":"one.txt","size":5,"path":")" + one.string() + R"("}])"));
  EXPECT_TRUE(is_allowed_attachment(one.string()));
  EXPECT_TRUE(is_allowed_attachment(two.string()));
  EXPECT_FALSE(is_allowed_attachment(scratch.path().string()));
  EXPECT_FALSE(is_allowed_attachment(fifo.string()));
  // Each chosen file left out is named to the page, with why.
  const std::string refused = R"({"type":"attachmentRefused","error":"storage","detail":)";
  // The delimiter j is needed where the text itself contains a closing parenthesis followed by a
  // quote, which would end a plain raw string.
  const std::vector<std::string> told{
      refused + R"(")" + scratch.path().filename().string() +
          R"j(: Is a directory (os error 21)","errorKind":"attachmentNotAFile"})j",
      refused + R"j("gone: No such file or directory (os error 2)","errorKind":"attachmentGone"})j",
      refused + R"("pipe: not a regular file","errorKind":"attachmentNotAFile"})",
  };
  EXPECT_EQ(told_events(), told);
}

// The scheme and the host localhost match in any letter case, and the host must match as a whole.
// Escapes are decoded byte by byte, so %C3%A4 gives two bytes, while a broken escape or an encoded
// zero byte makes the whole entry unusable.
TEST(FileUrl, LocalPathsOfDialogAnswers) {
  struct Case {
    const char* entry;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"/home/ann/a.pdf", "/home/ann/a.pdf"},
      {"file:///home/ann/a%20b.pdf", "/home/ann/a b.pdf"},
      {"FILE://localhost/tmp/x", "/tmp/x"},
      {"file://LocalHost/tmp/x", "/tmp/x"},
      {"file:///tmp/%C3%A4", "/tmp/\xc3\xa4"},
      {"file:///tmp/x#frag", "/tmp/x"},
      {"file://server/share/x", std::nullopt},
      {"file://localhost.evil/x", std::nullopt},
      {"file:///tmp/%00x", std::nullopt},
      {"file:///tmp/%zz", std::nullopt},
      {"file:///tmp/%2", std::nullopt},
      {"file://", std::nullopt},
      {"relative/path", std::nullopt},
      {"https://example.org/a.pdf", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::local_path_of(c.entry), c.path) << c.entry;
}

}  // namespace
}  // namespace tw::testing
