#pragma once
// The answers of FETCH commands sent one after the other without waiting, each for one message
// number. A server may run such commands at once: their untagged answers may come mixed and their
// tagged lines in any order. So each "* n FETCH" item goes to the command that fetches n (FETCH
// items of a message no owed command fetches are dropped), every other untagged item to the next
// command that ends, and each tagged line to the command of its tag.
//
// A BAD or malformed tagged line fails its own command only. Anything else that cannot be
// followed (an untagged line that cannot be read, a tag no owed command has, a continuation
// request, an oversized literal, more than IMAP_MAX_ANSWER bytes held for the owed commands or
// read before one of them ends, a failure of the source) leaves the stream unreadable: it fails
// the first command still owed, and each later one with "the IMAP connection is closed", which
// the client then makes true.

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/net/imap_client.h"

namespace vokmar::net {

class ImapFetchAnswers {
 public:
  // A command sent: its tag, the message number it fetches and the index given back with its
  // outcome.
  void expect(std::string tag, std::string_view number, std::size_t index);
  std::size_t owed() const { return owed_.size(); }
  bool broken() const { return broken_ != nullptr; }
  // Marks the stream unreadable with `error` (a command could not be written, say).
  void fail(std::exception_ptr error);
  // Reads until an owed command ends and gives its outcome; with the stream unreadable, the first
  // owed command's failure without reading. Requires owed() > 0.
  ImapFetchOutcome next(ImapAnswerSource& source);

 private:
  struct Owed {
    std::string tag;
    std::string number;
    std::size_t index = 0;
    std::vector<ImapItem> items;
    std::size_t held = 0;
  };
  ImapFetchOutcome fail_first();
  void hold(std::size_t bytes);

  std::vector<Owed> owed_;  // in the order sent
  std::vector<ImapItem> other_;
  std::size_t other_held_ = 0;
  std::size_t held_ = 0;
  std::exception_ptr broken_;
};

}  // namespace vokmar::net
