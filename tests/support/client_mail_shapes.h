#pragma once
// Mail as the common clients write it, for the mail client's tests against a real server: the
// text part at section 1, at 1.1 (alternative bodies beside an attachment) and at 1.1.1
// (alternative bodies in a related part with an inline picture), and a base64 body written
// without its padding.

#include <unistd.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/dovecot.h"

namespace vokmar::testing::client_mail {

// A whole message of `body` (its Content-Type and what follows) from one sender, with `subject`.
inline std::string page_message(const std::string& subject, const std::string& body) {
  return "From: Anna <anna@example.org>\r\nTo: noi@example.org\r\nSubject: " + subject +
         "\r\nDate: Wed, 05 Mar 2025 10:20:30 +0000\r\nMIME-Version: 1.0\r\n" + body;
}
inline const std::string kPlainBody = "Content-Type: text/plain; charset=utf-8\r\n\r\nBuongiorno Luca, ecco il listino.\r\n";
inline const std::string kAttachedBody =
    "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\n"
    "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "In allegato il preventivo aggiornato, caff=C3=A8 compreso.\r\n--a\r\n"
    "Content-Type: text/html; charset=utf-8\r\n\r\n<p>In allegato il preventivo</p>\r\n--a--\r\n--m\r\n"
    "Content-Type: application/pdf; name=\"p.pdf\"\r\nContent-Disposition: attachment; filename=\"p.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQ=\r\n--m--\r\n";
inline const std::string kInlineBody =
    "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\n"
    "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\n"
    "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\n"
    "Content-Type: text/plain; charset=windows-1252\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
    "Gentile cliente, la fattura \xE8 pronta.\r\n--a\r\n"
    "Content-Type: text/html; charset=utf-8\r\n\r\n<p>Gentile cliente</p>\r\n--a--\r\n--r\r\n"
    "Content-Type: image/png\r\nContent-Disposition: inline\r\nContent-ID: <logo>\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--r--\r\n--m\r\n"
    "Content-Type: application/pdf; name=\"f.pdf\"\r\nContent-Disposition: attachment; filename=\"f.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQ=\r\n--m--\r\n";
inline const std::string kUnpaddedBody =
    "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\nQ2lhbywgY2FmZsOoIQ\r\n";


// The maildir files of `user` in cur/ and new/.
inline std::set<std::filesystem::path> maildir_files(const Dovecot& server, const std::string& user) {
  const std::filesystem::path root = server.dir() / "mail" / user.substr(0, user.find('@'));
  std::set<std::filesystem::path> out;
  for (const char* sub : {"cur", "new"})
    if (std::filesystem::exists(root / sub))
      for (const auto& entry : std::filesystem::directory_iterator(root / sub)) out.insert(entry.path());
  return out;
}

// Saves `messages` one by one into the user's INBOX; the name of the file of message `index`
// (from 0) up to the flags the server adds when it moves the file into cur/.
inline std::string save_noting(Dovecot& server, const std::string& user, const std::vector<std::string>& messages,
                               std::size_t index) {
  std::string stem;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::set<std::filesystem::path> before = maildir_files(server, user);
    server.save(user, messages[i]);
    if (i != index) continue;
    for (const std::filesystem::path& f : maildir_files(server, user))
      if (!before.contains(f)) stem = f.filename().string().substr(0, f.filename().string().find(':'));
  }
  if (stem.empty()) throw std::runtime_error("the saved message's file was not found");
  return stem;
}

// The maildir file of `stem` closed to the server, which runs unprivileged: root's (when the
// tests run as root) and mode 000. Make it once the folder has been opened, so that the server
// has moved the file where it stays. Opened again when this goes.
class UnreadableFile {
 public:
  UnreadableFile(const Dovecot& server, const std::string& user, const std::string& stem) {
    for (const std::filesystem::path& f : maildir_files(server, user))
      if (f.filename().string().starts_with(stem)) file_ = f;
    if (file_.empty()) throw std::runtime_error("no maildir file " + stem);
    if (::geteuid() == 0 && ::chown(file_.c_str(), 0, 0) != 0) throw std::runtime_error("chown failed");
    std::filesystem::permissions(file_, std::filesystem::perms::none);
  }
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;
  ~UnreadableFile() {
    std::error_code ec;
    std::filesystem::permissions(file_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                            std::filesystem::perms::others_read, ec);
  }

 private:
  std::filesystem::path file_;
};

}  // namespace vokmar::testing::client_mail
