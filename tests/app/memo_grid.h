// A grid whose memo editor answers as a test tells it instead of showing a dialog.
#pragma once

#include <QString>

#include "platform/widgets/db_grid.h"

namespace apptest {

class MemoGrid : public platform::TDBGrid {
 public:
  QString typed;       // what the "user" leaves in the editor
  bool accept = true;  // OK or Cancel
  QString shown;       // what the editor was opened with
  bool shownReadOnly = false;

 protected:
  bool ExecuteMemoEditor(const QString&, QString& text, bool readOnly) override {
    shown = text;
    shownReadOnly = readOnly;
    if (!accept || readOnly) return false;
    text = typed;
    return true;
  }
};

}  // namespace apptest
