#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <unistd.h>

namespace tovi {
namespace {

constexpr const char *kTag = "tovi-converter-start";
constexpr const char *kAnswer = "ok\n";
// How long a later start waits: for the first instance to listen (it may be starting
// itself), and for its answer (it answers from its event loop, also inside dialogs).
constexpr int kListenWaitMs = 5000;
constexpr int kAnswerWaitMs = 10000;

} // namespace

QByteArray EncodeHandOver(const THandOver &request) {
  QJsonArray files;
  for (const std::string &f : request.Files)
    files.append(QString::fromStdString(f));
  QJsonObject o{{"request", kTag}, {"files", files}, {"start", request.Start}};
  if (request.ProfileCode) o.insert("profile", *request.ProfileCode);
  if (request.OutDir) o.insert("out", QString::fromStdString(*request.OutDir));
  return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<THandOver> DecodeHandOver(const QByteArray &line) {
  const QJsonDocument doc = QJsonDocument::fromJson(line.trimmed());
  const QJsonObject o = doc.object();
  if (!doc.isObject() || o.value("request").toString() != QLatin1String(kTag) || !o.value("files").isArray())
    return std::nullopt;
  THandOver request;
  for (const QJsonValue &f : o.value("files").toArray())
    if (f.isString()) request.Files.push_back(f.toString().toStdString());
  request.Start = o.value("start").toBool();
  if (o.value("profile").isDouble()) request.ProfileCode = o.value("profile").toInt();
  if (o.value("out").isString()) request.OutDir = o.value("out").toString().toStdString();
  return request;
}

QString InstanceServerName(const std::string &configDir) {
  const QString key = QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::fromStdString(configDir), QCryptographicHash::Sha1)
          .toHex()
          .left(16));
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime + "/tovi-converter-" + key;
  return QString("tovi-converter-%1-%2").arg(::getuid()).arg(key);
}

TSingleInstance::TSingleInstance(const std::string &configDir, QObject *parent)
    : QObject(parent), name_(InstanceServerName(configDir)),
      lock_(QString::fromStdString(configDir) + "instance.lock") {
  // Only a holder that is gone makes the lock stale, never its age: the first instance
  // may run for days.
  lock_.setStaleLockTime(0);
}

TSingleInstance::~TSingleInstance() { StopListening(); }

void TSingleInstance::StopListening() {
  if (server_) server_->close();
}

TSingleInstance::TRole TSingleInstance::Claim(const THandOver &request,
                                              std::function<void(const THandOver &)> received) {
  problem_.clear();
  // The first instance may hold the lock but not listen yet (it is starting) or no
  // longer (it is ending): try both for a while.
  const QDeadlineTimer deadline(kListenWaitMs);
  for (;;) {
    if (lock_.tryLock(0)) {
      received_ = std::move(received);
      // We hold the lock, so a socket under our name is a crashed instance's.
      QLocalServer::removeServer(name_);
      server_ = new QLocalServer(this);
      server_->setSocketOptions(QLocalServer::UserAccessOption);
      connect(server_, &QLocalServer::newConnection, this, [this] { Accept(); });
      if (!server_->listen(name_))
        problem_ =
            "later starts cannot hand their files to this window: " + server_->errorString().toStdString();
      return TRole::First;
    }
    if (Send(request)) return TRole::HandedOver;
    if (!problem_.empty() || deadline.hasExpired()) {
      if (problem_.empty()) problem_ = "the running Tovi Video Converter does not answer";
      return TRole::Alone;
    }
    QThread::msleep(100);
  }
}

bool TSingleInstance::Send(const THandOver &request) {
  QLocalSocket socket;
  socket.connectToServer(name_);
  if (!socket.waitForConnected(1000)) return false; // not listening (yet): the caller retries
  socket.write(EncodeHandOver(request));
  QByteArray answer;
  const QDeadlineTimer deadline(kAnswerWaitMs);
  while (!answer.contains('\n') && socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
    socket.waitForBytesWritten(100);
    if (socket.waitForReadyRead(100)) answer += socket.readAll();
  }
  if (answer == kAnswer) return true;
  // Sent, but not confirmed: asking again could add the files twice.
  problem_ = "the running Tovi Video Converter did not confirm the files";
  return false;
}

void TSingleInstance::Accept() {
  while (QLocalSocket *socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, [this, socket] {
      partial_.erase(socket);
      socket->deleteLater();
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      QByteArray &bytes = partial_[socket];
      bytes += socket->readAll();
      const qsizetype end = bytes.indexOf('\n');
      if (end < 0) return;
      const std::optional<THandOver> request = DecodeHandOver(bytes.left(end));
      partial_.erase(socket);
      if (!request) {
        socket->disconnectFromServer();
        return;
      }
      socket->write(kAnswer);
      socket->flush();
      // After this handler: adding files may run dialogs and event loops of its own.
      QMetaObject::invokeMethod(
          this, [this, r = *request] { received_(r); }, Qt::QueuedConnection);
    });
  }
}

} // namespace tovi
