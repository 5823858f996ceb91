/*
 * Runs HTTP/3 over a QUIC connection by moving bytes between conn_ and nghttp3. Pump feeds
 * readable streams to nghttp3, whose callbacks fill messages_ and the lists of new requests, then
 * sorts datagrams and has WriteOut send what nghttp3 has ready. Outgoing bodies wait in bodies_,
 * from which nghttp3 pulls chunks while WriteOut runs. The control streams are also parsed here,
 * to add settings to the own SETTINGS frame and to learn the peer's. ResetStream and Forget drop a
 * stream's state and mark it abandoned, so that later bytes are discarded.
 */
#include "transport/quic/http3/session.h"

#include <nghttp3/nghttp3.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "transport/quic/wire.h"

namespace tarsel::transport::quic::http3 {

namespace {

// Takes a long so that both int results and negative nghttp3_ssize counts fit; nghttp3's error
// codes are small, so the cast to int loses nothing.
Error H3Error(const char* what, long code) {
  return Error::New(std::string("http3: ") + what + ": " +
                    nghttp3_strerror(static_cast<int>(code)));
}

// The entries point into the strings of headers. Without a NO_COPY flag nghttp3 makes its own
// copies, so the strings have to last only through the submit call.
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

constexpr uint64_t kControlStreamType = 0x00;
constexpr uint64_t kSettingsFrame = 0x04;
// A peer's stream start kept while looking for its SETTINGS: far more than any real frame.
constexpr size_t kSettingsLimit = 16 * 1024;

// A stream type and the first frame of a unidirectional stream, once whole.
struct StreamStart {
  uint64_t stream_type = 0;
  uint64_t frame_type = 0;
  // Points into the bytes given to ReadStreamStart, so it is valid only until they are moved or
  // erased.
  std::span<const uint8_t> payload;
  size_t end = 0;  // bytes up to the end of the frame
};

// Empty while `data` does not yet hold the first frame; `typed` tells whether the stream
// type at least is there.
std::optional<StreamStart> ReadStreamStart(std::span<const uint8_t> data, uint64_t* type,
                                           bool* typed) {
  WireReader r(data);
  StreamStart start;
  *typed = r.Varint(start.stream_type);
  if (!*typed) return std::nullopt;
  *type = start.stream_type;
  uint64_t length = 0;
  // The bytes 00 04 02 21 01 give stream type 0, frame type 4, a payload of 2 bytes and end 5.
  // With the last byte still to come the result is empty, though typed is already true.
  if (!r.Varint(start.frame_type) || !r.Varint(length) || !r.Bytes(length, start.payload))
    return std::nullopt;
  start.end = r.Position();
  return start;
}

}  // namespace

// nghttp3 calls these from inside its own read, write and acknowledge functions, with the Session
// as user pointer. They only record state or hand out chunks; sending is left to WriteOut.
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
  static int EndHeaders(nghttp3_conn*, int64_t stream, int, void* user, void*) {
    Session& s = Of(user);
    Message& m = s.messages_[static_cast<uint64_t>(stream)];
    // Only the first header section of a stream lists it, so a server gets each head once.
    if (!m.headers_done && s.side_ == Side::kServer)
      s.new_heads_.push_back(static_cast<uint64_t>(stream));
    m.headers_done = true;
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
    // A request is listed twice in its life: in new_heads_ when its headers are in, and here when
    // its body has ended as well.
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
    // A stream without an entry has no more body to give, so nghttp3 is told that it ends here. A
    // body still being written must therefore keep its entry.
    if (it == s.bodies_.end()) {
      *flags |= NGHTTP3_DATA_FLAG_EOF;
      return 0;
    }
    Body& b = it->second;
    size_t n = 0;
    // Chunks are lent, not copied: each string must stay unchanged until AckedData drops it. With
    // three chunks and veccnt 2, this call hands out two and the next call the third.
    while (n < veccnt && b.handed < b.chunks.size()) {
      std::string& chunk = b.chunks[b.handed++];
      vec[n].base = reinterpret_cast<uint8_t*>(chunk.data());
      vec[n].len = chunk.size();
      ++n;
    }
    // The end may be flagged only together with the last chunk or after it. If chunks went out but
    // the body is still open, the plain count is returned and the next call blocks.
    if (b.handed == b.chunks.size()) {
      if (b.end) {
        *flags |= NGHTTP3_DATA_FLAG_EOF;
      } else if (n == 0) {
        return NGHTTP3_ERR_WOULDBLOCK;  // resumed by WriteBody or EndBody
      }
    }
    return static_cast<nghttp3_ssize>(n);
  }
  static int AckedData(nghttp3_conn*, int64_t stream, uint64_t len, void* user, void*) {
    Session& s = Of(user);
    auto it = s.bodies_.find(static_cast<uint64_t>(stream));
    if (it == s.bodies_.end()) return 0;
    Body& b = it->second;
    // Acknowledged bytes may end inside a chunk. With chunks of 10 and 20 bytes, both handed out,
    // and len 15, the first is dropped, front_acked becomes 5 and handed goes from 2 to 1. The
    // count must shrink with each dropped chunk because it is an index into chunks.
    while (len > 0 && !b.chunks.empty()) {
      const size_t left = b.chunks.front().size() - b.front_acked;
      if (len < left) {
        b.front_acked += len;
        break;
      }
      len -= left;
      b.chunks.pop_front();
      b.front_acked = 0;
      if (b.handed > 0) --b.handed;
    }
    if (b.end && b.chunks.empty()) s.bodies_.erase(it);
    return 0;
  }
};

