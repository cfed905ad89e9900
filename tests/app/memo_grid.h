// A grid whose memo editor answers as a test tells it instead of showing a dialog.
#pragma once

#include <QString>
#include <QTest>

#include "platform/db/data_source.h"

#include "platform/widgets/db_grid.h"

namespace apptest {

class MemoGrid : public platform::TDBGrid {
 public:
  QString typed;       // what the "user" leaves in the editor
  bool accept = true;  // OK or Cancel
  QString shown;       // what the editor was opened with
  bool shownReadOnly = false;

  // Shows the grid on screen over source; answers whether it was exposed.
  bool ShowOn(platform::TDataSource& source) {
    resize(400, 200);
    SetDataSource(&source);
    show();
    return QTest::qWaitForWindowExposed(this);
  }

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
