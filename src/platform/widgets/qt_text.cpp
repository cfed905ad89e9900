// Text conversion through the system code page, so a program that pins another ANSI code page
// still shows its field texts correctly.
#include "platform/widgets/qt_text.h"

#include "platform/locale/code_pages.h"

namespace platform {

QString ToQString(const std::string& text) {
  const int codePage = GetACP();
  if (codePage == kCodePageUtf8) return QString::fromStdString(text);
  const std::u16string wide = ToUtf16(text, codePage);
  return QString::fromStdU16String(wide);
}

std::string FromQString(const QString& text) {
  const int codePage = GetACP();
  if (codePage == kCodePageUtf8) return text.toStdString();
  return FromUtf16(text.toStdU16String(), codePage);
}

}  // namespace platform
