// TOpenDialog and TSaveDialog: file dialogs kept as settings (title, filter, filter index,
// initial directory) on a hidden child widget, so a Designer layout holds them, and shown on
// demand by Execute(). Filters use the desktop form "Name|pattern|Name|pattern".
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

namespace platform {

class TFileDialog : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString title READ title WRITE setTitle)
  Q_PROPERTY(QString filter READ filter WRITE setFilter)
  Q_PROPERTY(int filterIndex READ filterIndex WRITE setFilterIndex)
  Q_PROPERTY(QString initialDir READ initialDir WRITE setInitialDir)

 public:
  QString title() const { return title_; }
  void setTitle(const QString& value) { title_ = value; }
  QString filter() const { return filter_; }
  void setFilter(const QString& value) { filter_ = value; }
  // 1-based; 0 also selects the first filter.
  int filterIndex() const { return filterIndex_; }
  void setFilterIndex(int value) { filterIndex_ = value; }
  QString initialDir() const { return initialDir_; }
  void setInitialDir(const QString& value) { initialDir_ = value; }

  // Shows the dialog; answers the chosen file exactly as chosen (no extension added), empty
  // when the user cancels.
  virtual QString Execute() = 0;

  // The filter in Qt's form ("Name (pattern)" entries) and the one the filter index selects.
  QStringList NameFilters() const;
  QString SelectedNameFilter() const;
  // The initial directory with either kind of path separator accepted.
  QString Directory() const;

 protected:
  explicit TFileDialog(QWidget* parent);
  QString Run(bool save);

 private:
  QString title_;
  QString filter_;
  int filterIndex_ = 0;
  QString initialDir_;
};

class TOpenDialog : public TFileDialog {
  Q_OBJECT

 public:
  explicit TOpenDialog(QWidget* parent = nullptr) : TFileDialog(parent) {}
  QString Execute() override { return Run(false); }
};

class TSaveDialog : public TFileDialog {
  Q_OBJECT

 public:
  explicit TSaveDialog(QWidget* parent = nullptr) : TFileDialog(parent) {}
  // Choosing an existing file asks nothing: the caller replaces it.
  QString Execute() override { return Run(true); }
};

}  // namespace platform
