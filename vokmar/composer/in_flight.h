#pragma once
// Sends still in progress, so that a request repeated while its twin is being sent (a double
// click, a client's retry) is refused instead of mailing the same message twice. A send that
// has ended leaves nothing behind: a later repeat sends again.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace vokmar::composer {

class InFlightSends {
 public:
  // Held while one send is in progress; ends it when dropped.
  class Ticket {
   public:
    Ticket(InFlightSends& owner, std::string key) : owner_(&owner), key_(std::move(key)) {}
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { owner_->end(key_); }

   private:
    InFlightSends* owner_;
    std::string key_;
  };

  // A ticket for the send of this message, or none while an identical one is in progress.
  std::unique_ptr<Ticket> try_begin(std::string_view mailbox_id, std::string_view to_email, std::string_view subject,
                                    std::string_view body_html, std::string_view body_plain);

  std::size_t size() const;

 private:
  void end(const std::string& key);

  mutable std::mutex mu_;
  std::set<std::string, std::less<>> keys_;
};

// The process-wide set the composer route uses.
InFlightSends& in_flight_sends();

}  // namespace vokmar::composer
