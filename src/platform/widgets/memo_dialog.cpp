/*
 * Shows a text in a modal dialog with a plain-text editor. Through Execute, the edited text goes
 * back to the caller only when the user accepts and the text is changeable. Read-only use offers a
 * single Close button.
 */
#include "platform/widgets/memo_dialog.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace platform {

TMemoDialog::TMemoDialog(const QString& title, const QString& text, bool readOnly, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(title);
  auto* layout = new QVBoxLayout(this);
  editor_ = new QPlainTextEdit(this);
  // The object name lets the editor be found by name, as findChild does.
  editor_->setObjectName(QStringLiteral("memoText"));
  editor_->setPlainText(text);
  editor_->setReadOnly(readOnly);
  // Memo text keeps its own line breaks; long lines wrap only on screen.
  editor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  layout->addWidget(editor_);
  auto* buttons = new QDialogButtonBox(
      readOnly ? QDialogButtonBox::Close : QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(480, 320);
}

QString TMemoDialog::Text() const {
  return editor_->toPlainText();
}

bool TMemoDialog::Execute(QWidget* parent, const QString& title, QString& text, bool readOnly) {
  TMemoDialog dialog(title, text, readOnly, parent);
  // A read-only dialog answers false even when accepted, so the caller's text stays as it was.
  if (dialog.exec() != QDialog::Accepted || readOnly) return false;
  text = dialog.Text();
  return true;
}

}  // namespace platform
