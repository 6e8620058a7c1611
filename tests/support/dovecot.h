#pragma once
// A Dovecot IMAP server as a test peer, run without privileges: a short fresh directory holds
// its configuration, sockets, state, log and mail; it listens with implicit TLS (the test CA's
// chain and key) on 127.0.0.1 and 127.0.0.2 at a free port; users live in a passwd file with
// plain passwords. Run as root, the directory goes to `nobody` and everything is started with
// setpriv as nobody:nogroup. The server runs in the foreground as this fixture's child and is
// stopped by that PID. Messages are seeded with `doveadm save` as the same user.

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/process_wait.h"
#include "tests/support/test_ca.h"

namespace vokmar::testing {

class Dovecot {
 public:
  struct User {
    std::string name;
    std::string password;
  };

  // `extra_config` is appended to the configuration (namespaces, special-use mailboxes, ...).
  Dovecot(const TestLeaf& leaf, const std::vector<User>& users, const std::string& extra_config = "") {
    char pattern[] = "/tmp/vkdXXXXXX";  // short: socket paths are limited to 108 bytes
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    as_root_ = ::geteuid() == 0;
    uid_ = ::geteuid();
    gid_ = ::getegid();
    if (as_root_) {
      const passwd* pw = ::getpwnam("nobody");
      const group* gr = ::getgrnam("nogroup");
      if (!pw || !gr) throw std::runtime_error("no nobody:nogroup to run Dovecot as");
      uid_ = pw->pw_uid;
      gid_ = gr->gr_gid;
    }
    const passwd* me = ::getpwuid(uid_);
    const std::string user = me ? me->pw_name : std::to_string(uid_);
    const group* my_group = ::getgrgid(gid_);
    const std::string group_name = my_group ? my_group->gr_name : std::to_string(gid_);
    for (const char* sub : {"run", "state", "mail"}) std::filesystem::create_directories(dir_ / sub);
    std::filesystem::copy_file(leaf.chain, dir_ / "chain.pem");
    std::filesystem::copy_file(leaf.key, dir_ / "key.pem");
    {
      std::ofstream out(dir_ / "users", std::ios::binary);
      for (const User& u : users) out << u.name << ":{PLAIN}" << u.password << "\n";
    }
    port_ = free_port();
    const std::string d = dir_.string();
    std::ofstream(dir_ / "dovecot.conf", std::ios::binary)
        << "instance_name = vokmar-test-" << port_ << "\n"
        << "base_dir = " << d << "/run\n"
        << "state_dir = " << d << "/state\n"
        << "log_path = " << d << "/dovecot.log\n"
        << "default_internal_user = " << user << "\n"
        << "default_internal_group = " << group_name << "\n"
        << "default_login_user = " << user << "\n"
        << "listen = 127.0.0.1\n"
        << "protocols = imap\n"
        << "ssl = required\n"
        << "ssl_cert = <" << d << "/chain.pem\n"
        << "ssl_key = <" << d << "/key.pem\n"
        << "auth_mechanisms = plain login\n"
        << "auth_failure_delay = 0\n"
        << "mail_location = maildir:" << d << "/mail/%n\n"
        << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << d << "/users\n}\n"
        << "userdb {\n  driver = static\n  args = uid=" << uid_ << " gid=" << gid_ << " home=" << d << "/mail/%n\n}\n"
        << "service imap-login {\n  chroot =\n  inet_listener imap {\n    port = 0\n  }\n"
        << "  inet_listener imaps {\n    address = 127.0.0.1, 127.0.0.2\n    port = " << port_
        << "\n    ssl = yes\n  }\n}\n"
        << "service anvil {\n  chroot =\n}\n"
        << extra_config;
    if (as_root_) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_))
        if (::chown(entry.path().c_str(), uid_, gid_) != 0) throw std::runtime_error("chown failed");
      if (::chown(dir_.c_str(), uid_, gid_) != 0) throw std::runtime_error("chown failed");
    }
    // In the foreground, so that the child is Dovecot itself and is stopped by its PID. Dovecot
    // opens its listeners before it writes its first log line, so the wait looks again at each
    // change in the folder (the log among them).
    child_.emplace(command({"/usr/sbin/dovecot", "-F", "-c", (dir_ / "dovecot.conf").string()}),
                   dir_ / "foreground.log", "");
    if (wait_for_change(dir_, [this] { return answers(); }, std::chrono::seconds(15), child_->pid())) return;
    const bool ended = child_->ended();
    child_.reset();
    throw std::runtime_error(std::string(ended ? "Dovecot ended early: " : "Dovecot never answered: ") +
                             read(dir_ / "foreground.log") + read(dir_ / "dovecot.log"));
  }
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;
  ~Dovecot() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }

  // Stores one message in one of the user's mailboxes (INBOX by default).
  void save(const std::string& user, const std::string& message, const std::string& mailbox = "INBOX") {
    const auto file = dir_ / "seed.eml";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << message;
    if (as_root_ && ::chown(file.c_str(), uid_, gid_) != 0) throw std::runtime_error("chown failed");
    run(doveadm({"save", "-u", user, "-m", mailbox}) + " < " + quote(file.string()));
  }
  // Stores many messages at once, written straight into the user's maildir (new/): for large
  // mailboxes, where one doveadm call per message would take minutes. Their internal date is now,
  // or (`ages` given, one per message) that long ago: the server takes it from the file's time.
  void seed_maildir(const std::string& user, const std::vector<std::string>& messages,
                    const std::vector<std::chrono::seconds>& ages = {}) {
    for (std::size_t i = 0; i < messages.size(); ++i)
      seed_maildir_file(user, [&](std::ostream& out) { out << messages[i]; },
                        i < ages.size() ? std::optional(ages[i]) : std::nullopt);
  }
  // One message written into the user's maildir by `write`, a piece at a time: for a message too
  // large to hold in memory more than once. Its internal date is now, or `age` ago.
  void seed_maildir_file(const std::string& user, const std::function<void(std::ostream&)>& write,
                         std::optional<std::chrono::seconds> age = std::nullopt) {
    const std::string local = user.substr(0, user.find('@'));
    const auto root = dir_ / "mail" / local;
    for (const char* sub : {"", "cur", "new", "tmp"}) {
      std::filesystem::create_directories(root / sub);
      if (as_root_ && ::chown((root / sub).c_str(), uid_, gid_) != 0) throw std::runtime_error("chown failed");
    }
    const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
    const auto file = root / "new" / (std::to_string(stamp) + ".M" + std::to_string(seeded_++) + "P" +
                                      std::to_string(::getpid()) + ".vokmar");
    {
      std::ofstream out(file, std::ios::binary);
      write(out);
    }
    if (age) std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - *age);
    if (as_root_ && ::chown(file.c_str(), uid_, gid_) != 0) throw std::runtime_error("chown failed");
  }
  // "uid flags" of every message of the user's INBOX, one line each.
  std::string flags(const std::string& user) { return run(doveadm({"fetch", "-u", user, "uid flags", "mailbox", "INBOX"})); }

  void stop() { child_.reset(); }

  // Any doveadm command (as the server's user); its output. Throws when it fails.
  std::string doveadm_run(const std::vector<std::string>& args) const { return run(doveadm(args)); }
  // "Folder=m1,m2+S ..." for every non-empty folder of `folders` (one the server does not have is
  // passed over): the subjects of its messages in UID order, each with its flags: S \Seen,
  // F \Flagged, D \Deleted.
  std::string places(const std::string& user, const std::vector<std::string>& folders) const {
    std::string out;
    for (const std::string& folder : folders) {
      std::string listing;
      try {
        listing = doveadm_run({"-f", "tab", "fetch", "-u", user, "flags hdr.subject", "mailbox", folder});
      } catch (const std::runtime_error&) {
        continue;  // no such folder in this set-up
      }
      std::istringstream in(listing);
      std::string line, row;
      std::getline(in, line);  // the column names
      while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string flags = line.substr(0, tab);
        std::string subject = line.substr(tab + 1);
        while (!subject.empty() && (subject.back() == '\r' || subject.back() == ' ')) subject.pop_back();
        std::string marks;
        if (flags.find("\\Seen") != std::string::npos) marks += 'S';
        if (flags.find("\\Flagged") != std::string::npos) marks += 'F';
        if (flags.find("\\Deleted") != std::string::npos) marks += 'D';
        row += (row.empty() ? "" : ",") + subject + (marks.empty() ? "" : "+" + marks);
      }
      if (!row.empty()) out += (out.empty() ? "" : " ") + folder + "=" + row;
    }
    return out;
  }
  // The server's log so far.
  std::string log() const { return read(dir_ / "dovecot.log"); }
  // The logins of `user` in the log once `expected` of them are there (the log process writes a
  // moment after the session). A further login can only be told apart from none by waiting: the
  // log is watched for one for `grace` more, returning as soon as it appears.
  std::size_t logins(const std::string& user, std::size_t expected,
                     std::chrono::milliseconds grace = std::chrono::milliseconds(300)) const {
    const std::string needle = "Login: user=<" + user + ">";
    const auto count = [&] {
      const std::string text = log();
      std::size_t n = 0;
      for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
      return n;
    };
    wait_for_change(dir_ / "dovecot.log", [&] { return count() >= expected; }, std::chrono::seconds(10));
    wait_for_change(dir_ / "dovecot.log", [&] { return count() > expected; }, grace);
    return count();
  }


 private:
  std::vector<std::string> command(std::vector<std::string> argv) const {
    if (!as_root_) return argv;
    std::vector<std::string> out = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                                    "--regid=" + std::to_string(gid_), "--clear-groups"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
  }
  static std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  std::string doveadm(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/doveadm", "-c", (dir_ / "dovecot.conf").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string line;
    for (const std::string& a : command(argv)) line += quote(a) + " ";
    return line;
  }
  static std::string run(const std::string& line) {
    CommandResult result = run_command(line + " 2>&1");
    if (result.status != 0) throw std::runtime_error("command failed: " + line + ": " + result.output);
    return std::move(result.output);
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool answers() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  std::filesystem::path dir_;
  bool as_root_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::uint16_t port_ = 0;
  std::size_t seeded_ = 0;  // messages written into maildirs, for unique file names
  std::optional<ChildProcess> child_;
};

}  // namespace vokmar::testing