// The callbacks get the Session's address, so it is created on the heap before nghttp3's
// connection and must not move. On a failure after that, the unique_ptr's destructor frees what
// was made. Nothing is written here: the control stream's first bytes leave with the first
// WriteOut.
Result<std::unique_ptr<Session>> Session::New(Connection& conn, Side side, Options options) {
  std::unique_ptr<Session> s(new Session(conn, side, std::move(options)));
  nghttp3_callbacks callbacks{};
  callbacks.acked_stream_data = &Callbacks::AckedData;
  callbacks.recv_data = &Callbacks::RecvData;
  callbacks.recv_header = &Callbacks::RecvHeader;
  callbacks.end_headers = &Callbacks::EndHeaders;
  callbacks.end_stream = &Callbacks::EndStream;
  callbacks.reset_stream = &Callbacks::ResetStream;
  nghttp3_settings settings;
  nghttp3_settings_default(&settings);
  settings.enable_connect_protocol = s->options_.extended_connect ? 1 : 0;
  int rv = side == Side::kClient
               ? nghttp3_conn_client_new(&s->h3_, &callbacks, &settings, nullptr, s.get())
               : nghttp3_conn_server_new(&s->h3_, &callbacks, &settings, nullptr, s.get());
  if (rv != 0) return H3Error("new", rv);
  if (side == Side::kServer) nghttp3_conn_set_max_client_streams_bidi(s->h3_, 100);
  // The three one-way streams are nghttp3's control stream and its QPACK encoder and decoder.
  // nghttp3 needs them bound before a request or response can be submitted.
  auto control = conn.OpenStream(false);
  auto encoder = conn.OpenStream(false);
  auto decoder = conn.OpenStream(false);
  if (!control) return control.error();
  if (!encoder) return encoder.error();
  if (!decoder) return decoder.error();
  s->control_stream_ = *control;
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
    const std::vector<std::pair<std::string, std::string>>& headers, bool streamed_body) {
  auto stream = conn_.OpenStream(true);
  if (!stream) return stream.error();
  const auto nva = ToNv(headers);
  nghttp3_data_reader reader{&Callbacks::ReadBody};
  // The empty entry marks the body as open; without it Callbacks::ReadBody would end the request
  // at once. A request without a streamed body gets no reader and ends with its headers.
  if (streamed_body) bodies_[*stream];
  const int rv =
      nghttp3_conn_submit_request(h3_, static_cast<int64_t>(*stream), nva.data(), nva.size(),
                                  streamed_body ? &reader : nullptr, nullptr);
  if (rv != 0) {
    bodies_.erase(*stream);
    return H3Error("request", rv);
  }
  if (Error err = WriteOut()) return err;
  return *stream;
}

