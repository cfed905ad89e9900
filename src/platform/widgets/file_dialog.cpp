// File dialogs from stored settings.
#include "platform/widgets/file_dialog.h"

#include <QFileDialog>

namespace platform {

TFileDialog::TFileDialog(QWidget* parent) : QWidget(parent) {
  // Settings only: never shown in its parent.
  hide();
  setAttribute(Qt::WA_DontShowOnScreen);
  // It takes no focus either, so keyboard navigation in the parent passes over it.
  setFocusPolicy(Qt::NoFocus);
}

QStringList TFileDialog::NameFilters() const {
  // Parts alternate names and patterns: "Text|*.txt;*.log|All|*" gives "Text (*.txt *.log)" and
  // "All (*)", and a last name with no pattern after it is dropped.
  const QStringList parts = filter_.split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
  }
  return filters;
}

QString TFileDialog::SelectedNameFilter() const {
  const QStringList filters = NameFilters();
  if (filters.isEmpty()) return QString();
  // The index is clamped to the list: with two filters, 0 or 1 picks the first and 2 or more picks
  // the second.
  const int index = filterIndex_ <= 1 ? 0 : std::min(int(filters.size()), filterIndex_) - 1;
  return filters[index];
}

QString TFileDialog::Directory() const {
  QString directory = initialDir_;
  // Backslashes become the forward slashes Qt uses, so "C:\data" becomes "C:/data".
  directory.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return directory;
}

QString TFileDialog::Run(bool save) {
  // The dialog's parent is the top-level window, since this widget itself stays hidden.
  QFileDialog dialog(parentWidget() != nullptr ? parentWidget()->window() : nullptr, title_,
                     Directory());
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // A typed name is used as typed: no default suffix, and no question before replacing.
  dialog.setDefaultSuffix(QString());
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  const QStringList filters = NameFilters();
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(SelectedNameFilter());
  }
  // Cancelling gives an empty string, as does an accepted dialog with no selected file.
  if (dialog.exec() != QDialog::Accepted) return QString();
  const QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? QString() : files.first();
}

}  // namespace platform
