#pragma once
// Pictures that exist only in memory, such as one the user is about to send: the interface
// draws them from "image://nvlocal/<id>" without their bytes being written anywhere.
#include <QByteArray>
#include <QString>
#include <optional>

namespace nerovik::shell {

// The image provider's name.
inline constexpr char kLocalPictureProviderId[] = "nvlocal";

class LocalPictures {
 public:
  // Keeps a picture known while it lives; moving it hands the picture on.
  class Lease {
   public:
    Lease() = default;
    ~Lease();
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    // "image://nvlocal/<id>", or "" for an empty lease.
    QString source() const;

   private:
    friend class LocalPictures;
    explicit Lease(QString id) : id_(std::move(id)) {}
    QString id_;
  };

  // Holds `bytes` under a new id until the lease goes.
  static Lease hold(QByteArray bytes);
  // The bytes of a held picture; safe from the interface's picture thread.
  static std::optional<QByteArray> find(const QString& id);
};

}  // namespace nerovik::shell
