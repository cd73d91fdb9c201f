// The folder chooser of the output and snapshot folders: the "Browse" window, which
// refuses folders on read-only mounts (a CD or DVD, a read-only image) with the cause
// named, and asks again.
#pragma once

#include <QString>

#include <string>

class QWidget;

namespace tovi {

// Shows the chooser starting at `start`; the chosen folder, empty when cancelled.
// `appTitle` is the title of the message that refuses a read-only folder.
std::string ChooseWritableFolder(QWidget *parent, const QString &start, const std::string &appTitle);

// A folder typed into a folder field, made ready for Browse's rule: "~" is the home
// folder; a relative path ("The path … is not a valid directory.") or a read-only mount
// (as the chooser says) is refused with a message and gives empty; a folder that does
// not exist yet is created (one that cannot be is then refused by Browse's rule).
std::string TypedFolder(QWidget *parent, const QString &typed, const std::string &appTitle);

} // namespace tovi