Error Session::SubmitResponse(uint64_t stream,
                              const std::vector<std::pair<std::string, std::string>>& headers,
                              std::string body) {
  // The body is queued and marked ended before the submit, so nghttp3's first pull already sees
  // the end. An empty body queues no chunk and yields just the end.
  Body& b = bodies_[stream];
  if (!body.empty()) b.chunks.push_back(std::move(body));
  b.end = true;
  // The whole body is queued and ended: the rest is that of a streamed response.
  return SubmitStreamedResponse(stream, headers);
}

Error Session::SubmitStreamedResponse(
    uint64_t stream, const std::vector<std::pair<std::string, std::string>>& headers) {
  bodies_[stream];
  nghttp3_data_reader reader{&Callbacks::ReadBody};
  const auto nva = ToNv(headers);
  const int rv = nghttp3_conn_submit_response(h3_, static_cast<int64_t>(stream), nva.data(),
                                              nva.size(), &reader);
  if (rv != 0) return H3Error("response", rv);
  return WriteOut();
}

// Copies data into a chunk of its own, so the caller may reuse its buffer at once. A body dropped
// because the sending half failed is reported as ended too.
Error Session::WriteBody(uint64_t stream, std::span<const uint8_t> data) {
  auto it = bodies_.find(stream);
  if (it == bodies_.end() || it->second.end) return Error::New("http3: body already ended");
  if (data.empty()) return {};
  it->second.chunks.emplace_back(reinterpret_cast<const char*>(data.data()), data.size());
  // nghttp3 leaves a stream alone after WOULDBLOCK until it is resumed; without this the new chunk
  // would stay queued.
  const int rv = nghttp3_conn_resume_stream(h3_, static_cast<int64_t>(stream));
  if (rv != 0) return H3Error("resume", rv);
  return WriteOut();
}

// Ending a body twice, or one whose entry is gone, does nothing. The resume is needed even without
// new bytes, because nghttp3 has to pull once more to see the end.
Error Session::EndBody(uint64_t stream) {
  auto it = bodies_.find(stream);
  if (it == bodies_.end() || it->second.end) return {};
  it->second.end = true;
  const int rv = nghttp3_conn_resume_stream(h3_, static_cast<int64_t>(stream));
  if (rv != 0) return H3Error("resume", rv);
  return WriteOut();
}

// Counts only chunks that nghttp3 has not pulled yet. Handed chunks are left out because WriteOut
// passes their bytes to conn_, which BodyUnsent and BodyHeld add separately.
size_t Session::BodyNotHanded(uint64_t stream) const {
  size_t n = 0;
  auto it = bodies_.find(stream);
  if (it != bodies_.end()) {
    const Body& b = it->second;
    for (size_t i = b.handed; i < b.chunks.size(); ++i)
      n += b.chunks[i].size();
  }
  return n;
}

size_t Session::BodyUnsent(uint64_t stream) const {
  return conn_.StreamUnsent(stream) + BodyNotHanded(stream);
}

size_t Session::BodyHeld(uint64_t stream) const {
  return conn_.StreamBuffered(stream) + BodyNotHanded(stream);
}

