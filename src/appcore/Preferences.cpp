/*
 * Turns the settings file's snapshot, JPEG, priority and folder-structure keys into a
 * TPreferences, forcing each value back into the range the dialog allows, and writes such a value
 * back key by key. Loading can itself write the snapshot folder when the stored one fails the
 * writability test.
 */
#include "appcore/Preferences.h"

#include <algorithm>

#include "appcore/GlobalObject.h"
#include "appcore/Settings.h"

namespace tovi {

TPreferences LoadPreferences(TAppSettings &settings) {
  TPreferences p;
  p.SnapFolder = settings.SnapOutPutDir();
  if (!IsDirectoryWritable(p.SnapFolder)) {
    p.SnapFolder = DefaultOutputDir();
    settings.SetSnapOutPutDir(p.SnapFolder);
  }
  p.FullSize = settings.SnapFullSize();
  p.SmallSize = settings.SnapSmallSize();
  if (!p.FullSize && !p.SmallSize) p.FullSize = true;
  p.Bmp = settings.SnapBmp();
  p.Jpg = settings.SnapJpg();
  if (!p.Bmp && !p.Jpg) p.Bmp = true;
  // A stored 0 reads as 1, and a stored 150 reads as 100.
  p.JpgQuality = std::clamp(settings.JpgCmp(), 1, 100);
  p.Priority = settings.Priority();
  // Any stored priority outside 0..3, including -1, reads as 1 (normal).
  if (p.Priority < 0 || p.Priority > 3) p.Priority = 1;
  p.KeepFolderStructure = settings.KeepFolderStructure();
  return p;
}

TPreferences DefaultPreferences() {
  TPreferences p;
  p.SnapFolder = DefaultOutputDir();
  return p;
}

void SavePreferences(TAppSettings &settings, const TPreferences &p) {
  settings.SetSnapOutPutDir(p.SnapFolder.empty() ? DefaultOutputDir() : p.SnapFolder);
  settings.SetSnapBmp(p.Bmp);
  settings.SetSnapJpg(p.Jpg);
  settings.SetSnapFullSize(p.FullSize);
  settings.SetSnapSmallSize(p.SmallSize);
  if (p.JpgQuality > 0) settings.SetJpgCmp(std::min(p.JpgQuality, 100));
  settings.SetPriority(p.Priority);
  settings.SetKeepFolderStructure(p.KeepFolderStructure);
}

} // namespace tovi
