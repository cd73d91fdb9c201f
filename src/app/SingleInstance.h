// One desktop program per user session: a second start hands its files (and --start,
// --profile, --out) to the first over a local socket and ends; the first adds them and
// comes to the front. Two instances would otherwise share one file-list journal: the
// second would offer a "did not close normally" restore of the first's live list, and
// whichever ended first would delete the journal the other still keeps.
//
// The first instance is the one holding a lock file in the config folder for its whole
// life (a lock whose holder died is taken over), so a socket left by a crashed instance
// is known to be stale and replaced. The socket's name comes from the user and the
// config folder: runs given a config folder of their own (TOVI_CONFIG_DIR, as the tests
// do) are instances of their own.
#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QObject>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace tovi {

// What a later start asks of the first instance.
struct THandOver {
  std::vector<std::string> Files; // full paths, in order
  bool Start = false;
  std::optional<int> ProfileCode;
  std::optional<std::string> OutDir; // full path
};

// One line of text (JSON, ending in '\n') and back; nullopt for a line that is not a
// request of this program.
QByteArray EncodeHandOver(const THandOver &request);
std::optional<THandOver> DecodeHandOver(const QByteArray &line);

// The local socket's name for `configDir`: a path in XDG_RUNTIME_DIR when there is one,
// else a name with the user's id (Qt puts it in the temporary folder).
QString InstanceServerName(const std::string &configDir);

class TSingleInstance final : public QObject {
public:
  enum class TRole {
    First,      // this is the first instance: it listens for later starts from now on
    HandedOver, // the first instance took the request: this one ends
    Alone,      // another instance holds the lock but did not answer: this one runs on its own
  };

  explicit TSingleInstance(const std::string &configDir, QObject *parent = nullptr);
  ~TSingleInstance() override;
  TSingleInstance(const TSingleInstance &) = delete;
  TSingleInstance &operator=(const TSingleInstance &) = delete;

  // Decides this start's role; as First, `received` gets each later start's request in
  // this thread, after that start has been answered. Call once.
  TRole Claim(const THandOver &request, std::function<void(const THandOver &)> received);
  // Later starts no longer reach this one (it is ending): they wait for the lock.
  void StopListening();
  // Why Claim could not listen (First) or hand over (Alone); "" otherwise.
  const std::string &Problem() const { return problem_; }

private:
  bool Send(const THandOver &request);
  void Accept();

  QString name_;
  QLockFile lock_;
  QLocalServer *server_ = nullptr;
  std::function<void(const THandOver &)> received_;
  std::map<QLocalSocket *, QByteArray> partial_; // bytes of each connection's unfinished line
  std::string problem_;
};

} // namespace tovi
