#include "cli/LogRouting.h"

#include <QString>
#include <QtGlobal>

#include <cstdlib>

#include "media/FFmpegLogger.h"

namespace tovi::cli {
namespace {

// The sender of the lines Qt prints: they are the library's, not ours.
const char kQtSender = 0;

// Qt's messages (a missing runtime folder, font remarks) join the library lines.
void QtMessage(QtMsgType type, const QMessageLogContext &, const QString &text) {
  const TLogLevel level = type == QtFatalMsg      ? llFatal
                          : type == QtCriticalMsg ? llError
                          : type == QtWarningMsg  ? llWarning
                                                  : llVerbose;
  TFFLogger::Instance().Log(&kQtSender, level, text.toStdString());
}

// Enough for the reason of a failure; a damaged source can print thousands.
constexpr std::size_t kKeptLines = 20;

} // namespace

TLogRouting::TLogRouting(bool verbose, std::function<void(const std::string &)> print)
    : logger_(&TFFLogger::Instance()), verbose_(verbose), print_(std::move(print)) {
  TFFLogger &logger = TFFLogger::Instance();
  logger.SetTriggerEventInMainThread(false);
  logger.SetLogLevel(verbose ? llVerbose : llWarning);
  logger.SetOnLog([this](const void *sender, std::uint32_t, TLogLevel level, const std::string &text) {
    Handle(sender, level, text);
  });
  qInstallMessageHandler(&QtMessage);
  // The AV1 encoder prints its banner and settings itself, past the libraries' log;
  // its errors still reach the terminal. A level the user set stays.
  if (!verbose) ::setenv("SVT_LOG", "1", 0);
}

TLogRouting::~TLogRouting() {
  qInstallMessageHandler(nullptr);
  TFFLogger::Instance().SetOnLog({});
}

void TLogRouting::Handle(const void *sender, int level, const std::string &text) {
  // A job's failure is logged at llQuiet as well; the command reports it itself.
  if (level == llQuiet || level > (verbose_ ? llVerbose : llWarning)) return;
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  if (line.empty()) return;
  const bool library = sender == logger_ || sender == &kQtSender;
  // The program's errors are repeated by the failure they lead to, which is reported
  // with its file; its warnings stand alone.
  if (verbose_ || (!library && level > llError)) return print_(line);
  // A hint at options of another program's command line.
  if (line.starts_with("Consider increasing the value for the 'analyzeduration'")) return;
  std::lock_guard lock(mutex_);
  kept_.push_back(std::move(line));
  if (kept_.size() > kKeptLines) {
    kept_.pop_front();
    ++dropped_;
  }
}

std::vector<std::string> TLogRouting::TakeKept() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  if (dropped_ > 0) lines.push_back("(" + std::to_string(dropped_) + " earlier library lines left out)");
  lines.insert(lines.end(), kept_.begin(), kept_.end());
  kept_.clear();
  dropped_ = 0;
  return lines;
}

} // namespace tovi::cli
