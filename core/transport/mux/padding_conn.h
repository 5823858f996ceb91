#pragma once
// The padding layer of a padded multiplex carrier: the first 16 writes of each direction go
// out as records of u16 big-endian data length, u16 big-endian padding length, the data and
// that many zero bytes (256 to 767 of them), hiding the sizes of the first packets; after
// them the bytes pass unchanged.
#include <memory>

#include "transport/layer/layer_conn.h"

namespace tarsel::transport::mux {

namespace conn = common::net::conn;

inline constexpr int kPaddedRecords = 16;

class PaddingConn final : public layer::LayerConn {
 public:
  using LayerConn::LayerConn;

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  bool ReaderReplaceable() override { return read_records_ >= kPaddedRecords && data_left_ == 0; }
  bool WriterReplaceable() override { return write_records_ >= kPaddedRecords; }

 private:
  conn::Task<Error> Discard(size_t n);

  int read_records_ = 0;
  int write_records_ = 0;
  size_t data_left_ = 0;     // data bytes of the current record not read yet
  size_t padding_left_ = 0;  // its padding, dropped once the data was read
};

}  // namespace tarsel::transport::mux
