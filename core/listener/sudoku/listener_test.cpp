#include "listener/sudoku/listener.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

namespace tarsel::listener::sudoku {
namespace {

TEST(SudokuServerSettings, ProtocolConfigFromTheRecord) {
  struct Case {
    std::string name;
    std::function<void(SudokuServer&)> change;
    std::string want;  // "min max pure timeout tables" or the error text
  } cases[] = {
      {"defaults", [](SudokuServer&) {}, "10 30 1 5 1"},
      {"lone max", [](SudokuServer& s) { s.PaddingMax = 5; }, "5 5 1 5 1"},
      {"lone min", [](SudokuServer& s) { s.PaddingMin = 40; }, "40 40 1 5 1"},
      {"zero is given",
       [](SudokuServer& s) {
         s.PaddingMin = 0;
         s.PaddingMax = 0;
         s.HandshakeTimeoutSecond = 0;
       },
       "0 0 1 0 1"},
      {"packed", [](SudokuServer& s) { s.EnablePureDownlink = false; }, "10 30 0 5 1"},
      // With patterns, an entropy uplink also knows clients of the default layout.
      {"patterns",
       [](SudokuServer& s) {
         s.CustomTables = {"xpxvvpvv", "vxpvxvvp"};
       },
       "10 30 1 5 3"},
      {"ascii patterns",
       [](SudokuServer& s) {
         s.TableType = "prefer_ascii";
         s.CustomTable = "xpxvvpvv";
       },
       "10 30 1 5 1"},
      // Refused when the listener is made, not at every client's handshake.
      {"bad aead", [](SudokuServer& s) { s.AEADMethod = "rot13"; },
       "invalid aead-method: rot13, must be one of: aes-128-gcm, chacha20-poly1305, none"},
      {"bad order",
       [](SudokuServer& s) {
         s.PaddingMin = 40;
         s.PaddingMax = 20;
       },
       "padding-max (20) must be >= padding-min (40)"},
      {"bad type", [](SudokuServer& s) { s.TableType = "x"; },
       "table-type must be prefer_ascii, prefer_entropy, up_ascii_down_entropy, or "
       "up_entropy_down_ascii"},
      {"blank key", [](SudokuServer& s) { s.Key = "  "; }, "key cannot be empty"},
      {"tunnel mode", [](SudokuServer& s) { s.HTTPMaskMode = "ws"; }, "10 30 1 5 1"},
      {"unknown tunnel mode", [](SudokuServer& s) { s.HTTPMaskMode = "h3"; },
       "invalid http-mask-mode: h3, must be one of: legacy, stream, poll, auto, ws"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SudokuServer s;
    s.Listen = "127.0.0.1:0";
    s.Key = "listener-key";
    c.change(s);
    auto cfg = ServerProtocolConfig(s);
    if (!cfg) {
      EXPECT_EQ(cfg.error().text(), c.want);
      continue;
    }
    EXPECT_EQ(std::to_string(cfg->padding_min) + " " + std::to_string(cfg->padding_max) + " " +
                  std::to_string(cfg->enable_pure_downlink) + " " +
                  std::to_string(cfg->handshake_timeout_seconds) + " " +
                  std::to_string(cfg->TableCandidates().size()),
              c.want);
    EXPECT_EQ(cfg->table != nullptr, cfg->tables.empty());
  }
}

// A listener without encryption binds loopback addresses only.
TEST(SudokuListener, MethodNoneServesLoopbackOnly) {
  // The servers accept on the context's thread.
  boost::asio::io_context ioc;
  auto work = boost::asio::make_work_guard(ioc);
  std::thread runner([&] { ioc.run(); });
  for (std::string listen : {"127.0.0.1:0", "0.0.0.0:0"}) {
    SudokuServer s;
    s.Listen = listen;
    s.Key = "listener-key";
    s.AEADMethod = "none";
    auto l =
        Listener::New(ioc.get_executor(), component::listen::NewListenConfig(), nullptr, {}, s);
    if (listen.starts_with("127.")) {
      ASSERT_TRUE(l) << l.error().text();
      (*l)->Close();
    } else {
      ASSERT_FALSE(l);
      EXPECT_EQ(l.error().text(),
                "aead-method none does not encrypt: listen on loopback only, not 0.0.0.0:0");
    }
  }
  work.reset();
  ioc.stop();
  runner.join();
}

TEST(SudokuServerSettings, TheKeyNeverLeavesAsText) {
  SudokuServer s;
  s.Key = "very-secret-key";
  std::string text = SettingsText(s);
  EXPECT_EQ(text.find("very-secret-key"), std::string::npos);
  SudokuServer other = s;
  other.Key = "another-secret";
  EXPECT_NE(SettingsText(other), text);
  EXPECT_EQ(SettingsText(s), text);
}

}  // namespace
}  // namespace tarsel::listener::sudoku