size_t Session::ReadBody(uint64_t stream, std::span<uint8_t> out) {
  auto it = messages_.find(stream);
  if (it == messages_.end()) return 0;
  Message& m = it->second;
  // With 10 bytes in body, 4 of them taken and room for 3, bytes 4 to 6 are copied and body_taken
  // becomes 7, which leaves 3 waiting. Zero is returned both for an unknown stream and when
  // nothing waits.
  const size_t n = std::min(out.size(), m.body.size() - m.body_taken);
  std::memcpy(out.data(), m.body.data() + m.body_taken, n);
  m.body_taken += n;
  // Taken bytes are dropped in bulk, not on every read.
  if (m.body_taken == m.body.size() || m.body_taken >= kReceiveBuffer / 2) {
    m.body.erase(0, m.body_taken);
    m.body_taken = 0;
  }
  // A paused stream goes on at once: its peer may be waiting for the credit reading gives.
  if (paused_.count(stream) && BodyWaiting(stream) < kReceiveBuffer) {
    paused_.erase(stream);
    // ReadBody can only return a count, so the error is kept in error_ and comes out of the next
    // Pump. An earlier error is not overwritten.
    if (Error err = ReadStream(stream); err && !error_) error_ = err;
  }
  return n;
}

size_t Session::BodyWaiting(uint64_t stream) const {
  auto it = messages_.find(stream);
  return it == messages_.end() ? 0 : it->second.body.size() - it->second.body_taken;
}

// Ends both directions with code and forgets the stream. The body goes only after nghttp3 has
// closed its stream, since nghttp3 may still point into the chunks.
void Session::ResetStream(uint64_t stream, uint64_t code) {
  conn_.StreamReset(stream, code);
  conn_.StreamStopSending(stream, code);
  nghttp3_conn_shutdown_stream_read(h3_, static_cast<int64_t>(stream));
  nghttp3_conn_close_stream(h3_, static_cast<int64_t>(stream), code);
  abandoned_.insert(stream);
  bounded_.erase(stream);
  paused_.erase(stream);
  bodies_.erase(stream);
  read_ended_.erase(stream);
  messages_.erase(stream);
  datagrams_.erase(stream);
}

void Session::Forget(uint64_t stream) {
  // nghttp3 lets go of its stream once it has handed out all of it (WriteOut pulls eagerly,
  // so an ended body is out); the connection keeps what may need resending.
  auto body = bodies_.find(stream);
  // A body still open or not fully handed out keeps its entry and its nghttp3 stream: without the
  // entry, ReadBody would report an early end. Only the receiving side is dropped then.
  if (body == bodies_.end() ||
      (body->second.end && body->second.handed == body->second.chunks.size())) {
    if (body != bodies_.end()) bodies_.erase(body);
    nghttp3_conn_close_stream(h3_, static_cast<int64_t>(stream), 0x100);  // H3_NO_ERROR
  }
  abandoned_.insert(stream);
  bounded_.erase(stream);
  paused_.erase(stream);
  read_ended_.erase(stream);
  messages_.erase(stream);
  datagrams_.erase(stream);
}

Error Session::SendError(uint64_t stream) {
  // Writing nothing checks the sending half without changing it.
  Error err = conn_.StreamWrite(stream, {}, false);
  // A failed sending half drops the body, after which BodyEnded is true. The erase succeeds only
  // once, so nghttp3 is not told again on later calls.
  if (err && bodies_.erase(stream) > 0)
    nghttp3_conn_shutdown_stream_write(h3_, static_cast<int64_t>(stream));
  return err;
}

// Also true for a stream that has no body entry, whether it never had one or it was finished or
// dropped.
bool Session::BodyEnded(uint64_t stream) const {
  auto it = bodies_.find(stream);
  return it == bodies_.end() || it->second.end;
}

// The swap empties the list, so each completed request is returned by one call only.
std::vector<uint64_t> Session::TakeNewRequests() {
  std::vector<uint64_t> out;
  out.swap(new_requests_);
  return out;
}

std::vector<uint64_t> Session::TakeNewRequestHeads() {
  std::vector<uint64_t> out;
  out.swap(new_heads_);
  return out;
}

