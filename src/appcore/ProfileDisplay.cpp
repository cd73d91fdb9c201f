/*
 * Converts catalogue profile and category names into the spellings the windows show, by replacing
 * fixed misspellings wherever they occur, and maps names back to profile codes. Lookups try the
 * catalogue's own name first, then the corrected names, so a stored name in either spelling
 * resolves. ChosenProfile builds on that, falling back to the settings' code and then to profile
 * 1.
 */
#include "appcore/ProfileDisplay.h"

#include <array>
#include <string_view>

#include "appcore/IniFile.h"
#include "appcore/ProfileCatalog.h"
#include "appcore/Settings.h"

namespace tovi {
namespace {

struct TFix {
  std::string_view From, To;
};

// Word-level corrections; the catalogue's own texts stay as settings files store them.
constexpr std::array kWordFixes{
    TFix{"Nitendeo", "Nintendo"}, TFix{"Vison", "Vision"},     TFix{"Advenced", "Advanced"},
    TFix{"Meida", "Media"},       TFix{"formates", "formats"},
};

// Every occurrence of each fix is replaced, and the next search resumes after the inserted text,
// so "Nitendeo Meida" becomes "Nintendo Media".
std::string Corrected(std::string_view name) {
  std::string text(name);
  for (const TFix &fix : kWordFixes)
    for (auto at = text.find(fix.From); at != std::string::npos; at = text.find(fix.From, at + fix.To.size()))
      text.replace(at, fix.From.size(), fix.To);
  return text;
}

} // namespace

std::string ShownProfileName(int code) {
  const std::string_view name = ProfileName(code);
  if (name.empty()) return {};
  std::string text = Corrected(name);
  // The two 3GP2 profiles write .3g2 files (their FileExt); the name said .3gp.
  if (code == 1402 || code == 1403) {
    const auto at = text.rfind("(*.3gp)");
    // The 7 is the length of "(*.3gp)". Because rfind finds the last occurrence, only the trailing
    // extension pattern changes.
    if (at != std::string::npos) text.replace(at, 7, "(*.3g2)");
  }
  return text;
}

std::string ShownCategoryName(int index) {
  const auto categories = ProfileCategories();
  if (index < 0 || index >= static_cast<int>(categories.size())) return {};
  return Corrected(categories[static_cast<std::size_t>(index)].Name);
}

std::optional<int> FindProfileByAnyName(const std::string &name) {
  if (auto code = FindProfileByName(name)) return code;
  // This runs only when the catalogue lookup fails. The name is trimmed and compared exactly with
  // each profile's corrected name, in catalogue order.
  const std::string wanted = TrimBlanks(name);
  for (int code : AllProfileCodes())
    if (ShownProfileName(code) == wanted) return code;
  return std::nullopt;
}

std::vector<int> ProfilesMatching(const std::string &text) {
  std::vector<int> codes;
  const std::string wanted = LowerCase(TrimBlanks(text));
  if (wanted.empty()) return codes;
  for (int code : AllProfileCodes())
    if (LowerCase(ShownProfileName(code)).find(wanted) != std::string::npos ||
        LowerCase(std::string(ProfileName(code))).find(wanted) != std::string::npos)
      codes.push_back(code);
  return codes;
}

TChosenProfile ChosenProfile(const TAppSettings &settings) {
  TChosenProfile chosen;
  if (auto byName = FindProfileByAnyName(settings.FormatName())) {
    chosen.Code = *byName;
  } else {
    const int code = settings.FormatCode();
    // A code with an empty catalogue name falls back to profile 1.
    chosen.Code = ProfileName(code).empty() ? 1 : code;
  }
  chosen.Text = ShownProfileName(chosen.Code);
  return chosen;
}

} // namespace tovi
