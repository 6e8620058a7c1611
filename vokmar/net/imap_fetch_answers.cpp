/*
 * Sorts one stream of answers into outcomes for commands sent ahead of it. A command has to be
 * registered with expect() before its answers are read, since they find it by a search of owed_.
 * Each next() reads up to one tagged line and stores items on the way, in the command's entry or
 * in other_. held_ runs on across calls, while the count of bytes read starts again in each. Once
 * broken_ is set, next() only hands out failures, one per owed command, so a loop on owed() still
 * ends.
 */
#include "vokmar/net/imap_fetch_answers.h"

#include <algorithm>
#include <utility>

#include "vokmar/net/imap_answer_parts.h"

namespace vokmar::net {

namespace {

// The message number an untagged FETCH item's text starts with.
std::string_view leading_number(std::string_view text) {
  // "12 (FLAGS" gives "12"; text without a leading digit gives an empty view.
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return text.substr(0, i);
}

void check_bound(std::size_t bytes, const char* what) {
  if (bytes > IMAP_MAX_ANSWER)
    throw ImapProtocolError(std::string(what) + " more than " + std::to_string(IMAP_MAX_ANSWER) + " bytes");
}

}  // namespace

void ImapFetchAnswers::expect(std::string tag, std::string_view number, std::size_t index) {
  owed_.push_back(Owed{std::move(tag), std::string(number), index, {}, 0});
}

void ImapFetchAnswers::fail(std::exception_ptr error) {
  // The first error is kept, as later ones may only follow from it.
  if (!broken_) broken_ = std::move(error);
}

ImapFetchOutcome ImapFetchAnswers::fail_first() {
  ImapFetchOutcome out{owed_.front().index, {}, broken_};
  // The first owed command takes the failure itself; the stream is given up after it.
  broken_ = std::make_exception_ptr(ImapNetworkError("the IMAP connection is closed"));
  owed_.erase(owed_.begin());
  return out;
}

void ImapFetchAnswers::hold(std::size_t bytes) {
  held_ += bytes;
  check_bound(held_, "the answers of pipelined commands hold");
}

ImapFetchOutcome ImapFetchAnswers::next(ImapAnswerSource& source) {
  if (broken_) return fail_first();
  try {
    std::size_t read = 0;
    const std::function<void(std::size_t)> count = [&](std::size_t n) {
      read += n;
      check_bound(read, "a pipelined command's answer came after");
    };
    for (;;) {
      std::string line = source.read_line(IMAP_MAX_LINE);
      count(line.size());
      if (line.rfind("* ", 0) == 0) {
        const std::size_t before = read;
        std::vector<ImapItem> items;
        read_imap_untagged(source, std::string_view(line).substr(2), items, count);
        // The line was counted before `before` was taken, so its size is added back: a 30-byte
        // line with 6 more bytes counted gives 36 - 30 + 30 = 36.
        const std::size_t bytes = read - before + line.size();
        if (items.front().keyword == "FETCH") {
          const std::string_view number = leading_number(items.front().text);
          // If two owed commands fetch the same message, the one sent first takes its items until
          // it ends.
          const auto o = std::find_if(owed_.begin(), owed_.end(), [&](const Owed& x) { return x.number == number; });
          if (o == owed_.end()) continue;  // not asked for by any owed command
          hold(bytes);
          o->held += bytes;
          std::move(items.begin(), items.end(), std::back_inserter(o->items));
        } else {
          hold(bytes);
          other_held_ += bytes;
          std::move(items.begin(), items.end(), std::back_inserter(other_));
        }
        continue;
      }
      const std::size_t blank = line.find(' ');
      const std::string_view tag = std::string_view(line).substr(0, blank);
      const auto o = blank == std::string::npos
                         ? owed_.end()
                         : std::find_if(owed_.begin(), owed_.end(), [&](const Owed& x) { return x.tag == tag; });
      if (o == owed_.end()) throw ImapProtocolError("unexpected answer: " + imap_excerpt(line));
      ImapFetchOutcome out{o->index, {}, nullptr};
      // The whole tagged line has been read, so an error in it leaves the stream in step and stays
      // with this command.
      try {
        read_imap_tagged(line, tag.size(), out.response);
        out.response.items = std::move(other_);
        std::move(o->items.begin(), o->items.end(), std::back_inserter(out.response.items));
      } catch (const ImapProtocolError&) {
        out.failure = std::current_exception();
      }
      // Needs o->held and other_held_, so it comes before the reset and the erase.
      held_ -= o->held + other_held_;
      // After a failed tagged line other_ is still full; its items are dropped, not passed to the
      // next command.
      other_.clear();
      other_held_ = 0;
      owed_.erase(o);
      return out;
    }
  } catch (const ImapError&) {
    broken_ = std::current_exception();
    return fail_first();
  }
}

}  // namespace vokmar::net
