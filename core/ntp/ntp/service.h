#pragma once
// The NTP service: measures the system clock's offset against a server at start and then every
// interval, hands it to the engine's clock (common/ntp/clock.h) and, when asked, writes the
// server's time into the system clock. The apply step re-creates it with every configuration.
//
// Only the current service writes or clears the offset: a service that was replaced may still
// finish an exchange, but its result is dropped, so it never overwrites a newer measurement.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "constant/adapters.h"
#include "constant/tunnel.h"
#include "context/cancel/context.h"
#include "ntp/ntp/exchange.h"
#include "platform/systemclock/systemclock.h"

namespace tarsel::ntp::ntp {

struct Settings {
  // "host:port"; empty: no service.
  std::string server;
  // Zero or negative: no service.
  std::chrono::nanoseconds interval{0};
  std::shared_ptr<constant::Dialer> dialer;
  // Write each measured time into the system clock.
  bool sync_system_time = false;
  std::shared_ptr<platform::systemclock::SystemClock> system_clock;
  // T1 and T4 of each exchange.
  LocalClock local_clock;
};

class Service : public std::enable_shared_from_this<Service> {
 public:
  Service(boost::asio::any_io_executor executor, Settings settings);

  // Logs and starts the loop in a task of its own; returns at once.
  void Start();
  // Logs and cancels the loop; returns at once (the loop may still finish an exchange).
  void Stop();

 private:
  // `self` keeps the service alive while its loop runs.
  static common::net::conn::Task<void> loopUpdate(std::shared_ptr<Service> self);
  common::net::conn::Task<Error> update();
  void apply(const Response& response);

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  Settings settings_;
  context::cancel::ContextPtr ctx_;
  context::cancel::CancelFunc cancel_;
  std::shared_ptr<boost::asio::steady_timer> ticker_;
};

// Stops the current service and, unless `server` is empty or `interval_minutes` is not
// positive, starts a new one on `executor`. It dials directly, or through the proxy named
// `dialer_proxy`, looked up in `tunnel`'s proxy table at every dial.
void ReCreateNTPService(boost::asio::any_io_executor executor, const std::string& server,
                        int64_t interval_minutes, const std::string& dialer_proxy,
                        std::shared_ptr<constant::Tunnel> tunnel, bool write_to_system);

// The same with every part of the service given.
void ReCreateService(boost::asio::any_io_executor executor, Settings settings);

}  // namespace tarsel::ntp::ntp
