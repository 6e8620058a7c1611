#pragma once
// The pieces of the IMAP answer reader that the readers of pipelined answers share with it.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/net/imap_client.h"

namespace vokmar::net {

// A shortened, printable copy of server text, for error messages.
std::string imap_excerpt(std::string_view s);

// Reads the rest of one untagged answer whose first line, after "* ", is `body`: its items, with
// the literals that follow, are appended to `out`. `count` is told the size of each literal before
// it is read and of each line read after one, and may throw to stop the reading. A literal above
// `max_literal` raises ImapTooLargeError.
void read_imap_untagged(ImapAnswerSource& source, std::string_view body, std::vector<ImapItem>& out,
                        const std::function<void(std::size_t)>& count, std::size_t max_literal = IMAP_MAX_LITERAL);

// The status and text of a tagged line whose tag takes its first `tag_size` bytes, set in
// `response`: OK or NO; BAD and any other word throw ImapProtocolError.
void read_imap_tagged(std::string_view line, std::size_t tag_size, ImapResponse& response);

}  // namespace vokmar::net
