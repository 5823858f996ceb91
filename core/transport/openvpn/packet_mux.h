#pragma once
// The only reader and writer of an OpenVPN transport: incoming packets are sorted by their
// first byte into a control queue (64) and a data queue (256); writers pass a gate that lets
// waiting control packets go before waiting data packets. The first error that closes the
// multiplexer is what every later caller gets.
//
// All operations run on the transport's executor. Contexts may end on other threads; their
// callbacks only post work here.
#include <atomic>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/waiters.h"
#include "context/cancel/context.h"
#include "transport/openvpn/packet_io.h"

namespace tarsel::transport::openvpn {

using context::cancel::ContextPtr;

inline constexpr size_t kControlQueue = 64;
inline constexpr size_t kDataQueue = 256;

// Shared error value: the cause with which the client stops its retransmitter; a write
// already in the transport is left to finish when its scope ends with it.
const Error& ErrRetransmitterStopped();

// What the control channel needs of the layer below it.
class ControlIO {
 public:
  virtual ~ControlIO() = default;
  virtual conn::Executor get_executor() = 0;
  // The next control packet; returns early with no packet and no error when WakeControlReaders
  // is called or `until` passes (kTimeout then), so that the caller can look at its deadline.
  virtual conn::Task<Result<std::vector<uint8_t>>> ReadPacket(ContextPtr ctx,
                                                              conn::Deadline until) = 0;
  virtual void WakeControlReaders() = 0;
  virtual conn::Task<Error> WritePacket(ContextPtr ctx, std::span<const uint8_t> packet) = 0;
  virtual conn::Task<Error> WritePacketAllowActiveStop(ContextPtr ctx,
                                                       std::span<const uint8_t> packet) = 0;
  virtual void markInitialPacketReceived() {}
  virtual Error Close() = 0;
  virtual conn::Addr LocalAddr() = 0;
  virtual conn::Addr RemoteAddr() = 0;
};

enum class ActiveWritePolicy { kNone = 0, kStop = 1, kStopUnlessRetransmitterStopped = 2 };

class PacketMux final : public ControlIO, public std::enable_shared_from_this<PacketMux> {
 public:
  // Starts the read task on the transport's executor.
  static std::shared_ptr<PacketMux> New(std::shared_ptr<PacketIO> io);

  conn::Executor get_executor() override { return io_->get_executor(); }
  conn::Task<Result<std::vector<uint8_t>>> ReadPacket(ContextPtr ctx,
                                                      conn::Deadline until) override;
  void WakeControlReaders() override { control_ready_.Wake(); }
  conn::Task<Result<std::vector<uint8_t>>> ReadDataPacket(ContextPtr ctx);
  conn::Task<Error> WritePacket(ContextPtr ctx, std::span<const uint8_t> packet) override;
  conn::Task<Error> WritePacketAllowActiveStop(ContextPtr ctx,
                                               std::span<const uint8_t> packet) override;
  conn::Task<Error> WriteDataPacket(ContextPtr ctx, std::span<const uint8_t> packet);
  // A burst of data packets in order, through the gate once. n counts those the transport
  // took: lost datagrams are skipped, not an error; err is what ended the burst early.
  conn::Task<conn::IoResult> WriteDataPackets(ContextPtr ctx,
                                              std::span<const std::vector<uint8_t>> packets);
  void markInitialPacketReceived() override { initial_packet_received_ = true; }
  // Closes with the closed-connection error, without draining; always succeeds.
  Error Close() override;
  conn::Addr LocalAddr() override { return io_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return io_->RemoteAddr(); }

  void closeWithError(const Error& err) { closeWithErrorMode(err, false); }
  void closeWithReadError(const Error& err) { closeWithErrorMode(err, true); }
  Error terminalError() const;
  Error currentError() const;
  bool closed() const { return closed_; }
  // A data packet waits: a reader may take it without suspending.
  bool HasQueuedData() const { return !data_.empty(); }

 private:
  struct WriteWaiter {
    int state = 0;  // 0 waiting, 1 granted, 2 finished
    conn::Waiters ready;
  };
  using WaiterPtr = std::shared_ptr<WriteWaiter>;

  explicit PacketMux(std::shared_ptr<PacketIO> io) : io_(std::move(io)) {}
  conn::Task<void> Run();
  conn::Task<Result<std::vector<uint8_t>>> read(ContextPtr ctx, std::deque<std::vector<uint8_t>>& q,
                                                conn::Waiters& ready, conn::Deadline until,
                                                bool return_on_wake);
  Result<std::vector<uint8_t>> readAfterClose(std::deque<std::vector<uint8_t>>& q);
  conn::Task<Error> write(ContextPtr ctx, std::span<const uint8_t> packet, bool is_control,
                          ActiveWritePolicy policy);
  // The error a write ends with: anything but a lost datagram closes the multiplexer.
  Error settleWriteError(const Error& err);
  conn::Task<Result<WaiterPtr>> acquire(ContextPtr ctx, bool is_control);
  void release(const WaiterPtr& w);
  void abandon(const WaiterPtr& w);
  void grantNextLocked();
  void closeWithErrorMode(const Error& err, bool drain);
  // Wakes `w`, which `owner` holds, when ctx ends, unless `owner` is gone by then (a wake is
  // posted, so it may come after the waiter finished); the returned stop unregisters.
  std::function<bool()> WakeOnEnd(const ContextPtr& ctx, conn::Waiters& w,
                                  std::weak_ptr<const void> owner);

  std::shared_ptr<PacketIO> io_;
  std::deque<std::vector<uint8_t>> control_, data_;
  conn::Waiters control_ready_, data_ready_, room_, done_;
  bool active_ = false;
  std::deque<WaiterPtr> control_writers_, data_writers_;
  std::atomic<bool> initial_packet_received_{false};
  bool closed_ = false;
  Error close_err_;
  bool drain_reads_ = false;
};

}  // namespace tarsel::transport::openvpn