// Reads until the stream has nothing more, ends, fails or must pause. Called from Pump and, for a
// paused stream, from ReadBody.
Error Session::ReadStream(uint64_t id) {
  std::array<uint8_t, 64 * 1024> buffer;
  for (;;) {
    // Abandoned streams are still read, so that their bytes do not pile up in the connection, but
    // nghttp3 does not see them.
    if (abandoned_.count(id)) {
      bool fin = false;
      auto n = conn_.StreamRead(id, buffer, &fin);
      if (!n || fin || *n == 0) return {};
      continue;
    }
    if (read_ended_.count(id)) return {};
    auto msg = messages_.find(id);
    // Only streams in bounded_ are held back. The check comes before the read, so the waiting body
    // can pass kReceiveBuffer by up to one 64 KiB buffer; the rest stays in conn_.
    if (bounded_.count(id) && msg != messages_.end() &&
        msg->second.body.size() - msg->second.body_taken >= kReceiveBuffer) {
      paused_.insert(id);
      return {};
    }
    bool fin = false;
    auto n = conn_.StreamRead(id, buffer, &fin);
    if (!n) {
      // Reset by the peer (or a stream of ours that only sends).
      auto it = messages_.find(id);
      if (it != messages_.end() && !it->second.complete) it->second.reset = true;
      return {};
    }
    // No bytes and no end means there is nothing to read now. An end without bytes must still go
    // on to nghttp3, or the message would not complete.
    if (*n == 0 && !fin) return {};
    WatchPeerStream(id, std::span<const uint8_t>(buffer.data(), *n));
    const nghttp3_ssize rv =
        nghttp3_conn_read_stream(h3_, static_cast<int64_t>(id), buffer.data(), *n, fin ? 1 : 0);
    if (rv < 0) return H3Error("read", rv);
    if (fin) {
      // Remembered so that a later call does not read the stream or report its end again.
      read_ended_.insert(id);
      return {};
    }
    // A buffer not filled means the stream is drained for now; a full one may have left more
    // behind.
    if (*n < buffer.size()) return {};
  }
}

Error Session::Pump() {
  if (error_) return error_;
  // Ids are gathered before any stream is read, because ReadStream may put a stream back into
  // paused_. An error kept from ReadBody stops every later Pump before this point.
  std::vector<uint64_t> ids = conn_.TakeReadableStreams();
  // Paused streams whose reader caught up go on.
  for (auto it = paused_.begin(); it != paused_.end();) {
    if (BodyWaiting(*it) < kReceiveBuffer) {
      ids.push_back(*it);
      it = paused_.erase(it);
    } else {
      ++it;
    }
  }
  for (uint64_t id : ids) {
    if (Error err = ReadStream(id)) return err;
  }
  // Comes after the streams, so that a datagram finds its stream in messages_ when the head
  // arrived in the same round. WriteOut comes last and so also sends what the reading caused.
  TakeReceivedDatagrams();
  return WriteOut();
}

// For bytes the caller already holds: they go to nghttp3 without StreamRead, so neither the pause
// limit nor the abandoned check applies.
Error Session::Feed(uint64_t id, std::span<const uint8_t> data, bool fin) {
  WatchPeerStream(id, data);
  const nghttp3_ssize rv = nghttp3_conn_read_stream(h3_, static_cast<int64_t>(id), data.data(),
                                                    data.size(), fin ? 1 : 0);
  if (rv < 0) return H3Error("read", rv);
  return WriteOut();
}

