#pragma once
// The single-file store under the cache file: named buckets of byte keys to byte values,
// kept in key order, over LMDB.
//
// The buckets are fixed and all made when the file is opened, so every transaction can use
// them without opening database handles (which LMDB allows only one transaction at a time).
// An empty bucket behaves exactly like a missing one for every caller.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::component::profile::cachefile {

// Opening failed because the file is not a database of this store, is damaged or has another
// format version; such a file may be deleted and made anew.
extern const Error ErrDamagedStore;
// Another holder kept the file lock for the whole wait.
extern const Error ErrStoreLocked;

class Bucket;

// One transaction. Read transactions refuse writes.
class Txn {
 public:
  virtual ~Txn() = default;
  virtual std::optional<std::string_view> Get(Bucket bucket, std::string_view key) = 0;
  virtual Error Put(Bucket bucket, std::string_view key, std::string_view value) = 0;
  virtual Error Delete(Bucket bucket, std::string_view key) = 0;
  // Removes every key of the bucket.
  virtual Error Clear(Bucket bucket) = 0;
  // Calls `visit` for every pair in key order; stops when it returns false.
  virtual Error ForEach(Bucket bucket,
                        const std::function<bool(std::string_view, std::string_view)>& visit) = 0;
};

// A bucket of an open store (an index into the store's fixed bucket list).
class Bucket {
 public:
  explicit Bucket(unsigned index) : index_(index) {}
  unsigned index() const { return index_; }

 private:
  unsigned index_;
};

class BucketStore {
 public:
  ~BucketStore();
  BucketStore(const BucketStore&) = delete;
  BucketStore& operator=(const BucketStore&) = delete;

  // Opens or creates the file (owner read/write only) with the given buckets, waiting at most
  // `lock_wait` for the file lock.
  static Result<std::unique_ptr<BucketStore>> Open(const std::filesystem::path& path,
                                                   const std::vector<std::string>& buckets,
                                                   std::chrono::milliseconds lock_wait);

  // The bucket of that name; the name must be one given to Open.
  Bucket Named(std::string_view name) const;

  // Runs `fn` in a read transaction.
  Error View(const std::function<Error(Txn&)>& fn);
  // Runs `fn` in a write transaction and commits when it returns no error; otherwise nothing
  // of it remains. Writes from several threads at about the same time may share one commit.
  // `fn` may run more than once (after the file had to grow), so it must give the same result
  // each time.
  Error Update(const std::function<Error(Txn&)>& fn);

 private:
  struct Impl;
  explicit BucketStore(std::unique_ptr<Impl> impl);
  struct PendingWrite;
  void RunBatch(const std::vector<PendingWrite*>& batch);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarsel::component::profile::cachefile
