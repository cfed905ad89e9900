// Text between the dataset framework (bytes in the system ANSI code page) and Qt (UTF-16).
#pragma once

#include <string>

#include <QString>

namespace platform {

QString ToQString(const std::string& text);
std::string FromQString(const QString& text);

}  // namespace platform