// Moves everything nghttp3 can send now into conn_, stream by stream, until nghttp3 names no
// stream. This is also where bodies are pulled, so each method that queues something ends here.
Error Session::WriteOut() {
  for (;;) {
    int64_t stream = -1;
    int fin = 0;
    std::array<nghttp3_vec, 16> vec;
    const nghttp3_ssize n = nghttp3_conn_writev_stream(h3_, &stream, &fin, vec.data(), vec.size());
    if (n < 0) return H3Error("write", n);
    if (stream < 0) break;
    size_t total = 0;
    Error failed;
    for (nghttp3_ssize i = 0; i < n && !failed; ++i) {
      const std::span<const uint8_t> bytes(vec[i].base, vec[i].len);
      // Checked for each piece, as the SETTINGS frame may be completed by one piece while the next
      // already goes out directly.
      const bool control = static_cast<uint64_t>(stream) == control_stream_ && !settings_sent_;
      failed = control ? WriteControl(bytes)
                       : conn_.StreamWrite(static_cast<uint64_t>(stream), bytes, false);
      total += vec[i].len;
    }
    // The end is a write of its own with no bytes, so it also works when nghttp3 returns an end
    // without data.
    if (fin && !failed) failed = conn_.StreamWrite(static_cast<uint64_t>(stream), {}, true);
    if (failed) {
      // Only a request stream may be stopped by the peer (STOP_SENDING) or reset here; the
      // control and QPACK streams must not fail.
      if ((stream & 0x2) != 0) return failed;
      // One stopped request must not end the session: nghttp3 gives up writing this stream and the
      // loop goes on with the others.
      nghttp3_conn_shutdown_stream_write(h3_, stream);
      bodies_.erase(static_cast<uint64_t>(stream));
      continue;
    }
    // The connection keeps its own copy until the peer acknowledges it, so nghttp3 may let go
    // of the bytes at once.
    int rv = nghttp3_conn_add_write_offset(h3_, stream, total);
    if (rv == 0) rv = nghttp3_conn_add_ack_offset(h3_, stream, total);
    if (rv != 0) return H3Error("offsets", rv);
    // A round with neither bytes nor an end makes no progress, so the loop stops instead of
    // spinning.
    if (n == 0 && !fin) break;
  }
  return {};
}

// Holds back the control stream's first bytes until the frame is whole, then sends it with the
// extra settings added. nghttp3's offsets count only its own bytes, so WriteOut adds the length it
// was given and not the longer one sent here.
Error Session::WriteControl(std::span<const uint8_t> data) {
  control_pending_.insert(control_pending_.end(), data.begin(), data.end());
  uint64_t type = 0;
  bool typed = false;
  auto start = ReadStreamStart(control_pending_, &type, &typed);
  if (!start) return {};  // nghttp3 sends the rest of the frame with its next write
  std::vector<uint8_t> out;
  if (start->frame_type == kSettingsFrame) {
    std::vector<uint8_t> payload(start->payload.begin(), start->payload.end());
    if (options_.datagrams) {
      AppendVarint(payload, kSettingsH3Datagram);
      AppendVarint(payload, 1);
    }
    for (const auto& [id, value] : options_.extra_settings) {
      AppendVarint(payload, id);
      AppendVarint(payload, value);
    }
    AppendVarint(out, start->stream_type);
    AppendVarint(out, kSettingsFrame);
    // The length is written anew: a payload of 2 bytes with one added setting of 2 bytes gets
    // length 4.
    AppendVarint(out, payload.size());
    AppendBytes(out, payload);
  } else {
    out.assign(control_pending_.begin(), control_pending_.begin() + static_cast<long>(start->end));
  }
  // Bytes that follow the first frame go out unchanged behind it, which keeps the stream in order.
  out.insert(out.end(), control_pending_.begin() + static_cast<long>(start->end),
             control_pending_.end());
  settings_sent_ = true;
  control_pending_.clear();
  control_pending_.shrink_to_fit();
  return conn_.StreamWrite(control_stream_, out, false);
}

