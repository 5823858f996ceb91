#include "transport/quic/http3/session.h"

#include <nghttp3/nghttp3.h>

#include <array>

namespace tarsel::transport::quic::http3 {

namespace {

Error H3Error(const char* what, long code) {
  return Error::New(std::string("http3: ") + what + ": " +
                    nghttp3_strerror(static_cast<int>(code)));
}

std::vector<nghttp3_nv> ToNv(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::vector<nghttp3_nv> nva;
  for (const auto& [name, value] : headers) {
    nghttp3_nv nv{};
    nv.name = reinterpret_cast<uint8_t*>(const_cast<char*>(name.data()));
    nv.namelen = name.size();
    nv.value = reinterpret_cast<uint8_t*>(const_cast<char*>(value.data()));
    nv.valuelen = value.size();
    nv.flags = NGHTTP3_NV_FLAG_NONE;
    nva.push_back(nv);
  }
  return nva;
}

}  // namespace

struct Session::Callbacks {
  static Session& Of(void* user) { return *static_cast<Session*>(user); }

  static int RecvHeader(nghttp3_conn*, int64_t stream, int32_t, nghttp3_rcbuf* name,
                        nghttp3_rcbuf* value, uint8_t, void* user, void*) {
    const nghttp3_vec n = nghttp3_rcbuf_get_buf(name);
    const nghttp3_vec v = nghttp3_rcbuf_get_buf(value);
    Of(user).messages_[static_cast<uint64_t>(stream)].headers.emplace_back(
        std::string(reinterpret_cast<const char*>(n.base), n.len),
        std::string(reinterpret_cast<const char*>(v.base), v.len));
    return 0;
  }
  static int RecvData(nghttp3_conn*, int64_t stream, const uint8_t* data, size_t len, void* user,
                      void*) {
    Of(user).messages_[static_cast<uint64_t>(stream)].body.append(
        reinterpret_cast<const char*>(data), len);
    return 0;
  }
  static int EndStream(nghttp3_conn*, int64_t stream, void* user, void*) {
    Session& s = Of(user);
    s.messages_[static_cast<uint64_t>(stream)].complete = true;
    if (s.side_ == Side::kServer) s.new_requests_.push_back(static_cast<uint64_t>(stream));
    return 0;
  }
  static int ResetStream(nghttp3_conn*, int64_t stream, uint64_t, void* user, void*) {
    Of(user).messages_[static_cast<uint64_t>(stream)].reset = true;
    return 0;
  }
  static nghttp3_ssize ReadBody(nghttp3_conn*, int64_t stream, nghttp3_vec* vec, size_t veccnt,
                                uint32_t* flags, void* user, void*) {
    Session& s = Of(user);
    auto it = s.bodies_.find(static_cast<uint64_t>(stream));
    if (it == s.bodies_.end() || veccnt == 0) {
      *flags |= NGHTTP3_DATA_FLAG_EOF;
      return 0;
    }
    Body& b = it->second;
    vec[0].base = reinterpret_cast<uint8_t*>(b.data.data() + b.offset);
    vec[0].len = b.data.size() - b.offset;
    b.offset = b.data.size();
    *flags |= NGHTTP3_DATA_FLAG_EOF;
    return 1;
  }
  static int AckedData(nghttp3_conn*, int64_t, uint64_t, void*, void*) { return 0; }
};

Result<std::unique_ptr<Session>> Session::New(Connection& conn, Side side) {
  std::unique_ptr<Session> s(new Session(conn, side));
  nghttp3_callbacks callbacks{};
  callbacks.acked_stream_data = &Callbacks::AckedData;
  callbacks.recv_data = &Callbacks::RecvData;
  callbacks.recv_header = &Callbacks::RecvHeader;
  callbacks.end_stream = &Callbacks::EndStream;
  callbacks.reset_stream = &Callbacks::ResetStream;
  nghttp3_settings settings;
  nghttp3_settings_default(&settings);
  int rv = side == Side::kClient
               ? nghttp3_conn_client_new(&s->h3_, &callbacks, &settings, nullptr, s.get())
               : nghttp3_conn_server_new(&s->h3_, &callbacks, &settings, nullptr, s.get());
  if (rv != 0) return H3Error("new", rv);
  if (side == Side::kServer) nghttp3_conn_set_max_client_streams_bidi(s->h3_, 100);
  auto control = conn.OpenStream(false);
  auto encoder = conn.OpenStream(false);
  auto decoder = conn.OpenStream(false);
  if (!control) return control.error();
  if (!encoder) return encoder.error();
  if (!decoder) return decoder.error();
  if ((rv = nghttp3_conn_bind_control_stream(s->h3_, static_cast<int64_t>(*control))))
    return H3Error("control stream", rv);
  if ((rv = nghttp3_conn_bind_qpack_streams(s->h3_, static_cast<int64_t>(*encoder),
                                            static_cast<int64_t>(*decoder))))
    return H3Error("qpack streams", rv);
  return s;
}

Session::~Session() {
  if (h3_) nghttp3_conn_del(h3_);
}

Result<uint64_t> Session::SubmitRequest(
    const std::vector<std::pair<std::string, std::string>>& headers) {
  auto stream = conn_.OpenStream(true);
  if (!stream) return stream.error();
  const auto nva = ToNv(headers);
  const int rv = nghttp3_conn_submit_request(h3_, static_cast<int64_t>(*stream), nva.data(),
                                             nva.size(), nullptr, nullptr);
  if (rv != 0) return H3Error("request", rv);
  if (Error err = WriteOut()) return err;
  return *stream;
}

Error Session::SubmitResponse(uint64_t stream,
                              const std::vector<std::pair<std::string, std::string>>& headers,
                              std::string body) {
  bodies_[stream] = Body{std::move(body), 0};
  nghttp3_data_reader reader{&Callbacks::ReadBody};
  const auto nva = ToNv(headers);
  const int rv = nghttp3_conn_submit_response(h3_, static_cast<int64_t>(stream), nva.data(),
                                              nva.size(), &reader);
  if (rv != 0) return H3Error("response", rv);
  return WriteOut();
}

std::vector<uint64_t> Session::TakeNewRequests() {
  std::vector<uint64_t> out;
  out.swap(new_requests_);
  return out;
}

Error Session::Pump() {
  std::array<uint8_t, 64 * 1024> buffer;
  for (uint64_t id : conn_.TakeReadableStreams()) {
    for (;;) {
      bool fin = false;
      auto n = conn_.StreamRead(id, buffer, &fin);
      if (!n) break;  // reset, or a stream of ours that only sends
      if (*n == 0 && !fin) break;
      const nghttp3_ssize rv =
          nghttp3_conn_read_stream(h3_, static_cast<int64_t>(id), buffer.data(), *n, fin ? 1 : 0);
      if (rv < 0) return H3Error("read", rv);
      if (fin || *n < buffer.size()) break;
    }
  }
  return WriteOut();
}

Error Session::Feed(uint64_t id, std::span<const uint8_t> data, bool fin) {
  const nghttp3_ssize rv = nghttp3_conn_read_stream(h3_, static_cast<int64_t>(id), data.data(),
                                                    data.size(), fin ? 1 : 0);
  if (rv < 0) return H3Error("read", rv);
  return WriteOut();
}

Error Session::WriteOut() {
  for (;;) {
    int64_t stream = -1;
    int fin = 0;
    std::array<nghttp3_vec, 16> vec;
    const nghttp3_ssize n = nghttp3_conn_writev_stream(h3_, &stream, &fin, vec.data(), vec.size());
    if (n < 0) return H3Error("write", n);
    if (stream < 0) break;
    size_t total = 0;
    for (nghttp3_ssize i = 0; i < n; ++i) {
      if (Error err = conn_.StreamWrite(static_cast<uint64_t>(stream),
                                        std::span<const uint8_t>(vec[i].base, vec[i].len), false))
        return err;
      total += vec[i].len;
    }
    if (fin) {
      if (Error err = conn_.StreamWrite(static_cast<uint64_t>(stream), {}, true)) return err;
    }
    // The connection keeps its own copy until the peer acknowledges it, so nghttp3 may let go
    // of the bytes at once.
    int rv = nghttp3_conn_add_write_offset(h3_, stream, total);
    if (rv == 0) rv = nghttp3_conn_add_ack_offset(h3_, stream, total);
    if (rv != 0) return H3Error("offsets", rv);
    if (n == 0 && !fin) break;
  }
  return {};
}

}  // namespace tarsel::transport::quic::http3
