#pragma once
// ProtocolConfig: the settings of one Sudoku endpoint, client or server. The outbound builds
// one per configured proxy and copies it for every dial (adding the target); the listener
// builds one per listening address. The tables it points to are shared, read-only, by every
// copy.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "transport/sudoku/obfs/sudoku/table.h"

namespace tarsel::transport::sudoku {

using obfs::sudoku::TablePtr;

struct ProtocolConfig {
  std::string server_address;
  // Never logged or shown: it is the shared secret.
  std::string key;
  std::string aead_method = "chacha20-poly1305";
  TablePtr table;
  std::vector<TablePtr> tables;
  int padding_min = 10;
  int padding_max = 30;
  bool enable_pure_downlink = true;
  std::string target_address;
  int handshake_timeout_seconds = 5;
  bool disable_http_mask = false;
  std::string http_mask_mode = "legacy";
  bool http_mask_tls_enabled = false;
  std::string http_mask_host;
  std::string http_mask_path_root;
  std::string multiplex = "off";
  std::string http_mask_multiplex;

  // `tables` when set, else `table`, else none; in configured order.
  std::vector<TablePtr> TableCandidates() const;
  Error Validate() const;
  // Validate, then the server and target addresses must be set.
  Error ValidateClient() const;
  // "off", "auto" or "on": the first non-blank of http_mask_multiplex and multiplex decides.
  std::string MultiplexMode() const;
  bool SessionMuxEnabled() const { return MultiplexMode() == "on"; }
  // The legacy HTTP header is written and looked for.
  bool LegacyHTTPMask() const;
  // The settings a stream the HTTP tunnel started is served with: no HTTP mask (the tunnel
  // was it), and at least 15 s for the handshake, whose first bytes come through the tunnel's
  // requests (and a front's) rather than straight off a socket.
  ProtocolConfig TunnelStreamConfig() const;
};

// The given bounds over the defaults 10 and 30: a lone minimum above 30 raises the maximum,
// a lone maximum below 10 lowers the minimum.
std::pair<int, int> ResolvePadding(std::optional<int> min, std::optional<int> max);

Result<std::string> NormalizeMultiplexMode(std::string_view mode);
Result<std::string> NormalizeTableType(std::string_view type);

// The text tables, record keys and salts derive from. A 32-byte hexadecimal key that is a
// valid Ed25519 point stands for itself; a 64-byte one is a private key split in two scalars,
// whose public point stands for it; any other text stands for itself (trimmed). A 32-byte
// private scalar is not taken: a random scalar passes the point check often enough (about one
// in sixteen) that client and server would derive different seeds.
std::string ClientAEADSeed(std::string_view key);
std::string ServerAEADSeed(std::string_view key);

// One table pair per pattern (the list, else the single pattern, else the default layout).
Result<std::vector<TablePtr>> NewTablesWithCustomPatterns(std::string_view seed,
                                                          std::string_view table_type,
                                                          std::string_view custom_pattern,
                                                          const std::vector<std::string>& patterns);
// The same, with a table for the default layout in front when the uplink is entropy with
// patterns, so the server also knows clients that use none.
Result<std::vector<TablePtr>> NewServerTablesWithCustomPatterns(
    std::string_view seed, std::string_view table_type, std::string_view custom_pattern,
    const std::vector<std::string>& patterns);

}  // namespace tarsel::transport::sudoku
