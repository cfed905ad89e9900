// TMemoDialog: the plain-text editor a grid opens for a memo field, a text area with OK and
// Cancel. Read-only when the field cannot be changed (then only a Close button).
#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;

namespace platform {

class TMemoDialog : public QDialog {
  Q_OBJECT

 public:
  TMemoDialog(const QString& title, const QString& text, bool readOnly, QWidget* parent = nullptr);

  QString Text() const;
  QPlainTextEdit* Editor() const { return editor_; }

  // Shows the dialog modally; answers whether the user accepted a changeable text, which is
  // then in text.
  static bool Execute(QWidget* parent, const QString& title, QString& text, bool readOnly);

 private:
  QPlainTextEdit* editor_ = nullptr;
};

}  // namespace platform
