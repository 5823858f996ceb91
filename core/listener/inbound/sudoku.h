#pragma once
// The "sudoku" entries of the "listeners" section: one Sudoku server per listen address.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "listener/config/shadowsocks_server.h"
#include "listener/inbound/base.h"
#include "listener/sudoku/listener.h"

namespace tarsel::listener::inbound {

// "httpmask": the three HTTP mask settings as one block.
struct SudokuHTTPMaskOptions {
  bool Disable = false;  // "disable"
  std::string Mode;      // "mode"
  std::string PathRoot;  // "path-root"
  static const common::structure::FieldTable& StructureFields();
};

struct SudokuOption {
  BaseOption Base;
  std::string Key;                                // "key"
  std::string AEADMethod;                         // "aead-method"
  std::optional<int> PaddingMin;                  // "padding-min"
  std::optional<int> PaddingMax;                  // "padding-max"
  std::string TableType;                          // "table-type"
  std::optional<int> HandshakeTimeoutSecond;      // "handshake-timeout"
  std::optional<bool> EnablePureDownlink;         // "enable-pure-downlink"
  std::string CustomTable;                        // "custom-table"
  std::vector<std::string> CustomTables;          // "custom-tables"
  bool DisableHTTPMask = false;                   // "disable-http-mask"
  std::string HTTPMaskMode;                       // "http-mask-mode"
  std::string PathRoot;                           // "path-root"
  std::string Fallback;                           // "fallback"
  std::optional<SudokuHTTPMaskOptions> HTTPMask;  // "httpmask"
  config::MuxOption MuxOption;                    // "mux-option"
  static const common::structure::FieldTable& StructureFields();
};
// The option as JSON, with the key replaced by its digest.
void to_json(Json& j, const SudokuOption& o);

class Sudoku final : public TypedListener {
 public:
  Sudoku(inbound::Base base, sudoku::SudokuServer settings, std::shared_ptr<OptionConfig> config)
      : TypedListener(std::move(base), std::move(config)), settings_(std::move(settings)) {}
  std::string Address() const override;
  Error Close() override;
  Error Listen(TunnelPtr tunnel) override;

 private:
  sudoku::SudokuServer settings_;
  std::vector<std::shared_ptr<sudoku::Listener>> running_;
};

// "sudoku inbound requires key" for an empty key.
Result<std::shared_ptr<constant::InboundListener>> NewSudoku(SudokuOption option);

}  // namespace tarsel::listener::inbound
