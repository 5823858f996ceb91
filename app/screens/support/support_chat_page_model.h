#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>

#include "app/screens/support/chat_records.h"
#include "app/screens/support/chat_rows_model.h"
#include "app/screens/support/picture_files.h"
#include "app/shell/local_pictures.h"

namespace nerovik::platform::picturesource {
class PictureSource;
}

namespace nerovik::support {

class SupportChatController;

// The chat page and its launcher button as QML reads them, from one controller (or none).
// Rows are newest first: the list is drawn bottom to top.
class SupportChatPageModel : public QObject {
  Q_OBJECT
  // "noController", "loading" or "ready"
  Q_PROPERTY(QString state READ state NOTIFY changed)
  // Newest first, each row a map; a model, so the list keeps its place as rows come and go.
  Q_PROPERTY(QObject* rows READ rowsModel CONSTANT)
  Q_PROPERTY(bool unstable READ unstable NOTIFY changed)
  Q_PROPERTY(bool agentTyping READ agentTyping NOTIFY changed)
  Q_PROPERTY(bool agentsOnline READ agentsOnline NOTIFY changed)
  Q_PROPERTY(int agentAvatarCount READ agentAvatarCount NOTIFY changed)
  // The pictures of the first three agents ("" where an agent has none).
  Q_PROPERTY(QStringList agentAvatars READ agentAvatars NOTIFY changed)
  Q_PROPERTY(QString agentsTitle READ agentsTitle NOTIFY changed)
  // min(unread, 99); 0 while the panel is open
  Q_PROPERTY(int badgeCount READ badgeCount NOTIFY changed)
  Q_PROPERTY(bool open READ open NOTIFY changed)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
  // The picture waiting to be sent with the next message, and whether the dialog is open.
  Q_PROPERTY(bool hasPendingImage READ hasPendingImage NOTIFY changed)
  // Where the interface draws the pending picture from ("" without one).
  Q_PROPERTY(QString pendingImageSource READ pendingImageSource NOTIFY changed)
  Q_PROPERTY(bool picking READ picking NOTIFY changed)
  // The system's dialog picks (else the page shows the toolkit's file dialog).
  Q_PROPERTY(bool systemPicker READ systemPicker CONSTANT)

 public:
  // `pictures` may be null (no picking or pasting).
  SupportChatPageModel(std::shared_ptr<SupportChatController> controller, bool english,
                       platform::picturesource::PictureSource* pictures = nullptr,
                       QObject* parent = nullptr);
  ~SupportChatPageModel() override;

  // The interface language changed: every text and the day separators follow at once.
  void setEnglish(bool english);

  QString state() const;
  // The rows as they are now, built from the controller.
  const QVariantList& rows() const { return rowsModel_.rows(); }
  ChatRowsModel* rowsModel() { return &rowsModel_; }
  bool unstable() const;
  bool agentTyping() const;
  bool agentsOnline() const;
  int agentAvatarCount() const;
  QStringList agentAvatars() const;
  QString agentsTitle() const;
  int badgeCount() const;
  bool open() const { return open_; }
  QVariantMap texts() const;
  bool hasPendingImage() const { return pendingImage_.has_value(); }
  QString pendingImageSource() const { return pendingLease_.source(); }
  bool picking() const { return picking_; }
  bool systemPicker() const;
  const std::optional<PickedImage>& pendingImage() const { return pendingImage_; }

  // The panel was shown or hidden.
  Q_INVOKABLE void setOpen(bool open);
  // Sends the text and then the pending picture, as two messages; nothing when both are empty.
  Q_INVOKABLE void send(const QString& text);
  Q_INVOKABLE void pickImage();
  // The toolkit dialog's choice (a file URL).
  Q_INVOKABLE void usePickedFile(const QUrl& file);
  // Ctrl+V: a clipboard picture or copied picture file becomes the pending picture.
  Q_INVOKABLE void pasteImage();
  Q_INVOKABLE void clearPendingImage();
  Q_INVOKABLE void typing();
  Q_INVOKABLE void retry(const QString& echoId);
  Q_INVOKABLE void remove(const QString& echoId);
  Q_INVOKABLE void loadOlder();
  Q_INVOKABLE void refresh();

 signals:
  void changed();
  // A picture over 10 MB was refused; the page shows the toast.
  void imageTooLarge();

 private:
  QString pick(const char* chinese, const char* english) const;
  void onControllerChanged();
  QVariantList buildRows();
  void setPendingImage(std::optional<PickedImage> picture);

  std::shared_ptr<SupportChatController> controller_;
  bool english_;
  bool open_ = false;
  platform::picturesource::PictureSource* pictures_;
  std::optional<PickedImage> pendingImage_;
  shell::LocalPictures::Lease pendingLease_;
  // The pictures of messages still being sent, drawn from memory, by echo id.
  std::map<QString, shell::LocalPictures::Lease> sendingPictures_;
  bool picking_ = false;
  QMetaObject::Connection connection_;
  ChatRowsModel rowsModel_;
};

}  // namespace nerovik::support
