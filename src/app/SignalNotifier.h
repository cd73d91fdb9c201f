// Termination signals (SIGTERM, SIGINT, SIGHUP) turned into a call in the GUI thread, so
// that the program can stop a conversion through its normal path and tidy up instead of
// dying mid-file. The handler only writes the signal's number to a socket pair (write is
// safe in a signal handler); a QSocketNotifier reads it in the thread that made the
// notifier.
#pragma once

#include <QObject>

#include <functional>
#include <initializer_list>
#include <vector>

class QSocketNotifier;

namespace tovi {

class TSignalNotifier final : public QObject {
public:
  // From now on `handler` gets each of `signalNumbers` in this thread, once per delivery.
  // One notifier per process; the signals' default actions come back when it goes.
  TSignalNotifier(std::initializer_list<int> signalNumbers, std::function<void(int signalNumber)> handler,
                  QObject *parent = nullptr);
  ~TSignalNotifier() override;
  TSignalNotifier(const TSignalNotifier &) = delete;
  TSignalNotifier &operator=(const TSignalNotifier &) = delete;

private:
  void Read();

  std::function<void(int)> handler_;
  std::vector<int> signals_;
  QSocketNotifier *notifier_ = nullptr;
};

} // namespace tovi
