#include "component/profile/cachefile/bucket_store.h"

#include <lmdb.h>

#include <cassert>
#include <condition_variable>
#include <mutex>

#include "platform/filelock/file_lock.h"

namespace tarsel::component::profile::cachefile {

const Error ErrDamagedStore = Error::New("invalid database");
const Error ErrStoreLocked = Error::New("timeout");

namespace {

// The map grows by doubling when a write finds it full; the start keeps the file small.
constexpr size_t kInitialMapSize = size_t{16} << 20;
constexpr size_t kMaxMapSize = size_t{4} << 30;

Error LmdbError(int rc) {
  return Error::New(mdb_strerror(rc));
}

MDB_val ToVal(std::string_view s) {
  return MDB_val{s.size(), const_cast<char*>(s.data())};
}

std::string_view FromVal(const MDB_val& v) {
  return std::string_view(static_cast<const char*>(v.mv_data), v.mv_size);
}

class LmdbTxn : public Txn {
 public:
  LmdbTxn(MDB_txn* txn, const std::vector<MDB_dbi>& dbis) : txn_(txn), dbis_(dbis) {}

  std::optional<std::string_view> Get(Bucket bucket, std::string_view key) override {
    if (key.empty()) return std::nullopt;
    MDB_val k = ToVal(key), v{};
    if (mdb_get(txn_, dbis_[bucket.index()], &k, &v) != 0) return std::nullopt;
    return FromVal(v);
  }

  Error Put(Bucket bucket, std::string_view key, std::string_view value) override {
    if (key.empty()) return Error::New("key required");
    MDB_val k = ToVal(key), v = ToVal(value);
    int rc = mdb_put(txn_, dbis_[bucket.index()], &k, &v, 0);
    if (rc != 0) return Fail(rc);
    return {};
  }

  Error Delete(Bucket bucket, std::string_view key) override {
    if (key.empty()) return {};
    MDB_val k = ToVal(key);
    int rc = mdb_del(txn_, dbis_[bucket.index()], &k, nullptr);
    if (rc != 0 && rc != MDB_NOTFOUND) return Fail(rc);
    return {};
  }

  Error Clear(Bucket bucket) override {
    int rc = mdb_drop(txn_, dbis_[bucket.index()], 0);
    if (rc != 0) return Fail(rc);
    return {};
  }

  Error ForEach(Bucket bucket,
                const std::function<bool(std::string_view, std::string_view)>& visit) override {
    MDB_cursor* cursor = nullptr;
    int rc = mdb_cursor_open(txn_, dbis_[bucket.index()], &cursor);
    if (rc != 0) return LmdbError(rc);
    MDB_val k{}, v{};
    for (rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
      if (!visit(FromVal(k), FromVal(v))) break;
    }
    mdb_cursor_close(cursor);
    if (rc != 0 && rc != MDB_NOTFOUND) return LmdbError(rc);
    return {};
  }

  bool map_full() const { return map_full_; }

 private:
  Error Fail(int rc) {
    if (rc == MDB_MAP_FULL) map_full_ = true;
    return LmdbError(rc);
  }

  MDB_txn* txn_;
  const std::vector<MDB_dbi>& dbis_;
  bool map_full_ = false;
};

}  // namespace

struct BucketStore::PendingWrite {
  const std::function<Error(Txn&)>* fn;
  Error result;
  bool done = false;
};

struct BucketStore::Impl {
  std::unique_ptr<platform::filelock::FileLock> lock;
  MDB_env* env = nullptr;
  size_t map_size = kInitialMapSize;
  std::vector<std::string> names;
  std::vector<MDB_dbi> dbis;
  // The file lock keeps other processes out; inside the process, readers share and a writer
  // is alone, since the environment runs without LMDB's own reader table (single file).
  std::shared_mutex rw;

  // Writes waiting for the next batch.
  std::mutex queue_mu;
  std::condition_variable queue_cv;
  std::vector<PendingWrite*> queue;
  bool committing = false;

