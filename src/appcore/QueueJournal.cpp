#include "appcore/QueueJournal.h"

#include <algorithm>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "appcore/GlobalObject.h"

namespace tovi {
namespace {

constexpr const char *kTag = "tovi-queue-journal";
constexpr int kVersion = 1;

constexpr std::array<std::pair<TRowState, const char *>, 5> kStateNames{{
    {TRowState::Waiting, "waiting"},
    {TRowState::Queued, "queued"},
    {TRowState::Converting, "converting"},
    {TRowState::Done, "done"},
    {TRowState::Failed, "failed"},
}};

QString Q(const std::string &s) { return QString::fromStdString(s); }

const char *StateName(TRowState state) {
  for (const auto &[s, name] : kStateNames)
    if (s == state) return name;
  return "waiting";
}

std::optional<TRowState> StateFromName(const QString &name) {
  for (const auto &[s, text] : kStateNames)
    if (name == QLatin1String(text)) return s;
  return std::nullopt;
}

// Readers that keep the default when the key is missing or of another type.
void Read(const QJsonObject &o, const char *key, std::string &v) {
  if (const QJsonValue j = o.value(QLatin1String(key)); j.isString()) v = j.toString().toStdString();
}
void Read(const QJsonObject &o, const char *key, bool &v) {
  if (const QJsonValue j = o.value(QLatin1String(key)); j.isBool()) v = j.toBool();
}
template <typename T> void Read(const QJsonObject &o, const char *key, T &v) {
  if (const QJsonValue j = o.value(QLatin1String(key)); j.isDouble()) v = static_cast<T>(j.toInteger());
}

// Writes the fields a record's table names into a JSON object: numbers, texts and flags
// as they are, a font as an object of its own, the watermarks as an array of objects.
struct TJsonWriter {
  QJsonObject &Out;

  void operator()(const char *key, const std::string &v) const { Out.insert(QLatin1String(key), Q(v)); }
  void operator()(const char *key, bool v) const { Out.insert(QLatin1String(key), v); }
  template <std::integral T> void operator()(const char *key, T v) const {
    Out.insert(QLatin1String(key), static_cast<qint64>(v));
  }
  void operator()(const char *key, const TWmFont &font) const {
    QJsonObject o;
    VisitFontFields(font, TJsonWriter{o});
    Out.insert(QLatin1String(key), o);
  }
  void operator()(const char *key, const std::vector<TWmRec> &marks) const {
    QJsonArray array;
    for (const TWmRec &m : marks) {
      QJsonObject o;
      VisitWatermarkFields(m, TJsonWriter{o});
      array.append(o);
    }
    Out.insert(QLatin1String(key), array);
  }
};

// The reverse: a field whose key is missing or of another type keeps its default.
struct TJsonReader {
  const QJsonObject &In;

