#pragma once
// Who in the address book sent each message of a page, and in which campaigns that contact takes
// part. A sender's address is compared trimmed of white space and lower-cased over all of Unicode;
// the stored address only as the database lower-cases it (ASCII letters), untrimmed. Among
// contacts sharing an address the one created first wins, and only its own campaigns are named:
// first those of its participations (in the order read, each name once), then its legacy
// campaign's name when not empty and not already listed.
//
// A whole page costs at most three statements in one read-only unit of work: the contacts by
// lower(email) (served by the index on that expression), their participations' campaign names,
// and the legacy campaigns' names. A page without a sender address costs none.

#include <vector>

#include "vokmar/core/mail_client/dto.h"

namespace vokmar::mail_client {

// One record per summary, in order, each with lists of its own; the summaries are not changed.
// Blocking (database): call it on a worker thread. Database errors go on to the caller.
std::vector<core::mail_client::SummaryDTO> match_prospects_blocking(
    const std::vector<core::mail_client::MailMessageSummary>& summaries);

}  // namespace vokmar::mail_client
