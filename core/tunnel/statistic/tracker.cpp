/*
 * Wraps proxied streams and packet connections so that the bytes passing through are added to the
 * connection's own totals and, if asked, to the Manager. A read or write awaits the wrapped
 * connection first and then reports to counter_. Both factory functions go through NewTracker,
 * which fills the record, builds the tracker and joins it to the manager's table as the last step.
 */
#include "tunnel/statistic/tracker.h"

namespace tarsel::tunnel::statistic {

namespace conn = common::net::conn;

// The connection's own total rises in every case; push_ decides whether the manager's rises too.
// The add is atomic, so the total can be loaded for a listing while traffic runs.
void TrafficCounter::Upload(int64_t n) {
  info_->UploadTotal.fetch_add(n);
  if (push_) manager_->PushUploaded(n);
}

void TrafficCounter::Download(int64_t n) {
  info_->DownloadTotal.fetch_add(n);
  if (push_) manager_->PushDownloaded(n);
}

TcpTracker::TcpTracker(constant::ConnPtr conn, Manager* manager, TrackerInfoPtr info, bool push)
    : TrackedConnection(std::move(conn), manager, std::move(info), push) {}

constant::Task<conn::IoResult> TcpTracker::Read(std::span<uint8_t> p) {
  conn::IoResult r = co_await conn_->Read(p);
  // Counted without looking at the error, so bytes that arrive together with an end of file are
  // included.
  counter_.Download(static_cast<int64_t>(r.n));
  co_return r;
}

constant::Task<conn::IoResult> TcpTracker::Write(std::span<const uint8_t> p) {
  conn::IoResult r = co_await conn_->Write(p);
  counter_.Upload(static_cast<int64_t>(r.n));
  co_return r;
}

constant::Task<Error> TcpTracker::ReadBuffer(common::buf::Buffer& b) {
  Error err = co_await conn_->ReadBuffer(b);
  // The amount is the buffer's length after the read, so b is expected to come in empty.
  counter_.Download(static_cast<int64_t>(b.Len()));
  co_return err;
}

constant::Task<Error> TcpTracker::WriteBuffer(common::buf::Buffer b) {
  // Taken first, because the buffer is moved into the connection's call and can't be measured
  // afterwards.
  const auto n = static_cast<int64_t>(b.Len());
  Error err = co_await conn_->WriteBuffer(std::move(b));
  counter_.Upload(n);
  co_return err;
}

UdpTracker::UdpTracker(constant::PacketConnPtr conn, Manager* manager, TrackerInfoPtr info,
                       bool push)
    : TrackedConnection(std::move(conn), manager, std::move(info), push) {}

constant::Task<conn::ReadFromResult> UdpTracker::ReadFrom(std::span<uint8_t> p) {
  conn::ReadFromResult r = co_await conn_->ReadFrom(p);
  counter_.Download(static_cast<int64_t>(r.n));
  co_return r;
}

constant::Task<conn::PacketRead> UdpTracker::WaitReadFrom() {
  conn::PacketRead r = co_await conn_->WaitReadFrom();
  counter_.Download(static_cast<int64_t>(r.data.Len()));
  co_return r;
}

constant::Task<conn::IoResult> UdpTracker::WriteTo(std::span<const uint8_t> p,
                                                   const conn::Addr& addr) {
  conn::IoResult r = co_await conn_->WriteTo(p, addr);
  counter_.Upload(static_cast<int64_t>(r.n));
  co_return r;
}

namespace {

// Makes the tracker of either kind: see NewTCPTracker.
template <class TrackerType, class ConnPtr>
std::shared_ptr<TrackerType> NewTracker(ConnPtr conn, Manager* manager,
                                        const constant::MetadataPtr& metadata,
                                        const constant::Rule* rule, int64_t uploaded,
                                        int64_t downloaded, bool push) {
  // Written into the caller's own metadata object, which the record then shares, so the caller
  // sees the destination as well.
  metadata->RemoteDst = conn->RemoteDestination();
  auto info = std::make_shared<TrackerInfo>();
  info->UUID = common::utils::NewUUIDV4();
  info->Start = std::chrono::system_clock::now();
  info->Metadata = metadata;
  info->Chain = conn->Chains();
  const auto providers = conn->ProviderChains();
  info->ProviderChain = constant::Chain(providers.begin(), providers.end());
  // Bytes moved earlier are stored directly, past the counter, so the manager has to be told
  // separately below. Zero or less is not pushed: with uploaded = -3 the record starts at -3 and
  // the manager's total stays as it was.
  info->UploadTotal.store(uploaded);
  info->DownloadTotal.store(downloaded);
  if (push) {
    if (uploaded > 0) manager->PushUploaded(uploaded);
    if (downloaded > 0) manager->PushDownloaded(downloaded);
  }
  if (rule != nullptr) {
    info->Rule = constant::String(rule->RuleType());
    info->RulePayload = rule->Payload();
  }
  // conn is moved here and no sooner, after its chains and destination have been read.
  auto tracker = std::make_shared<TrackerType>(std::move(conn), manager, std::move(info), push);
  // Joining comes last, so whoever finds the tracker in the table sees a filled record.
  manager->Join(tracker);
  return tracker;
}

}  // namespace

std::shared_ptr<TcpTracker> NewTCPTracker(constant::ConnPtr conn, Manager* manager,
                                          constant::MetadataPtr metadata,
                                          const constant::Rule* rule, int64_t uploaded,
                                          int64_t downloaded, bool push_to_manager) {
  return NewTracker<TcpTracker>(std::move(conn), manager, metadata, rule, uploaded, downloaded,
                                push_to_manager);
}

std::shared_ptr<UdpTracker> NewUDPTracker(constant::PacketConnPtr conn, Manager* manager,
                                          constant::MetadataPtr metadata,
                                          const constant::Rule* rule, int64_t uploaded,
                                          int64_t downloaded, bool push_to_manager) {
  return NewTracker<UdpTracker>(std::move(conn), manager, metadata, rule, uploaded, downloaded,
                                push_to_manager);
}

}  // namespace tarsel::tunnel::statistic
