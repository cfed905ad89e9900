// TForm1: the address book's one window — a record navigator over a grid of the open table and
// the "Таблица" menu with its two commands, create an address table and open a table. Its layout
// is unmain1.ui; the table handling is the dataset's, the window only points it at files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QString>

#include "app/table_dataset.h"
#include "platform/db/data_source.h"

namespace Ui {
class TForm1;
}

namespace platform {
class TDBGrid;
class TDBNavigator;
class TOpenDialog;
class TSaveDialog;
}  // namespace platform

class QAction;
class QLineEdit;
class QMenu;
class QMenuBar;

namespace app {

// The fields of an address table, in order; each is a text of kAddressFieldSize characters.
const std::vector<std::string>& AddressFieldNames();
constexpr int kAddressFieldSize = 10;

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  explicit TForm1(std::unique_ptr<TTableDataSet> table, QWidget* parent = nullptr);
  ~TForm1() override;

  // Closes the dataset, writes a new address table under fileName (replacing a file of that
  // name), opens it exclusively and adds its LastName index.
  void CreateAddressTable(const QString& fileName);
  // Closes the dataset and opens the table fileName (the open command after its dialog).
  void OpenTable(const QString& fileName);
  // A click on a column title: orders the grid by the index on that column's field, or back to
  // physical order when that index orders it already. Columns without an index do nothing.
  void ToggleOrder(int column);
  // Shows only the records the dBase expression accepts (text compared ignoring case, "="
  // honouring *); an empty text shows every record.
  void ApplyFilter(const QString& expression);

  TTableDataSet& Dbf1() { return *dbf1_; }
  platform::TDataSource& Datasource1() { return datasource1_; }
  platform::TDBGrid* DBGrid1() const;
  platform::TDBNavigator* DBNavigator1() const;
  platform::TOpenDialog* OD1() const;
  platform::TSaveDialog* SD1() const;
  QMenuBar* MM1() const;
  QMenu* itTable() const;
  QAction* itNew() const;
  QAction* itOpen() const;
  QLineEdit* edFilter() const;

 public slots:
  // The menu commands: show their dialog, then open or create. Failures reach the
  // application's exception handler; the window stays usable.
  void itOpenClick();
  void itNewClick();

 protected:
  // The dialogs; each answers the chosen file name, empty when cancelled.
  virtual QString ExecuteOpenDialog();
  virtual QString ExecuteSaveDialog();

 private:
  // A table is opened or created: physical order, no filter.
  void ResetView();

 private:
  std::unique_ptr<Ui::TForm1> ui_;
  // Declared before the data source, so the source detaches before the dataset goes.
  std::unique_ptr<TTableDataSet> dbf1_;
  platform::TDataSource datasource1_;
};

}  // namespace app