  void operator()(const char *key, std::string &v) const { Read(In, key, v); }
  void operator()(const char *key, bool &v) const { Read(In, key, v); }
  template <std::integral T> void operator()(const char *key, T &v) const { Read(In, key, v); }
  void operator()(const char *key, TWmFont &font) const {
    const QJsonObject o = In.value(QLatin1String(key)).toObject();
    VisitFontFields(font, TJsonReader{o});
  }
  void operator()(const char *key, std::vector<TWmRec> &marks) const {
    marks.clear();
    for (const QJsonValue &value : In.value(QLatin1String(key)).toArray()) {
      const QJsonObject o = value.toObject();
      VisitWatermarkFields(marks.emplace_back(), TJsonReader{o});
    }
  }
};

QJsonObject RecordToJson(const TlvFilesRecord &r) {
  QJsonObject o;
  VisitRecordFields(r, TJsonWriter{o});
  return o;
}

TlvFilesRecord RecordFromJson(const QJsonObject &o) {
  TlvFilesRecord r;
  VisitRecordFields(r, TJsonReader{o});
  return r;
}

std::string ErrnoText(const std::string &what, const std::string &path) {
  return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

std::string QueueJournalFile() { return ConfigDir() + "queue-journal.json"; }

std::string SerializeQueue(const TQueueSnapshot &snapshot) {
  QJsonArray rows;
  for (const TFileRow &row : snapshot.Rows)
    rows.append(QJsonObject{{"caption", Q(row.Caption)},
                            {"checked", row.Checked},
                            {"state", StateName(row.State)},
                            {"record", RecordToJson(row.Record)}});
  const QJsonObject root{
      {"journal", kTag}, {"version", kVersion}, {"profileCode", snapshot.ProfileCode}, {"rows", rows}};
  return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

std::optional<TQueueSnapshot> ParseQueue(const std::string &text, std::string &problem) {
  // The writer escapes every control character, so a raw one is damage; the parser
  // would take it inside a string (a NUL in a file name would cut the name short).
  const auto damaged = std::find_if(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 && c != '\n' && c != '\r' && c != '\t';
  });
  if (damaged != text.end()) {
    problem =
        "not a whole journal (a control character at byte " + std::to_string(damaged - text.begin()) + ")";
    return std::nullopt;
  }
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  if (error.error != QJsonParseError::NoError) {
    problem = "not a whole journal (" + error.errorString().toStdString() + " at byte " +
              std::to_string(error.offset) + ")";
    return std::nullopt;
  }
  const QJsonObject root = doc.object();
  if (!doc.isObject() || root.value("journal").toString() != QLatin1String(kTag)) {
    problem = "not a queue journal";
    return std::nullopt;
  }
  if (root.value("version").toInt(-1) != kVersion) {
    problem = "journal version " + std::to_string(root.value("version").toInt(-1)) + " is not known";
    return std::nullopt;
  }
  if (!root.value("rows").isArray() || !root.value("profileCode").isDouble()) {
    problem = "the journal has no rows or no profile";
    return std::nullopt;
  }
  TQueueSnapshot snapshot;
  snapshot.ProfileCode = root.value("profileCode").toInt();
  for (const QJsonValue &value : root.value("rows").toArray()) {
    const QJsonObject o = value.toObject();
    TFileRow row;
    Read(o, "caption", row.Caption);
    const auto state = StateFromName(o.value("state").toString());
    if (row.Caption.empty() || !state || !o.value("record").isObject()) {
      problem = "row " + std::to_string(snapshot.Rows.size() + 1) + " is incomplete";
      return std::nullopt;
    }
    Read(o, "checked", row.Checked);
    row.State = *state;
    row.Record = RecordFromJson(o.value("record").toObject());
    snapshot.Rows.push_back(std::move(row));
  }
  return snapshot;
}

bool WriteFileAtomically(const std::string &path, const std::string &data, std::string &problem) {
  const std::filesystem::path target(path);
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    problem = ErrnoText("cannot create a file beside", path);
    return false;
  }
  bool ok = true;
  for (std::size_t done = 0; ok && done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      problem = ErrnoText("cannot write", temp);
      ok = false;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // Synced before the rename: otherwise a power loss can leave the new name on an empty
  // or partial file.
  if (ok && ::fsync(fd) != 0) {
    problem = ErrnoText("cannot sync", temp);
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    problem = ErrnoText("cannot close", temp);
    ok = false;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    problem = ErrnoText("cannot rename the new journal to", path);
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself lives in the folder; sync it so that the new name survives too.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void PrepareResume(std::vector<TFileRow> &rows) {
  for (TFileRow &row : rows) {
    row.ReplaceOutput.clear();
    if (row.State == TRowState::Done) {
      row.Progress = "100%";
      continue;
    }
    // Only a name the interrupted run chose is ours to replace: a waiting row's name is
    // a guess made when the file was added, and another file may have taken it since.
    const bool runChoseName = row.State == TRowState::Queued || row.State == TRowState::Converting ||
                              row.State == TRowState::Failed;
    std::error_code ec;
    if (runChoseName && !row.Record.DestinationFile.empty() &&
        std::filesystem::is_regular_file(row.Record.DestinationFile, ec))
      row.ReplaceOutput = row.Record.DestinationFile;
    row.State = TRowState::Waiting;
    row.Progress.clear();
  }
}

TQueueJournal::TQueueJournal(std::string path, int debounceMs) : path_(std::move(path)) {
  timer_.setSingleShot(true);
  timer_.setInterval(debounceMs);
  // GUI thread: the timer lives in the thread that made the journal.
  QObject::connect(&timer_, &QTimer::timeout, [this] { Flush(); });
}

std::optional<TQueueSnapshot> TQueueJournal::LeftOver(std::string &problem) const {
  problem.clear();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path_, ec)) return std::nullopt;
  QFile file(Q(path_));
  if (!file.open(QIODevice::ReadOnly)) {
    problem = "cannot read " + path_ + ": " + file.errorString().toStdString();
    return std::nullopt;
  }
  auto snapshot = ParseQueue(file.readAll().toStdString(), problem);
  if (!snapshot) {
    problem = path_ + ": " + problem;
    return std::nullopt;
  }
  if (snapshot->Rows.empty()) return std::nullopt;
  return snapshot;
}

void TQueueJournal::Changed(const TQueueSnapshot &snapshot) {
  pending_ = SerializeQueue(snapshot);
  // Not restarted by later edits: a steady stream of them is still written once a period.
  if (!timer_.isActive()) timer_.start();
}

void TQueueJournal::StateChanged(const TQueueSnapshot &snapshot) {
  timer_.stop();
  pending_.reset();
  Write(SerializeQueue(snapshot));
}

void TQueueJournal::Flush() {
  timer_.stop();
  if (!pending_) return;
  const std::string text = std::move(*pending_);
  pending_.reset();
  Write(text);
}

void TQueueJournal::Clear() {
  timer_.stop();
  pending_.reset();
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

void TQueueJournal::Write(const std::string &text) {
  if (path_.empty()) return; // another instance keeps the list
  ++writes_;
  problem_.clear();
  // A journal that cannot be written costs the list after a crash, not the running work.
  if (!WriteFileAtomically(path_, text, problem_))
    std::fprintf(stderr, "tovi: the file list is not kept for a restart: %s\n", problem_.c_str());
}

} // namespace tovi
