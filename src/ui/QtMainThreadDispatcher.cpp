/*
 * Dispatches calls to the thread that owns the QCoreApplication, which counts as the main thread,
 * by queuing them on the application object without waiting for them to run.
 */
#include "ui/QtMainThreadDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <stdexcept>

namespace tovi {

QtMainThreadDispatcher::QtMainThreadDispatcher() {
  if (!QCoreApplication::instance())
    throw std::logic_error("QtMainThreadDispatcher needs a QCoreApplication");
}

bool QtMainThreadDispatcher::IsMainThread() const {
  auto *app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void QtMainThreadDispatcher::Post(std::function<void()> call) {
  // Returns at once; the call runs when the application's thread next processes events, for
  // example through ProcessPending.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

void QtMainThreadDispatcher::ProcessPending() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

} // namespace tovi
