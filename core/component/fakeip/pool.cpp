/*
 * Hands out fake addresses by moving `offset` through the range, with both directions of the
 * mapping kept in a store. New computes the bounds, picks a memory or cache-file store and lets
 * restoreState resume a saved position. Lookup returns a known address or has get allocate one;
 * get records address to host, and Lookup records host to address. Lookup, LookBack, Exist,
 * FlushFakeIP and StoreState take `mux`, and get relies on Lookup holding it.
 */
#include "component/fakeip/pool.h"

namespace tarsel::component::fakeip {

namespace {

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

Result<std::shared_ptr<Pool>> Pool::New(const Options& options) {
  static const Error invalid = Error::New("ipnet don't have valid ip");
  if (!options.IPNet.IsValid()) return Error::New(invalid.text());
  const bool v6 = options.IPNet.Addr.is_v6();
  const AddressNumber network = ToNumber(options.IPNet.Masked().Addr);
  const int host_bits = (v6 ? 128 : 32) - options.IPNet.Bits;
  // Shifting a 128-bit value by 128 is undefined, so an IPv6 /0 is handled apart. A /16 in IPv4
  // gives 65535.
  const AddressNumber host_span =
      host_bits >= 128 ? ~AddressNumber{0} : (AddressNumber{1} << host_bits) - 1;
  const AddressNumber last_n = network + host_span;
  // The comparison catches wrap-around at the top of the 128-bit numbers.
  auto first = network + 4 < network ? std::nullopt : FromNumber(network + 4, v6);
  // Since the last address is never handed out, first must lie below it. A /29 leaves network + 4,
  // + 5 and + 6; a /30 ends at network + 3 and is refused.
  if (!first || ToNumber(*first) >= last_n) return Error::New(invalid.text());

  std::shared_ptr<Pool> pool(new Pool());
  pool->gateway = *FromNumber(network + 1, v6);
  pool->first = *first;
  pool->last = *FromNumber(last_n, v6);
  // One before the first, because get advances before it hands out.
  pool->offset = *FromNumber(ToNumber(*first) - 1, v6);
  pool->cycle = false;
  pool->ipnet = options.IPNet;
  if (options.Persistence) {
    auto cache = options.CacheFile ? options.CacheFile : profile::cachefile::Cache();
    pool->store_ =
        std::make_unique<cachefileStore>(v6 ? cache->MakeFakeIpStore6() : cache->MakeFakeIpStore());
  } else {
    pool->store_ = std::make_unique<memoryStore>(options.Size);
  }
  // Runs last: it needs the store and the range, and may replace the offset set above.
  pool->restoreState();
  return pool;
}

address Pool::Lookup(std::string_view host) {
  std::lock_guard guard(mux);
  const std::string name = LowerASCII(host);
  if (auto ip = store_->GetByHost(name)) return *ip;
  address ip = get(name);
  store_->PutByHost(name, ip);
  return ip;
}

address Pool::get(const std::string& host) {
  const bool v6 = first.is_v6();
  auto next = FromNumber(ToNumber(offset) + 1, v6);
  // A restored offset may sit at the top of the address space; that wraps as well.
  if (next) offset = *next;
  // In a /29 the offset goes 4, 5, 6 above the network address; 7 is the last address, so it
  // returns to 4 and `cycle` stays set.
  if (!next || ToNumber(offset) >= ToNumber(last)) {
    cycle = true;
    offset = first;
  }
  // After a wrap the old holder is removed without asking; before one, only if the address is
  // taken. This must come before PutByIP records the new host.
  if (cycle || store_->Exist(offset)) store_->DelByIP(offset);
  store_->PutByIP(offset, host);
  return offset;
}

std::optional<std::string> Pool::LookBack(const address& ip) {
  std::lock_guard guard(mux);
  return store_->GetByIP(ip);
}

bool Pool::Exist(const address& ip) {
  std::lock_guard guard(mux);
  return store_->Exist(ip);
}

Error Pool::FlushFakeIP() {
  std::lock_guard guard(mux);
  // On failure the offset and cycle flag stay as they were.
  if (Error err = store_->FlushFakeIP()) return err;
  cycle = false;
  offset = *FromNumber(ToNumber(first) - 1, first.is_v6());
  return {};
}

bool Pool::persisted() const {
  return dynamic_cast<cachefileStore*>(store_.get()) != nullptr;
}

void Pool::StoreState() {
  std::lock_guard guard(mux);
  if (!persisted()) return;
  store_->PutByHost(kOffsetKey, offset);
  // Only the presence of this key is read back; the address is a filler.
  if (cycle) store_->PutByHost(kCycleKey, offset);
}

void Pool::restoreState() {
  if (!persisted()) return;
  if (store_->GetByHost(kCycleKey)) cycle = true;
  if (auto saved = store_->GetByHost(kOffsetKey)) {
    // An offset outside the range means the range has changed, so allocation starts afresh at the
    // first address.
    if (ipnet.Contains(*saved)) {
      offset = *saved;
    } else {
      (void)store_->FlushFakeIP();  // the mappings belong to another range
    }
    return;
  }
  // Mappings exist but no position was saved, so where to continue is unknown and the store is
  // emptied.
  if (store_->Exist(first)) (void)store_->FlushFakeIP();
}

void Pool::CloneFrom(Pool& other) {
  if (&other == this) return;
  other.store_->CloneTo(*store_);
}

}  // namespace tarsel::component::fakeip
