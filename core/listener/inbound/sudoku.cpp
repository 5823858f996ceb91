#include "listener/inbound/sudoku.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/split.hpp>

#include "log/log.h"
#include "transport/sudoku/obfs/sudoku/words.h"

namespace tarsel::listener::inbound {

namespace structure = common::structure;
using transport::sudoku::obfs::sudoku::TrimSpace;

const structure::FieldTable& SudokuHTTPMaskOptions::StructureFields() {
  using structure::Field;
  using O = SudokuHTTPMaskOptions;
  static const structure::FieldTable t = {
      Field("Disable", &O::Disable, R"(inbound:"disable,omitempty")"),
      Field("Mode", &O::Mode, R"(inbound:"mode,omitempty")"),
      Field("PathRoot", &O::PathRoot, R"(inbound:"path-root,omitempty")")};
  return t;
}

const structure::FieldTable& SudokuOption::StructureFields() {
  using structure::Field;
  using O = SudokuOption;
  static const structure::FieldTable t = {
      Field("Base", &O::Base, R"(inbound:",squash")"),
      Field("Key", &O::Key, R"(inbound:"key")"),
      Field("AEADMethod", &O::AEADMethod, R"(inbound:"aead-method,omitempty")"),
      Field("PaddingMin", &O::PaddingMin, R"(inbound:"padding-min,omitempty")"),
      Field("PaddingMax", &O::PaddingMax, R"(inbound:"padding-max,omitempty")"),
      Field("TableType", &O::TableType, R"(inbound:"table-type,omitempty")"),
      Field("HandshakeTimeoutSecond", &O::HandshakeTimeoutSecond,
            R"(inbound:"handshake-timeout,omitempty")"),
      Field("EnablePureDownlink", &O::EnablePureDownlink,
            R"(inbound:"enable-pure-downlink,omitempty")"),
      Field("CustomTable", &O::CustomTable, R"(inbound:"custom-table,omitempty")"),
      Field("CustomTables", &O::CustomTables, R"(inbound:"custom-tables,omitempty")"),
      Field("DisableHTTPMask", &O::DisableHTTPMask, R"(inbound:"disable-http-mask,omitempty")"),
      Field("HTTPMaskMode", &O::HTTPMaskMode, R"(inbound:"http-mask-mode,omitempty")"),
      Field("PathRoot", &O::PathRoot, R"(inbound:"path-root,omitempty")"),
      Field("Fallback", &O::Fallback, R"(inbound:"fallback,omitempty")"),
      Field("HTTPMask", &O::HTTPMask, R"(inbound:"httpmask,omitempty")"),
      Field("MuxOption", &O::MuxOption, R"(inbound:"mux-option,omitempty")")};
  return t;
}

namespace {

sudoku::SudokuServer ServerOf(const SudokuOption& o, std::string listen) {
  sudoku::SudokuServer s;
  s.Enable = true;
  s.Listen = std::move(listen);
  s.Key = o.Key;
  s.AEADMethod = o.AEADMethod;
  s.PaddingMin = o.PaddingMin;
  s.PaddingMax = o.PaddingMax;
  s.TableType = o.TableType;
  s.HandshakeTimeoutSecond = o.HandshakeTimeoutSecond;
  s.EnablePureDownlink = o.EnablePureDownlink;
  s.CustomTable = o.CustomTable;
  s.CustomTables = o.CustomTables;
  s.DisableHTTPMask = o.DisableHTTPMask;
  s.HTTPMaskMode = o.HTTPMaskMode;
  s.PathRoot = TrimSpace(o.PathRoot);
  s.Fallback = TrimSpace(o.Fallback);
  if (o.HTTPMask) {
    s.DisableHTTPMask = o.HTTPMask->Disable;
    if (!o.HTTPMask->Mode.empty()) s.HTTPMaskMode = o.HTTPMask->Mode;
    if (!TrimSpace(o.HTTPMask->PathRoot).empty()) s.PathRoot = TrimSpace(o.HTTPMask->PathRoot);
  }
  s.MuxOption = o.MuxOption;
  return s;
}

}  // namespace

void to_json(Json& j, const SudokuOption& o) {
  j = o.Base;
  j["Sudoku"] = Json::parse(sudoku::SettingsText(ServerOf(o, "")));
}

std::string Sudoku::Address() const {
  std::vector<std::string> out;
  for (const auto& l : running_) {
    for (const auto& a : l->AddrList())
      out.push_back(a.String());
  }
  return boost::algorithm::join(out, ",");
}

Error Sudoku::Listen(TunnelPtr tunnel) {
  if (settings_.Key.empty()) return Error::New("sudoku inbound requires key");
  std::vector<std::string> addresses;
  boost::algorithm::split(addresses, settings_.Listen, [](char c) { return c == ','; });
  std::vector<Error> failures;
  for (const std::string& address : addresses) {
    sudoku::SudokuServer one = settings_;
    one.Listen = TrimSpace(address);
    if (one.Listen.empty()) continue;
    auto l = sudoku::Listener::New(GetExecutor(), base().GetListenConfig(), tunnel,
                                   base().GetAdditions(), std::move(one));
    if (!l) {
      failures.push_back(l.error());
      continue;
    }
    running_.push_back(*l);
  }
  if (!failures.empty()) return Join(std::move(failures));
  log::Infoln("Sudoku[%s] inbound listening at: %s", Name(), Address());
  return {};
}

Error Sudoku::Close() {
  Error last;
  for (const auto& l : running_) {
    if (Error e = l->Close()) last = e;
  }
  return last;
}

Result<std::shared_ptr<constant::InboundListener>> NewSudoku(SudokuOption option) {
  if (option.Key.empty()) return Error::New("sudoku inbound requires key");
  return NewEntry(option, [&](Base base, std::shared_ptr<OptionConfig> config) {
    sudoku::SudokuServer settings = ServerOf(option, base.RawAddress());
    return std::make_shared<Sudoku>(std::move(base), std::move(settings), std::move(config));
  });
}

}  // namespace tarsel::listener::inbound