// Gathers the start of each one-way stream of the peer until the control stream's SETTINGS are
// found. It must see the bytes from the stream's beginning, so ReadStream and Feed call it before
// nghttp3 reads them.
void Session::WatchPeerStream(uint64_t id, std::span<const uint8_t> data) {
  const bool unidirectional = (id & 0x2) != 0;
  const bool from_server = (id & 0x1) != 0;
  // Bit 1 of an id marks a one-way stream and bit 0 one opened by the server: a client looks at
  // streams 3, 7 and 11, a server at 2, 6 and 10.
  if (!unidirectional || from_server != (side_ == Side::kClient)) return;
  if (peer_settings_ || peer_streams_seen_.count(id)) return;
  std::vector<uint8_t>& kept = peer_stream_starts_[id];
  kept.insert(kept.end(), data.begin(), data.end());
  uint64_t type = 0;
  bool typed = false;
  auto start = ReadStreamStart(kept, &type, &typed);
  const bool other_stream = typed && type != kControlStreamType;
  // Goes on waiting only while the stream could still be the control stream and is under the
  // limit; a different type is settled as soon as its type is readable.
  if (!start && !other_stream && kept.size() < kSettingsLimit) return;
  if (start && !other_stream && start->frame_type == kSettingsFrame) {
    std::map<uint64_t, uint64_t> settings;
    WireReader r(start->payload);
    uint64_t setting = 0;
    uint64_t value = 0;
    // If an id comes twice, the later value stays in the map.
    while (r.Varint(setting) && r.Varint(value))
      settings[setting] = value;
    peer_settings_ = std::move(settings);
  }
  // Whatever is wrong with the stream is nghttp3's to judge: it reads the same bytes.
  peer_stream_starts_.erase(id);
  // Marks the stream as settled, since its later bytes would otherwise be parsed as a new start.
  // The erase above has to follow the parsing, because the payload points into kept.
  peer_streams_seen_.insert(id);
  if (peer_settings_) peer_stream_starts_.clear();
}

// Fails until the peer's SETTINGS have been read and unless they hold the datagram setting with
// value 1, so a caller may have to try again after a Pump.
Error Session::SendDatagram(uint64_t stream, std::span<const uint8_t> payload) {
  if (!options_.datagrams) return Error::New("http3: HTTP datagrams not enabled");
  if (!peer_settings_) return Error::New("http3: peer settings not yet received");
  auto h3_datagram = peer_settings_->find(kSettingsH3Datagram);
  if (h3_datagram == peer_settings_->end() || h3_datagram->second != 1)
    return Error::New("http3: peer takes no HTTP datagrams");
  std::vector<uint8_t> datagram;
  // The two numbers before the payload take at most 9 bytes: 8 for the stream's and 1 for the
  // context.
  datagram.reserve(payload.size() + 9);
  // Request streams have ids that are multiples of 4, so stream 8 is sent as 2 and the receiver
  // multiplies back.
  AppendVarint(datagram, stream / 4);
  AppendVarint(datagram, 0);  // context ID
  AppendBytes(datagram, payload);
  return conn_.SendDatagram(datagram);
}

// Returns a stream's datagrams in the order they arrived, one per call, and nothing when none
// waits.
std::optional<std::vector<uint8_t>> Session::TakeDatagram(uint64_t stream) {
  auto it = datagrams_.find(stream);
  if (it == datagrams_.end() || it->second.empty()) return std::nullopt;
  std::vector<uint8_t> out = std::move(it->second.front());
  it->second.pop_front();
  return out;
}

void Session::TakeReceivedDatagrams() {
  if (!options_.datagrams) return;
  for (std::vector<uint8_t>& d : conn_.TakeDatagrams()) {
    WireReader r(d);
    uint64_t quarter = 0;
    uint64_t context = 0;
    // Unknown contexts, streams not (or no longer) in use and malformed datagrams are
    // dropped: datagrams may arrive before or after their stream's life.
    if (!r.Varint(quarter) || !r.Varint(context) || context != 0) continue;
    // Checked before the multiplication, so that only a number within the limit is turned into a
    // stream id.
    if (quarter >= kMaxStreamCount) continue;
    const uint64_t stream = quarter * 4;
    if (abandoned_.count(stream) || (messages_.count(stream) == 0 && bodies_.count(stream) == 0))
      continue;
    auto& queue = datagrams_[stream];
    // A full queue drops the newcomer and keeps the older datagrams; a slow reader cannot make it
    // grow past kDatagramBacklog.
    if (queue.size() >= kDatagramBacklog) continue;
    queue.emplace_back(d.begin() + static_cast<long>(r.Position()), d.end());
  }
}

}  // namespace tarsel::transport::quic::http3
