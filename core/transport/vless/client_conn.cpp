#include "transport/vless/client_conn.h"

namespace tarsel::transport::vless {

conn::Task<conn::IoResult> ClientConn::Write(std::span<const uint8_t> p) {
  if (sent_) co_return co_await inner_->Write(p);
  const std::vector<uint8_t> message = EncodeRequest(id_, addons_, dst_, p);
  conn::IoResult w = co_await inner_->Write(message);
  if (w.err) co_return conn::IoResult{0, w.err};
  sent_ = true;
  co_return conn::IoResult{p.size(), {}};
}

conn::Task<conn::IoResult> ClientConn::Read(std::span<uint8_t> p) {
  if (!received_) {
    if (Error err = co_await ReadResponse(*inner_)) co_return conn::IoResult{0, err};
    received_ = true;
  }
  co_return co_await inner_->Read(p);
}

}  // namespace tarsel::transport::vless