  ~Impl() {
    if (env) mdb_env_close(env);
  }
};

BucketStore::BucketStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BucketStore::~BucketStore() = default;

Result<std::unique_ptr<BucketStore>> BucketStore::Open(const std::filesystem::path& path,
                                                       const std::vector<std::string>& buckets,
                                                       std::chrono::milliseconds lock_wait) {
  auto impl = std::make_unique<Impl>();
  impl->names = buckets;

  std::error_code ec;
  impl->lock = platform::filelock::Acquire(path, lock_wait, ec);
  if (!impl->lock) {
    if (ec == std::errc::timed_out) return ErrStoreLocked;
    return Error::New(ec.message());
  }

  int rc = mdb_env_create(&impl->env);
  if (rc != 0) return LmdbError(rc);
  mdb_env_set_maxdbs(impl->env, static_cast<MDB_dbi>(buckets.size()));
  std::error_code size_ec;
  auto file_size = std::filesystem::file_size(path, size_ec);
  while (!size_ec && impl->map_size < file_size && impl->map_size < kMaxMapSize) {
    impl->map_size *= 2;
  }
  mdb_env_set_mapsize(impl->env, impl->map_size);
  rc = mdb_env_open(impl->env, path.string().c_str(),
                    MDB_NOSUBDIR | MDB_NOLOCK | MDB_NOTLS | MDB_NOMETASYNC, 0600);
  if (rc == MDB_INVALID || rc == MDB_VERSION_MISMATCH || rc == MDB_CORRUPTED ||
      rc == MDB_PAGE_NOTFOUND) {
    return Errorf("%w: %s", ErrDamagedStore, mdb_strerror(rc));
  }
  if (rc != 0) return LmdbError(rc);

  MDB_txn* txn = nullptr;
  rc = mdb_txn_begin(impl->env, nullptr, 0, &txn);
  if (rc != 0) return LmdbError(rc);
  for (const auto& name : buckets) {
    MDB_dbi dbi = 0;
    rc = mdb_dbi_open(txn, name.c_str(), MDB_CREATE, &dbi);
    if (rc != 0) {
      mdb_txn_abort(txn);
      if (rc == MDB_CORRUPTED || rc == MDB_PAGE_NOTFOUND || rc == MDB_INCOMPATIBLE) {
        return Errorf("%w: %s", ErrDamagedStore, mdb_strerror(rc));
      }
      return LmdbError(rc);
    }
    impl->dbis.push_back(dbi);
  }
  rc = mdb_txn_commit(txn);
  if (rc != 0) return LmdbError(rc);
  return std::unique_ptr<BucketStore>(new BucketStore(std::move(impl)));
}

Bucket BucketStore::Named(std::string_view name) const {
  for (unsigned i = 0; i < impl_->names.size(); ++i) {
    if (impl_->names[i] == name) return Bucket(i);
  }
  assert(false && "unknown bucket");
  return Bucket(0);
}

Error BucketStore::View(const std::function<Error(Txn&)>& fn) {
  std::shared_lock guard(impl_->rw);
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(impl_->env, nullptr, MDB_RDONLY, &txn);
  if (rc != 0) return LmdbError(rc);
  LmdbTxn view(txn, impl_->dbis);
  Error err = fn(view);
  mdb_txn_abort(txn);
  return err;
}

// Writes arriving while another batch commits wait and then go together in the next one:
// busy writers (the fake-IP pool under a stream of DNS queries) share transactions and syncs.
Error BucketStore::Update(const std::function<Error(Txn&)>& fn) {
  PendingWrite me{&fn, Error(), false};
  std::unique_lock queue_lock(impl_->queue_mu);
  impl_->queue.push_back(&me);
  while (!me.done) {
    if (impl_->committing) {
      impl_->queue_cv.wait(queue_lock);
      continue;
    }
    impl_->committing = true;
    std::vector<PendingWrite*> batch;
    batch.swap(impl_->queue);
    queue_lock.unlock();
    RunBatch(batch);
    queue_lock.lock();
    impl_->committing = false;
    for (auto* write : batch)
      write->done = true;
    impl_->queue_cv.notify_all();
  }
  return me.result;
}

void BucketStore::RunBatch(const std::vector<PendingWrite*>& batch) {
  std::unique_lock guard(impl_->rw);
  for (;;) {
    bool grow = false;
    MDB_txn* parent = nullptr;
    int rc = mdb_txn_begin(impl_->env, nullptr, 0, &parent);
    if (rc != 0) {
      for (auto* write : batch)
        write->result = LmdbError(rc);
      return;
    }
    // Each write runs in a nested transaction, so one that fails leaves nothing behind while
    // the others of the batch still commit.
    for (auto* write : batch) {
      write->result = {};
      MDB_txn* child = nullptr;
      rc = mdb_txn_begin(impl_->env, parent, 0, &child);
      if (rc != 0) {
        write->result = LmdbError(rc);
        grow = grow || rc == MDB_MAP_FULL;
        continue;
      }
      LmdbTxn txn(child, impl_->dbis);
      if (Error err = (*write->fn)(txn)) {
        mdb_txn_abort(child);
        write->result = err;
        grow = grow || txn.map_full();
        continue;
      }
      rc = mdb_txn_commit(child);
      if (rc != 0) {
        write->result = LmdbError(rc);
        grow = grow || rc == MDB_MAP_FULL;
      }
    }
    if (!grow) {
      rc = mdb_txn_commit(parent);
      if (rc == 0) return;
      grow = rc == MDB_MAP_FULL;
      for (auto* write : batch) {
        if (!write->result) write->result = LmdbError(rc);
      }
    } else {
      mdb_txn_abort(parent);
    }
    // No transaction is open while the writer lock is held, so the map may be resized here;
    // then the whole batch runs again.
    if (!grow || impl_->map_size >= kMaxMapSize) return;
    impl_->map_size *= 2;
    rc = mdb_env_set_mapsize(impl_->env, impl_->map_size);
    if (rc != 0) return;
  }
}

}  // namespace tarsel::component::profile::cachefile
