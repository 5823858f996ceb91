/*
 * Holds the downloaded installer on disk through one descriptor, from creation until the object is
 * destroyed. create() makes the directory and then the file, append() adds bytes and moves size_
 * on, check() reads the same descriptor back, and openFilePath() names that descriptor for another
 * process. Reads and writes pass their own offsets, so the descriptor's file position plays no
 * part.
 */
#include "app/update/installer_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <cerrno>
#include <cstring>

namespace nerovik::update {

// Slashes, spaces and other separators are dropped, so the result stays a single file name:
// "1.2/../3" becomes "Nerovik-setup-1.2..3.exe".
QString installerFileName(const QString& version) {
  QString kept;
  for (QChar c : version) {
    const char16_t u = c.unicode();
    const bool allowed =
        (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '.';
    if (allowed) kept += c;
  }
  return QStringLiteral("Nerovik-setup-") + kept + QStringLiteral(".exe");
}

std::unique_ptr<InstallerFile> InstallerFile::create(const QString& tempRoot,
                                                     const QString& version, QString* error) {
  // mkdtemp makes the directory with mode 0700 under a name nobody could have prepared.
  QByteArray pattern =
      QDir(tempRoot).filePath(QStringLiteral("nerovik-update-XXXXXX")).toLocal8Bit();
  if (::mkdtemp(pattern.data()) == nullptr) {
    *error = QStringLiteral("cannot create the download directory: ") +
             QString::fromLocal8Bit(std::strerror(errno));
    return nullptr;
  }
  const QString directory = QString::fromLocal8Bit(pattern);
  const QString path = QDir(directory).filePath(installerFileName(version));
  // O_EXCL makes the open fail if the name already exists. O_CLOEXEC keeps the descriptor out of
  // programs this process executes.
  const int fd = ::open(path.toLocal8Bit().constData(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // The new directory is still empty here, so rmdir can take it away again.
  if (fd < 0) {
    *error = QStringLiteral("cannot create the download file: ") +
             QString::fromLocal8Bit(std::strerror(errno));
    ::rmdir(pattern.constData());
    return nullptr;
  }
  return std::unique_ptr<InstallerFile>(new InstallerFile(fd, directory, path));
}

InstallerFile::InstallerFile(int fd, QString directory, QString path)
    : fd_(fd), directory_(std::move(directory)), path_(std::move(path)) {}

InstallerFile::~InstallerFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InstallerFile::append(const QByteArray& data) {
  qint64 done = 0;
  // A write may take only part of the data: if 4 of 10 bytes go in, the next round writes the
  // other 6 at size_ + 4. On failure size_ keeps its old value, so a later append would start at
  // the same offset.
  while (done < data.size()) {
    const ssize_t n =
        ::pwrite(fd_, data.constData() + done, static_cast<size_t>(data.size() - done),
                 static_cast<off_t>(size_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  size_ += done;
  return true;
}

InstallerFile::Check InstallerFile::check(const QString& expectedDigest) const {
  char head[2] = {};
  // A file shorter than two bytes fails here as well.
  if (::pread(fd_, head, sizeof head, 0) != 2 || head[0] != 'M' || head[1] != 'Z') {
    return Check::notInstaller;
  }
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  char buffer[1 << 16];
  off_t offset = 0;
  bool readAll = true;
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readAll = false;
    if (n <= 0) break;
    EVP_DigestUpdate(context, buffer, static_cast<size_t>(n));
    offset += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  const QString actual =
      QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex());
  // A read error also counts as a mismatch, since the digest then covers only part of the file.
  return readAll && actual == expectedDigest ? Check::installer : Check::digestMismatch;
}

void InstallerFile::remove() {
  ::unlink(path_.toLocal8Bit().constData());
}

// Uses the numeric process id because "/proc/self" would mean whichever process opens the path.
QString InstallerFile::openFilePath() const {
  return QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(fd_);
}

}  // namespace nerovik::update
