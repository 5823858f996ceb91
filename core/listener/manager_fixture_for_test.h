#pragma once
// The base of the tests that start "listeners" entries through the manager: the manager on an
// engine thread of its own, the fake tunnel its servers hand their connections to, and the
// log lines they write.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "listener/listener.h"
#include "listener/sockets/fake_tunnel_for_test.h"
#include "tunnel/fakes_for_test.h"

namespace tarsel::listener::testing {

class EntryManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner_ = std::thread([this] { ioc_.run(); });
  }
  void TearDown() override {
    manager_.Close();
    work_.reset();
    ioc_.stop();
    runner_.join();
  }
  bool Logged(const std::string& text) {
    logs_.Lines(text, std::chrono::milliseconds(500));
    return logs_.Has(text);
  }

  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(ioc_);
  std::thread runner_;
  std::shared_ptr<FakeTunnel> tunnel_ = std::make_shared<FakeTunnel>();
  Manager manager_{ioc_.get_executor()};
  ::tarsel::tunnel::testing::LogLines logs_;
};

}  // namespace tarsel::listener::testing
