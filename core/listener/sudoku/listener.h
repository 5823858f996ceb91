#pragma once
// The Sudoku server on one listen address: each accepted connection runs the Sudoku server
// handshake; a client that passes it names its target and its stream goes to the tunnel
// through the shared handler, a client that fails it is handed, with every byte it sent, to the
// fallback address when one is set (so that a prober sees an ordinary web site), else closed.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/inbound/addition.h"
#include "common/errors/result.h"
#include "component/listen/listen_config.h"
#include "component/listen/tcp_server.h"
#include "constant/tunnel.h"
#include "listener/config/shadowsocks_server.h"
#include "transport/sudoku/config.h"

namespace tarsel::listener::sudoku {

// The settings of one Sudoku server ("SudokuServer").
struct SudokuServer {
  bool Enable = true;
  std::string Listen;  // one "host:port"
  // Never logged: the settings text shows a digest of it.
  std::string Key;
  std::string AEADMethod;
  std::optional<int> PaddingMin;
  std::optional<int> PaddingMax;
  std::string TableType;
  std::optional<int> HandshakeTimeoutSecond;
  std::optional<bool> EnablePureDownlink;
  std::string CustomTable;
  std::vector<std::string> CustomTables;
  bool DisableHTTPMask = false;
  std::string HTTPMaskMode;
  std::string PathRoot;
  std::string Fallback;
  config::MuxOption MuxOption;
};

// The settings text: the record as JSON with the key replaced by its SHA-256 (equal settings
// give equal texts; the key itself never leaves the process).
std::string SettingsText(const SudokuServer& s);

// The protocol settings of a server record (tables built, defaults filled), or the first fault:
// the table type, the tables, then the settings' own checks.
Result<transport::sudoku::ProtocolConfig> ServerProtocolConfig(const SudokuServer& s);

class Listener final : public constant::MultiAddrListener {
 public:
  // Without additions: inbound name "DEFAULT-SUDOKU" and no special rules. Nothing stays open
  // after a failure.
  static Result<std::shared_ptr<Listener>> New(common::net::conn::Executor ex,
                                               const component::listen::ListenConfig& lc,
                                               std::shared_ptr<constant::Tunnel> tunnel,
                                               std::vector<adapter::inbound::Addition> additions,
                                               SudokuServer settings);
  ~Listener() override;

  std::vector<common::net::conn::Addr> AddrList() const override;
  Error Close() override;
  std::string Config() const override { return SettingsText(settings_); }

 private:
  explicit Listener(SudokuServer settings) : settings_(std::move(settings)) {}

  SudokuServer settings_;
  std::shared_ptr<component::listen::TcpServer> tcp_;
  // Ends the HTTP tunnel's session reaper.
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tarsel::listener::sudoku
