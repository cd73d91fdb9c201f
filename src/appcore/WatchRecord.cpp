/*
 * Loads the record from its JSON file once, at construction, keeps the entries oldest first with
 * two hash sets for lookups, and rewrites the whole file after each Add. Knows answers from the
 * sets alone; Index rebuilds them after loading and after old entries are dropped.
 */
#include "appcore/WatchRecord.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <utility>

#include "appcore/GlobalObject.h"
#include "appcore/QueueJournal.h"

namespace tovi {
namespace {

// A file whose "record" field is not this tag is not read as a record.
constexpr const char *kTag = "tovi-watch-record";
// The oldest entries go beyond this: a folder watched for years must not make every
// start read a huge file.
constexpr std::size_t kMostEntries = 20000;

QString Q(const std::string &s) { return QString::fromStdString(s); }

// Path, size and time joined by newlines, so a source whose size or time changed gets a new key
// and counts as unknown.
std::string Key(const TWatchedFile &f) {
  return f.Path + '\n' + std::to_string(f.Size) + '\n' + std::to_string(f.MTimeNs);
}

} // namespace

std::string WatchRecordFile() { return ConfigDir() + "watch-record.json"; }

TWatchRecord::TWatchRecord(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  QFile file(Q(path_));
  if (!file.exists()) return;
  QJsonParseError error{};
  const QJsonDocument doc =
      file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error) : QJsonDocument();
  // An open failure or a JSON parse error gives an empty document, which also ends up here, and
  // the record starts empty.
  if (!doc.isObject() || doc.object().value("record").toString() != QLatin1String(kTag)) {
    std::fprintf(stderr, "tovi-converter: %s is not a watch folder record; it starts afresh\n",
                 path_.c_str());
    return;
  }
  for (const QJsonValue &v : doc.object().value("entries").toArray()) {
    const QJsonObject o = v.toObject();
    TEntry e;
    e.Source.Path = o.value("source").toString().toStdString();
    e.Source.Size = o.value("size").toInteger();
    e.Source.MTimeNs = o.value("mtimeNs").toInteger();
    e.Output = o.value("output").toString().toStdString();
    e.Why = o.value("why").toString().toStdString();
    // Entries without a source path are dropped while loading.
    if (!e.Source.Path.empty()) entries_.push_back(std::move(e));
  }
  Index();
}

void TWatchRecord::Index() {
  sources_.clear();
  outputs_.clear();
  for (const TEntry &e : entries_) {
    sources_.insert(Key(e.Source));
    if (!e.Output.empty()) outputs_.insert(e.Output);
  }
}

bool TWatchRecord::Knows(const TWatchedFile &file) const {
  return sources_.contains(Key(file)) || outputs_.contains(file.Path);
}

void TWatchRecord::Add(const TWatchedFile &source, const std::string &output, const std::string &why) {
  entries_.push_back({source, output, why});
  // E.g. a 20001st entry drops the oldest one; the sets are then rebuilt, since another entry may
  // share the dropped entry's key or output.
  if (entries_.size() > kMostEntries) {
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<long>(entries_.size() - kMostEntries));
    Index();
  } else {
    sources_.insert(Key(source));
    if (!output.empty()) outputs_.insert(output);
  }
  // Every Add rewrites the whole file, so the record on disk always matches entries_.
  Write();
}

void TWatchRecord::Write() {
  if (path_.empty()) return;
  QJsonArray entries;
  for (const TEntry &e : entries_)
    entries.append(QJsonObject{{"source", Q(e.Source.Path)},
                               {"size", static_cast<qint64>(e.Source.Size)},
                               {"mtimeNs", static_cast<qint64>(e.Source.MTimeNs)},
                               {"output", Q(e.Output)},
                               {"why", Q(e.Why)}});
  const QJsonObject root{{"record", kTag}, {"entries", entries}};
  std::string problem;
  // Not kept, a record costs a second conversion after a restart, not this one.
  if (!WriteFileAtomically(path_, QJsonDocument(root).toJson().toStdString(), problem))
    std::fprintf(stderr, "tovi-converter: the watch folder record is not kept: %s\n", problem.c_str());
}

} // namespace tovi
