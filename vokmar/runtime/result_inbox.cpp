#include "vokmar/runtime/result_inbox.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>
#include <type_traits>
#include <utility>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>

namespace vokmar::runtime {

namespace asio = boost::asio;

boost::asio::execution_context::id ResultInbox::id;

namespace {

int checked(int fd, const char* what) {
  if (fd < 0) throw std::system_error(errno, std::generic_category(), what);
  return fd;
}

}  // namespace

ResultInbox::Signal::~Signal() { ::close(fd); }

ResultInbox::ResultInbox(asio::execution_context& context)
    : service(context),
      signal_(std::make_shared<const Signal>(checked(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd"))),
      wake_up_(static_cast<asio::io_context&>(context).get_executor(), checked(::fcntl(signal_->fd, F_DUPFD_CLOEXEC, 0), "dup")) {}

ResultInbox::~ResultInbox() = default;

ResultInbox* ResultInbox::of(const asio::any_io_executor& executor) {
  using Plain = asio::io_context::executor_type;
  using Tracked = decltype(asio::prefer(std::declval<Plain>(), asio::execution::outstanding_work.tracked));
  asio::io_context* loop = nullptr;
  if (const auto* e = executor.target<Plain>())
    loop = &e->context();
  else if (const auto* t = executor.target<Tracked>())
    loop = &t->context();
  if (!loop) return nullptr;
  return &asio::use_service<ResultInbox>(*loop);
}

void ResultInbox::call_started() {
  std::lock_guard lock(mu_);
  ++in_flight_;
  if (!watching_ && !stopped_) watch_locked();
}

void ResultInbox::put(std::unique_ptr<Item> item) {
  std::shared_ptr<const Signal> wake;
  {
    std::lock_guard lock(mu_);
    if (!stopped_) {
      if (items_.empty()) wake = signal_;
      items_.push_back(std::move(item));
    }
  }
  // From here on the loop may have delivered the result and this inbox be gone: only `wake` is
  // touched. A result that came after the loop was shut down is dropped here, outside the lock.
  item.reset();
  if (wake) {
    const std::uint64_t one = 1;
    // Fails only when the counter would overflow, and then the loop is being woken anyway.
    [[maybe_unused]] const auto written = ::write(wake->fd, &one, sizeof one);
  }
}

void ResultInbox::watch_locked() {
  watching_ = true;
  wake_up_.async_wait(asio::posix::stream_descriptor::wait_read,
                      [this](const boost::system::error_code& ec) { on_wake_up(ec); });
}

void ResultInbox::on_wake_up(const boost::system::error_code& ec) {
  if (ec) {
    std::lock_guard lock(mu_);
    watching_ = false;
    return;
  }
  for (;;) {
    // Read before taking the results: a result put after this read wakes the loop again.
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(wake_up_.native_handle(), &count, sizeof count);
    std::vector<std::unique_ptr<Item>> ready;
    {
      std::lock_guard lock(mu_);
      ready.swap(items_);
    }
    for (const auto& item : ready) item->deliver();
    const std::size_t delivered = ready.size();
    ready.clear();
    std::lock_guard lock(mu_);
    in_flight_ -= delivered;
    if (!items_.empty()) continue;
    // Watched again before the lock is let go: a result put from now on finds the wait queued.
    if (in_flight_ > 0 && !stopped_)
      watch_locked();
    else
      watching_ = false;
    return;
  }
}

void ResultInbox::shutdown() {
  std::vector<std::unique_ptr<Item>> left;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    left.swap(items_);
  }
  // Destroyed undelivered, as the io_context destroys every handler still queued.
  left.clear();
}

}  // namespace vokmar::runtime
