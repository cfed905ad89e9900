// The main window: wiring of the layout to the dataset and the two table commands.
#include "app/unmain1.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>

#include "platform/db/field_type.h"
#include "platform/widgets/db_grid.h"
#include "platform/widgets/db_navigator.h"
#include "platform/widgets/exception_handler.h"
#include "platform/widgets/file_dialog.h"
#include "platform/widgets/qt_text.h"
#include "ui_unmain1.h"

namespace app {

// The eleven column names of a new address table, in the order CreateAddressTable adds them; each
// becomes a string field of kAddressFieldSize characters.
const std::vector<std::string>& AddressFieldNames() {
  static const std::vector<std::string> names = {"FirstName", "LastName", "Street",    "Zip",
                                                 "Town",      "Country",  "Telephone", "Fax",
                                                 "Mobile",    "Email",    "WWW"};
  return names;
}

// Takes ownership of the table dataset; setupUi must run first, since every ui_ member used below
// is made there.
TForm1::TForm1(std::unique_ptr<TTableDataSet> table, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TForm1>()), dbf1_(std::move(table)) {
  ui_->setupUi(this);
  // A top-level window's place is not applied from the layout by itself.
  move(property("position").toPoint());
  dbf1_->DataSet().SetName("Dbf1");
  // Set once, before any table is opened or created here, so every table this window creates gets
  // this level.
  dbf1_->SetTableLevel(4);
  datasource1_.SetName("Datasource1");
  // The data source is pointed at the dataset before the navigator and grid are attached to it.
  datasource1_.SetDataSet(&dbf1_->DataSet());
  ui_->DBNavigator1->SetDataSource(&datasource1_);
  ui_->DBGrid1->SetDataSource(&datasource1_);
  QHeaderView* titles = ui_->DBGrid1->View()->horizontalHeader();
  titles->setSectionsClickable(true);
  // Header clicks run through Guarded, so an error while changing the order is shown instead of
  // leaving the slot.
  connect(titles, &QHeaderView::sectionClicked, this,
          [this](int column) { platform::Guarded([this, column] { ToggleOrder(column); }); });
  connect(ui_->edFilter, &QLineEdit::returnPressed, this,
          [this] { platform::Guarded([this] { ApplyFilter(ui_->edFilter->text()); }); });
  // The layout names the control that has the focus when the window opens.
  const QString activeControl = property("activeControl").toString();
  if (auto* control = findChild<QWidget*>(activeControl)) control->setFocus();
}

TForm1::~TForm1() = default;

platform::TDBGrid* TForm1::DBGrid1() const {
  return ui_->DBGrid1;
}
platform::TDBNavigator* TForm1::DBNavigator1() const {
  return ui_->DBNavigator1;
}
platform::TOpenDialog* TForm1::OD1() const {
  return ui_->OD1;
}
platform::TSaveDialog* TForm1::SD1() const {
  return ui_->SD1;
}
QMenuBar* TForm1::MM1() const {
  return ui_->MM1;
}
QMenu* TForm1::itTable() const {
  return ui_->itTable;
}
QAction* TForm1::itNew() const {
  return ui_->itNew;
}
QAction* TForm1::itOpen() const {
  return ui_->itOpen;
}

QLineEdit* TForm1::edFilter() const {
  return ui_->edFilter;
}

QString TForm1::ExecuteOpenDialog() {
  return ui_->OD1->Execute();
}
QString TForm1::ExecuteSaveDialog() {
  return ui_->SD1->Execute();
}

void TForm1::itOpenClick() {
  platform::Guarded([this] {
    const QString fileName = ExecuteOpenDialog();
    // An empty name means the dialog was cancelled: the open table stays as it is.
    if (fileName.isEmpty()) return;
    OpenTable(fileName);
  });
}

void TForm1::itNewClick() {
  platform::Guarded([this] {
    const QString fileName = ExecuteSaveDialog();
    if (fileName.isEmpty()) return;
    CreateAddressTable(fileName);
  });
}

// Clears the record order, the filter and the filter box, so the next table starts unfiltered and
// in physical order, and the box does not show the old filter.
void TForm1::ResetView() {
  platform::TDataSet& dataSet = dbf1_->DataSet();
  dbf1_->SetIndexName(std::string());
  dataSet.SetFiltered(false);
  dataSet.SetFilterText(std::string());
  ui_->edFilter->clear();
}

// A click orders the records by the index whose key is exactly that column's field; a second click
// on the same column returns to physical order. Columns without such an index, or a closed
// dataset, are ignored.
void TForm1::ToggleOrder(int column) {
  platform::TField* field = ui_->DBGrid1->ColumnField(column);
  if (field == nullptr || !dbf1_->DataSet().Active()) return;
  const std::string index = dbf1_->IndexOnField(field->FieldName());
  if (index.empty()) return;
  dbf1_->SetIndexName(dbf1_->IndexName() == index ? std::string() : index);
}

void TForm1::ApplyFilter(const QString& expression) {
  platform::TDataSet& dataSet = dbf1_->DataSet();
  const std::string text = platform::FromQString(expression.trimmed());
  // Empty or blank text switches filtering off instead of setting an empty filter.
  if (text.empty()) {
    dataSet.SetFiltered(false);
    dataSet.SetFilterText(std::string());
    return;
  }
  // Options and text are set before filtering is switched on, so it starts with the new
  // expression.
  dataSet.SetFilterOptions(platform::foCaseInsensitive);
  dataSet.SetFilterText(text);
  dataSet.SetFiltered(true);
}

void TForm1::OpenTable(const QString& fileName) {
  platform::TDataSet& dataSet = dbf1_->DataSet();
  // The old table is closed and the view reset before the name changes and the new table opens.
  dataSet.Close();
  ResetView();
  dbf1_->SetTableName(platform::FromQString(fileName));
  dataSet.Open();
}

void TForm1::CreateAddressTable(const QString& fileName) {
  platform::TDataSet& dataSet = dbf1_->DataSet();
  dataSet.Close();
  ResetView();
  platform::TFieldDefs& defs = dataSet.FieldDefs();
  // Cleared so that fields of an earlier table never reach the new structure.
  defs.Clear();
  for (const std::string& name : AddressFieldNames()) {
    defs.Add(name, platform::ftString, kAddressFieldSize, false);
  }
  dbf1_->SetTableName(platform::FromQString(fileName));
  dbf1_->CreateTable();
  dbf1_->SetExclusive(true);
  // CreateTable leaves the dataset closed, and AddIndex needs it open, so the order of these three
  // calls matters.
  dataSet.Open();
  dbf1_->AddIndex("LastName", "LastName");
}

}  // namespace app
