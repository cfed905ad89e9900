// The engine's process-wide settings.
#include "tablefile/engine_settings.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

#include "platform/locale/code_pages.h"
#include "platform/locale/locales.h"
#include "tablefile/dbf_lang.h"

namespace dbf {
namespace {

constexpr size_t kMachineNameMax = 16;

// Owns the single settings object for the process. DbfGlobals creates it on first use, and
// ResetDbfGlobals replaces it, which destroys the old one. A reference taken from DbfGlobals
// before a reset no longer refers to a live object.
std::unique_ptr<TDbfGlobals>& GlobalsSlot() {
  static std::unique_ptr<TDbfGlobals> globals;
  return globals;
}

}  // namespace

std::string LocalMachineName() {
  std::array<char, 256> buffer{};
  // Passing size - 1 keeps the last byte of the zero-filled buffer untouched, so the text stays
  // NUL-terminated even when the host name is cut short.
  if (gethostname(buffer.data(), buffer.size() - 1) != 0) return "";
  std::string name(buffer.data());
  // Lock stamps hold the short machine name, as Windows reports it, not a domain name.
  name = name.substr(0, name.find('.'));
  // For example, "workstation-accounting.local" first becomes "workstation-accounting" at the dot
  // and then "workstation-acco" at 16 characters.
  if (name.size() > kMachineNameMax) name.resize(kMachineNameMax);
  return name;
}

TDbfGlobals::TDbfGlobals()
    : InstalledCodePages(platform::EnumSystemCodePages()),
      DefaultReadCodePage(platform::GetACP()),
      MachineName(LocalMachineName()) {
  // Runs in the body, after every member is initialised, so DefaultReadCodePage already holds the
  // ANSI code page.
  SetDefaultNewCodePage(DefaultReadCodePage);
  // Set only here, so a later assignment to MachineName leaves this count unchanged.
  MachineNameLength = uint32_t(MachineName.size());
}

bool TDbfGlobals::CodePageInstalled(int codePage) const {
  return std::find(InstalledCodePages.begin(), InstalledCodePages.end(), codePage) !=
         InstalledCodePages.end();
}

void TDbfGlobals::SetDefaultNewCodePage(int codePage) {
  DefaultNewLanguageId = FindLanguageIdByLocale(codePage, platform::GetUserDefaultLCID(), false);
}

TDbfGlobals& DbfGlobals() {
  auto& slot = GlobalsSlot();
  if (!slot) slot = std::make_unique<TDbfGlobals>();
  return *slot;
}

void ResetDbfGlobals() {
  GlobalsSlot() = std::make_unique<TDbfGlobals>();
}

}  // namespace dbf
