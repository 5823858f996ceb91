#pragma once
// Sudoku: the outbound adapter of "sudoku" entries, the engine's own obfuscated protocol. Every
// stream is a TCP connection to the server (with the legacy HTTP mask header in front unless it
// is switched off) on which the Sudoku client handshake runs, then the target's address; every
// UDP flow is a connection of its own carrying datagram frames (UDP over TCP).
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "common/structure/value.h"
#include "transport/sudoku/config.h"
#include "transport/sudoku/http_tunnel_client.h"
#include "transport/sudoku/multiplex.h"

namespace tarsel::adapter::outbound {

// The grouped HTTP mask settings ("httpmask").
struct SudokuHTTPMaskOptions {
  bool Disable = false;
  std::string Mode;
  bool TLS = false;
  std::string Host;
  std::string PathRoot;
  std::string Multiplex;

  static const common::structure::FieldTable& StructureFields();
};

struct SudokuOption {
  BasicOption Basic;
  std::string Name;
  std::string Server;
  int Port = 0;
  std::string Key;
  std::string AEADMethod;
  std::optional<int> PaddingMin;
  std::optional<int> PaddingMax;
  std::string TableType;
  std::optional<bool> EnablePureDownlink;
  std::optional<bool> HTTPMask;
  std::string HTTPMaskMode;
  bool HTTPMaskTLS = false;
  std::string HTTPMaskHost;
  std::string PathRoot;
  std::string Multiplex;
  std::string HTTPMaskMultiplex;
  std::optional<SudokuHTTPMaskOptions> HTTPMaskOptions;
  std::string CustomTable;
  std::vector<std::string> CustomTables;

  static const common::structure::FieldTable& StructureFields();
};

struct SudokuServerStream;

class Sudoku final : public Base {
 public:
  Sudoku(BaseOption base, SudokuOption option, transport::sudoku::ProtocolConfig config);
  // Stops the shared session's maintenance task, which would otherwise keep it open.
  ~Sudoku() override;

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;

  // Closes the shared multiplexed session, if there is one.
  Error Close() override;

  const transport::sudoku::ProtocolConfig& BaseConfig() const { return base_conf_; }

 private:
  Result<transport::sudoku::ProtocolConfig> BuildConfig(const constant::Metadata& metadata) const;
  // With multiplex "auto" stream and poll tunnels share one HTTP client.
  bool SharesTunnels() const;
  // The shared client (made on first use), or none when tunnels do not share one.
  std::shared_ptr<transport::sudoku::TunnelClient> SharedTunnels(
      const common::net::conn::Executor& near);
  // Forgets the shared client (only `failed`, when given) and closes its idle connections.
  void DropSharedTunnels(const std::shared_ptr<transport::sudoku::TunnelClient>& failed);
  // The stream to the server for one connection or flow.
  Task<Result<SudokuServerStream>> DialTunnelStream(context::ContextPtr ctx,
                                                    const transport::sudoku::ProtocolConfig& cfg);

  SudokuOption option_;
  transport::sudoku::ProtocolConfig base_conf_;
  // With "multiplex" on: every stream goes through one shared session.
  std::shared_ptr<transport::sudoku::MultiplexDialer> mux_;
  std::mutex tunnels_mu_;
  std::shared_ptr<transport::sudoku::TunnelClient> tunnels_;
  // Counts the client's tunnels on the executor they run on.
  std::shared_ptr<void> tunnels_place_;
};

// Errors: "server is required", "invalid port: <n>", "key is required", the table-type and
// table errors ("build table(s) failed: ..."), and the settings' own checks.
Result<std::shared_ptr<Sudoku>> NewSudoku(const SudokuOption& option);

}  // namespace tarsel::adapter::outbound
