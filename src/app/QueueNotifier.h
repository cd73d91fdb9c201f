// The desktop notification at the end of a queue, through the freedesktop notification
// service on the session bus: "12 files converted, 1 failed", with an action that opens
// the output folder (through the same completion actions as the progress window's
// choice). A desktop without the service, or a session without a bus, gets a line on
// stderr and no notification; the run's end is never held up by it.
#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <string>

#include "appcore/ConversionQueue.h"

namespace tovi {

class TQueueNotifier final : public QObject {
  Q_OBJECT
public:
  explicit TQueueNotifier(ICompletionActions &actions, QObject *parent = nullptr);

  // Sends the notification (the service's answer comes later, in the event loop).
  void Notify(int converted, int failed, const std::string &outputFolder);
  // What the service gave the latest notification (0 while none was shown).
  uint LastId() const { return lastId_; }

private slots:
  void OnActionInvoked(uint id, const QString &action);
  void OnClosed(uint id, uint reason);

private:
  bool ListenOnce();

  ICompletionActions &actions_;
  std::map<uint, std::string> folders_; // shown notifications -> the folder their action opens
  uint lastId_ = 0;
  bool listening_ = false;
};

} // namespace tovi
