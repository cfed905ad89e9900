// The grid keeps no copy of the data: its model answers every cell by making that row's record
// the dataset's active record for a moment (through the link's window) and asking the field
// for its display text. Only the rows on screen exist, so opening a table and going to its
// end fetch one screen of records, whatever the table's size.
#include "platform/widgets/db_grid.h"

#include <algorithm>

#include <QAbstractTableModel>
#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWheelEvent>

#include "platform/db/data_source.h"
#include "platform/db/dataset.h"
#include "platform/db/fields.h"
#include "platform/widgets/exception_handler.h"
#include "platform/widgets/memo_dialog.h"
#include "platform/widgets/qt_text.h"

namespace platform {

// ---------------------------------------------------------------------------------------------
// TColumn

TColumn::TColumn(QWidget* parent) : QWidget(parent) {
  // A column only carries settings; it never takes space or input.
  hide();
  // The column still exists as a child of the grid, which is how TDBGrid::Columns finds it; it is
  // never shown and never takes focus, so it cannot steal keystrokes from the view.
  setAttribute(Qt::WA_DontShowOnScreen);
  setFocusPolicy(Qt::NoFocus);
}

// Each setter stores the value and then calls Changed, so any change to a column's settings
// rebuilds the grid's columns at once while the grid's dataset is active.
void TColumn::setFieldName(const QString& value) {
  fieldName_ = value;
  Changed();
}

void TColumn::setTitle(const QString& value) {
  title_ = value;
  Changed();
}

void TColumn::setColor(const QColor& value) {
  color_ = value;
  Changed();
}

void TColumn::setFontColor(const QColor& value) {
  fontColor_ = value;
  Changed();
}

void TColumn::setFontName(const QString& value) {
  fontName_ = value;
  Changed();
}

void TColumn::setFontHeight(int value) {
  fontHeight_ = value;
  Changed();
}

// Starts from the grid's font and overrides only what the column sets. A negative height is a
// pixel size taken as is: -13 gives 13 px. A positive height is a cell height: 20 gives 20*4/5 =
// 16 px, and 1 gives 0, raised to 1. Zero keeps the base font's size.
QFont TColumn::CellFont(const QFont& base) const {
  QFont font = base;
  if (!fontName_.isEmpty()) font.setFamilies({fontName_});
  if (fontHeight_ < 0) {
    font.setPixelSize(-fontHeight_);
  } else if (fontHeight_ > 0) {
    // The cell height includes the internal leading, which is about a fifth of it.
    font.setPixelSize(std::max(1, fontHeight_ * 4 / 5));
  }
  return font;
}

// qobject_cast yields null when the parent is not a TDBGrid or there is no parent, so such a
// column changes nothing. ColumnsChanged itself does nothing while the link is inactive.
void TColumn::Changed() {
  if (auto* grid = qobject_cast<TDBGrid*>(parent())) grid->ColumnsChanged();
}

// ---------------------------------------------------------------------------------------------
// The link and the model

class TGridDataLink : public TDataLink {
 public:
  // Turns every dataset notification the link receives into a call on the grid, which re-reads the
  // window of records rather than patching single rows.
  explicit TGridDataLink(TDBGrid& grid) : grid_(grid) {}

  void ActiveChanged() override { grid_.LinkActiveChanged(); }
  void EditingChanged() override { grid_.LinkEditingChanged(); }
  void RecordChanged(TField*) override { grid_.LinkRecordChanged(); }
  void DataSetChanged() override { grid_.LinkDataChanged(); }
  // The distance scrolled is not needed: SyncRows repaints every row of the window and puts the
  // current cell back on the active record.
  void DataSetScrolled(int) override { grid_.LinkDataChanged(); }
  void LayoutChanged() override { grid_.LinkLayoutChanged(); }
  // The dataset is about to post or leave the record: an editor still open on a cell hands
  // over its text first.
  void UpdateData() override { grid_.CommitOpenEditor(); }
  void CheckBrowseMode() override { grid_.CommitOpenEditor(); }

 private:
  TDBGrid& grid_;
};

// In-place editors: a line edit that takes no more characters than a text field holds.
class TDBGridDelegate : public QStyledItemDelegate {
 public:
  // The delegate keeps a reference to the grid to find the field behind a column and to start the
  // dataset's edit.
  TDBGridDelegate(TDBGrid& grid, QObject* parent) : QStyledItemDelegate(parent), grid_(grid) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    TField* field = grid_.ColumnField(index.column());
    // Only a line edit over a real field gets the length cap and the edit hook; any other editor
    // the base delegate makes is returned untouched.
    if (auto* line = qobject_cast<QLineEdit*>(editor); line != nullptr && field != nullptr) {
      if (field->DataType() == ftString || field->DataType() == ftFixedChar ||
          field->DataType() == ftWideString) {
        // The cap counts UTF-16 units, while SetCellText cuts by characters. A field reporting a
        // size of 0 or less still allows one character.
        line->setMaxLength(std::max(1, field->Size()));
      }
      // The first keystroke starts the dataset's edit (the record is locked then, as users
      // expect); a record that cannot be edited closes the editor again.
      auto* self = const_cast<TDBGridDelegate*>(this);
      // textEdited fires only for the user's typing, not for text set by setEditorData.
      // BeginCellEdit answers true at once when the dataset is already in edit or insert.
      connect(line, &QLineEdit::textEdited, self, [self, line] {
        if (self->grid_.BeginCellEdit()) return;
        // The close is queued, so the line edit is not closed while its own textEdited signal is
        // still being delivered. RevertModelCache throws the typed text away instead of committing
        // it.
        QMetaObject::invokeMethod(
            self,
            [self, line] { emit self->closeEditor(line, QAbstractItemDelegate::RevertModelCache); },
            Qt::QueuedConnection);
      });
    }
    return editor;
  }

  // The grid repaints every cell when the dataset changes state; text the user has typed
  // stays in the editor.
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    // isModified is true once the user has typed, so a repaint during the edit never overwrites
    // the typed text with the field's stored text.
    if (auto* line = qobject_cast<QLineEdit*>(editor); line != nullptr && line->isModified())
      return;
    QStyledItemDelegate::setEditorData(editor, index);
  }

 private:
  TDBGrid& grid_;
};

// The model holds no data of its own. It reads rows_ and columns_ straight from the grid and asks
// the grid for every cell's text.
class TDBGridModel : public QAbstractTableModel {
 public:
  explicit TDBGridModel(TDBGrid& grid) : grid_(grid) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    // The table is flat: a valid parent means a request for children, and there are none.
    return parent.isValid() ? 0 : grid_.rows_;
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : int(grid_.columns_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    // A column index outside columns_ answers an empty variant for every role.
    if (!index.isValid() || size_t(index.column()) >= grid_.columns_.size()) return {};
    const TDBGrid::VisibleColumn& column = grid_.columns_[size_t(index.column())];
    // A check-box column draws only through CheckStateRole, so its display and edit text stay
    // empty.
    const bool checkBox = IsCheckBox(column);
    switch (role) {
      case Qt::DisplayRole:
        return checkBox ? QVariant() : QVariant(grid_.CellText(index.row(), index.column()));
      case Qt::EditRole:
        return checkBox ? QVariant() : QVariant(grid_.CellEditText(index.row(), index.column()));
      case Qt::CheckStateRole: {
        if (!checkBox) return {};
        const QString text = grid_.CellText(index.row(), index.column());
        // An empty text (for instance a null field) answers an empty variant, so no check box is
        // drawn at all rather than an unchecked one.
        if (text.isEmpty()) return QVariant();
        // Only "True" or "T" count as checked; any other non-empty text shows unchecked.
        return (text == QLatin1String("True") || text == QLatin1String("T")) ? Qt::Checked
                                                                             : Qt::Unchecked;
      }
      case Qt::BackgroundRole:
        if (column.column != nullptr && column.column->color().isValid()) {
          return column.column->color();
        }
        return {};
      case Qt::ForegroundRole:
        if (column.column != nullptr && column.column->fontColor().isValid()) {
          return column.column->fontColor();
        }
        return {};
      case Qt::FontRole:
        // Columns built automatically have no TColumn and use the view's own font.
        if (column.column != nullptr) return column.column->CellFont(grid_.font());
        return {};
      case Qt::TextAlignmentRole:
        // Integer, float, currency and BCD fields are right-aligned; every other type, and a cell
        // with no field, is left-aligned.
        if (column.field != nullptr && IsNumeric(column.field->DataType())) {
          return int(Qt::AlignRight | Qt::AlignVCenter);
        }
        return int(Qt::AlignLeft | Qt::AlignVCenter);
      default:
        return {};
    }
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal) {
      // The horizontal header shows the titles BuildColumns resolved, which fall back to the
      // field's display label.
      if (role == Qt::DisplayRole && size_t(section) < grid_.columns_.size()) {
        return grid_.columns_[size_t(section)].title;
      }
      return {};
    }
    // The vertical header is the record indicator: only the active row gets a mark, and only when
    // dgIndicator is set.
    if (role == Qt::DisplayRole) return grid_.IndicatorText(section);
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    return {};
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // A cell can change only when CellEditable allows it. Boolean check-box columns become
    // checkable instead of editable, and memo columns get neither, since they are edited in the
    // memo dialog by double click, Return, Enter or F2.
    if (size_t(index.column()) < grid_.columns_.size() && grid_.CellEditable(index.column())) {
      if (IsCheckBox(grid_.columns_[size_t(index.column())]))
        flags |= Qt::ItemIsUserCheckable;
      else if (!grid_.IsMemoColumn(index.column()))
        flags |= Qt::ItemIsEditable;
    }
    return flags;
  }

  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (!index.isValid()) return false;
    // The answer tells the view whether the text reached the field.
    if (role == Qt::EditRole)
      return grid_.SetCellText(index.row(), index.column(), value.toString());
    if (role == Qt::CheckStateRole) {
      // A click on a check box is written as the text "True" or "False" through SetCellText, the
      // same path as typed text.
      const bool checked = value.toInt() == Qt::Checked;
      return grid_.SetCellText(index.row(), index.column(),
                               checked ? QStringLiteral("True") : QStringLiteral("False"));
    }
    return false;
  }

  // An empty reset brackets the moment when BuildColumns has already replaced columns_ and rows_,
  // so every view re-reads the counts, headers and cells.
  void Reset() {
    beginResetModel();
    endResetModel();
  }

  // Brings the row count to rows and repaints every cell and the indicator.
  void SetRows(int oldRows, int rows) {
    // rows_ changes between the begin and end calls, as Qt requires. With oldRows 5 and rows 8,
    // rows 5 to 7 are inserted; with rows 3, rows 3 and 4 are removed.
    if (rows > oldRows) {
      beginInsertRows(QModelIndex(), oldRows, rows - 1);
      grid_.rows_ = rows;
      endInsertRows();
    } else if (rows < oldRows) {
      beginRemoveRows(QModelIndex(), rows, oldRows - 1);
      grid_.rows_ = rows;
      endRemoveRows();
    }
    // Every cell is reported changed, even when the count stays the same, because scrolling puts
    // other records into the same rows. Nothing is emitted without rows or columns, since
    // index(-1, …) would be invalid.
    if (rows > 0 && !grid_.columns_.empty()) {
      emit dataChanged(index(0, 0), index(rows - 1, int(grid_.columns_.size()) - 1));
      emit headerDataChanged(Qt::Vertical, 0, rows - 1);
    }
  }

 private:
  // A boolean field is shown as a check box only while dgeCheckboxColumn is set; otherwise it is
  // shown as text.
  bool IsCheckBox(const TDBGrid::VisibleColumn& column) const {
    return column.field != nullptr && column.field->DataType() == ftBoolean &&
           grid_.optionsExtra().testFlag(TDBGrid::dgeCheckboxColumn);
  }

  static bool IsNumeric(TFieldType type) {
    return IsIntegerType(type) || type == ftFloat || type == ftCurrency || type == ftBCD ||
           type == ftFMTBcd;
  }

  TDBGrid& grid_;
};

// ---------------------------------------------------------------------------------------------
// TDBGrid

TDBGrid::TDBGrid(QWidget* parent)
    : QWidget(parent),
      link_(std::make_unique<TGridDataLink>(*this)),
      model_(std::make_unique<TDBGridModel>(*this)) {
  // The view is a child widget, so Qt deletes it with the grid. The model and the link are owned
  // through unique_ptr members.
  view_ = new QTableView(this);
  view_->setObjectName(QStringLiteral("view"));
  view_->setModel(model_.get());
  view_->setItemDelegate(new TDBGridDelegate(*this, view_));
  // The view's own vertical bar stays hidden. scrollBar_ stands for the dataset's position
  // instead, because the view only ever holds one screen of records.
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setTabKeyNavigation(true);
  view_->setWordWrap(false);
  // Fixed rows of defaultRowHeight_ pixels (set in ApplyOptions) make the division in
  // UpdateVisibleRows match what the view actually shows.
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // This matches the floor of 4 that setDefaultRowHeight enforces.
  view_->verticalHeader()->setMinimumSectionSize(4);
  view_->verticalHeader()->setFixedWidth(18);
  // Key presses are caught on the view, and wheel and resize events on its viewport, all in
  // eventFilter.
  view_->installEventFilter(this);
  view_->viewport()->installEventFilter(this);
  setFocusProxy(view_);

  scrollBar_ = new QScrollBar(Qt::Vertical, this);
  scrollBar_->setObjectName(QStringLiteral("verticalScrollBar"));
  // The bar stays disabled until SyncScrollBar finds an active, non-empty dataset.
  scrollBar_->setEnabled(false);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view_);
  layout->addWidget(scrollBar_);

  // A click or keyboard move of the current cell reaches CurrentCellChanged, which moves the
  // dataset. Moves made by SyncRows are ignored there through syncing_.
  connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) {
            if (current.isValid()) CurrentCellChanged(current.row(), current.column());
          });
  connect(scrollBar_, &QScrollBar::valueChanged, this, &TDBGrid::ScrollBarMoved);
  connect(view_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid() && IsMemoColumn(index.column())) EditMemo(index.row(), index.column());
  });
  // Needs view_ fully built, since it sets the headers, edit triggers and palettes from the option
  // flags.
  ApplyOptions();
}

TDBGrid::~TDBGrid() {
  // The link goes first so no notification reaches a half-destroyed grid.
  link_.reset();
}

TDataSource* TDBGrid::DataSource() const {
  return link_->DataSource();
}

// UpdateVisibleRows sizes the new link's buffer to the rows that fit. It may return early when
// nothing changed, so LinkActiveChanged then rebuilds the columns in every case.
void TDBGrid::SetDataSource(TDataSource* source) {
  link_->SetDataSource(source);
  UpdateVisibleRows();
  LinkActiveChanged();
}

TDataSet* TDBGrid::DataSet() const {
  return link_->DataSet();
}

// A different row height changes how many rows fit, so the link's buffer is resized too.
void TDBGrid::setDefaultRowHeight(int value) {
  defaultRowHeight_ = std::max(4, value);
  ApplyOptions();
  UpdateVisibleRows();
}

void TDBGrid::setFixedColorRole(QPalette::ColorRole value) {
  fixedColorRole_ = value;
  ApplyOptions();
}

void TDBGrid::setOptions(Options value) {
  options_ = value;
  ApplyOptions();
}

// The extra options decide automatic columns and check boxes, so the columns are rebuilt rather
// than the view options reapplied.
void TDBGrid::setOptionsExtra(ExtraOptions value) {
  optionsExtra_ = value;
  ColumnsChanged();
}

// Only TColumn objects that are direct children count, in the order findChildren returns them.
// Nested widgets' columns are ignored.
std::vector<TColumn*> TDBGrid::Columns() const {
  const QList<TColumn*> found = findChildren<TColumn*>(Qt::FindDirectChildrenOnly);
  return std::vector<TColumn*>(found.begin(), found.end());
}

// Both setters call Changed, so adding a column to an active grid rebuilds the columns twice.
TColumn* TDBGrid::AddColumn(const QString& fieldName, const QString& title) {
  auto* column = new TColumn(this);
  column->setFieldName(fieldName);
  column->setTitle(title);
  return column;
}

// Counts built columns only: a TColumn whose field name matches no field is not in columns_.
int TDBGrid::VisibleColumnCount() const {
  return int(columns_.size());
}

QString TDBGrid::ColumnTitle(int column) const {
  if (column < 0 || size_t(column) >= columns_.size()) return {};
  return columns_[size_t(column)].title;
}

TField* TDBGrid::ColumnField(int column) const {
  if (column < 0 || size_t(column) >= columns_.size()) return nullptr;
  return columns_[size_t(column)].field;
}

int TDBGrid::RowCount() const {
  return rows_;
}

// Editing needs the dgEditing option, a field behind the column, an active link, a field that can
// be modified, and a link that is not read-only.
bool TDBGrid::CellEditable(int column) const {
  TField* field = ColumnField(column);
  TDataSet* dataSet = link_->Active() ? DataSet() : nullptr;
  return options_.testFlag(dgEditing) && field != nullptr && dataSet != nullptr &&
         field->CanModify() && !link_->ReadOnly();
}

bool TDBGrid::IsMemoColumn(int column) const {
  TField* field = ColumnField(column);
  return field != nullptr && field->DataType() == ftMemo;
}

// Counts characters, not UTF-16 units: a high surrogate followed by a low one counts once. For
// "a", an emoji, then "b" with count 2, the loop reaches 'b' at index 3 with two characters
// counted and returns the first three units. Text with no more than count characters, or a
// negative count, comes back whole.
QString TDBGrid::CutToCharacters(const QString& text, int count) {
  int characters = 0;
  for (int i = 0; i < text.size(); ++i) {
    if (characters == count) return text.left(i);
    // A character outside the basic plane is two UTF-16 units.
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    ++characters;
  }
  return text;
}

// Rows are positions in the link's window, so moving the dataset by the difference from the active
// row makes that row's record current. For example, active row 2 and row 5 give MoveBy(3). The
// answer is false when the active row did not end up on the requested row.
bool TDBGrid::MakeRowActive(int row) {
  TDataSet* dataSet = DataSet();
  const int distance = row - link_->ActiveRecord();
  if (distance != 0) dataSet->MoveBy(distance);
  return link_->ActiveRecord() == row;
}

// The row must be inside the records the window holds. A refused or failed write returns false,
// and the view keeps the old text on its next repaint.
bool TDBGrid::SetCellText(int row, int column, const QString& text) {
  // A commit that the grid's own moving of the current cell set off belongs to no row.
  if (syncing_ || !CellEditable(column) || row < 0 || row >= link_->RecordCount()) return false;
  TDataSet* dataSet = DataSet();
  TField* field = ColumnField(column);
  bool stored = false;
  // SyncRows runs afterwards whether the body finished or not, so the current cell and the
  // indicator follow whatever state the dataset ended in.
  Guarded([&] {
    if (!MakeRowActive(row)) return;
    QString value = text;
    if (field->DataType() == ftString || field->DataType() == ftFixedChar ||
        field->DataType() == ftWideString) {
      value = CutToCharacters(value, field->Size());
    }
    // The comparison happens on the std::string form, the same form field->Text() answers, after
    // the cut to the field's length.
    const std::string newText = FromQString(value);
    // An unchanged cell locks nothing.
    if (dataSet->State() == dsBrowse && newText == field->Text()) return;
    // In edit or insert the text goes straight into the record already being edited; only from
    // browse does a new edit start.
    if (dataSet->State() == dsBrowse) dataSet->Edit();
    field->SetText(newText);
    stored = true;
  });
  SyncRows();
  return stored;
}

// Only a memo field on an active dataset opens the dialog. A read-only column still opens it, with
// editing turned off.
void TDBGrid::EditMemo(int row, int column) {
  TDataSet* dataSet = link_->Active() ? DataSet() : nullptr;
  TField* field = ColumnField(column);
  if (dataSet == nullptr || field == nullptr || field->DataType() != ftMemo) return;
  Guarded([&] {
    if (!MakeRowActive(row)) return;
    const bool editable = CellEditable(column);
    // The edit starts first, so a record locked elsewhere is reported before anything is typed
    // and the text shown is the one in the file.
    const bool startedEdit = editable && dataSet->State() == dsBrowse;
    if (startedEdit) dataSet->Edit();
    try {
      const std::string original = field->AsString();
      // The dialog works with plain "\n" breaks; a memo that had any "\r\n" has every break turned
      // back into "\r\n" when saved.
      const bool crlf = original.find("\r\n") != std::string::npos;
      QString text = ToQString(original);
      text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
      bool changed = false;
      if (ExecuteMemoEditor(ToQString(field->DisplayLabel()), text, !editable)) {
        // The memo keeps the line breaks it had.
        if (crlf) text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        const std::string newText = FromQString(text);
        if (newText != original) {
          field->SetAsString(newText);
          changed = true;
        }
      }
      // An edit the grid started for the dialog and that changed nothing is cancelled, so the
      // record does not stay in edit.
      if (startedEdit && !changed) dataSet->Cancel();
    } catch (...) {
      if (startedEdit) dataSet->Cancel();
      throw;
    }
  });
  SyncRows();
}

// Its answer decides whether the edited text is compared and written back.
bool TDBGrid::ExecuteMemoEditor(const QString& title, QString& text, bool readOnly) {
  return TMemoDialog::Execute(this, title, text, readOnly);
}

// committing_ blocks re-entry: setModelData goes through SetCellText into the field, whose
// notifications can reach this method again through the link.
void TDBGrid::CommitOpenEditor() {
  // Only an edit in progress has typed text to hand over: typing starts one.
  TDataSet* dataSet = link_->Active() ? DataSet() : nullptr;
  if (dataSet == nullptr || (dataSet->State() != dsEdit && dataSet->State() != dsInsert)) return;
  const QModelIndex current = view_->currentIndex();
  if (committing_ || !current.isValid()) return;
  // indexWidget answers the editor open on the current cell, or null when no editor is open, in
  // which case there is nothing to commit.
  if (QWidget* editor = view_->indexWidget(current)) {
    committing_ = true;
    view_->itemDelegate()->setModelData(editor, model_.get(), current);
    committing_ = false;
  }
}

// Already in edit or insert counts as started without calling Edit again. A failed Edit, such as a
// record locked elsewhere, answers false and makes the delegate close the editor.
bool TDBGrid::BeginCellEdit() {
  TDataSet* dataSet = link_->Active() ? DataSet() : nullptr;
  if (dataSet == nullptr) return false;
  if (dataSet->State() == dsEdit || dataSet->State() == dsInsert) return true;
  const bool started = Guarded([&] { dataSet->Edit(); });
  SyncRows();
  return started;
}

// Display text for painting. Binary blobs show "(Blob)", or nothing when null, and memos are
// joined onto a single line.
QString TDBGrid::CellText(int row, int column) const {
  return FieldTextOf(row, column, [](TField& field) {
    // Binary contents have no text; a memo shows on one line.
    if (dynamic_cast<TBlobField*>(&field) != nullptr && field.DataType() != ftMemo) {
      // Only whether a value exists is shown, never the blob's bytes.
      return field.IsNull() ? QString() : QStringLiteral("(Blob)");
    }
    QString text = ToQString(field.DisplayText());
    if (field.DataType() == ftMemo) {
      text.replace(QLatin1String("\r\n"), QLatin1String(" "))
          .replace(QLatin1Char('\n'), QLatin1Char(' '));
    }
    return text;
  });
}

QString TDBGrid::CellEditText(int row, int column) const {
  return FieldTextOf(row, column, [](TField& field) { return ToQString(field.Text()); });
}

// SetActiveRecord only switches which buffered record of the window the fields read, without
// moving the dataset. With active row 3 and a request for row 7, the fields read record 7 and are
// then set back to 3. The restore comes after the catch, so it runs even when the text could not
// be read.
QString TDBGrid::FieldTextOf(int row, int column,
                             const std::function<QString(TField&)>& textOf) const {
  // The window may hold fewer records than the rows on screen (a short table or its end), and
  // those extra rows stay blank.
  if (!link_->Active() || row < 0 || row >= link_->RecordCount()) return {};
  TField* field = ColumnField(column);
  if (field == nullptr) return {};
  const int active = link_->ActiveRecord();
  QString text;
  try {
    link_->SetActiveRecord(row);
    text = textOf(*field);
  } catch (...) {
    // A record that cannot be decoded shows as empty; painting is no place for a message box.
    text.clear();
  }
  link_->SetActiveRecord(active);
  return text;
}

// -1 means no row is marked: the link is inactive or the window holds no records.
int TDBGrid::IndicatorRow() const {
  if (!link_->Active() || link_->RecordCount() == 0) return -1;
  return link_->ActiveRecord();
}

// "I" marks a record in edit, "*" a record being inserted, and a triangle the current record in
// browse.
QString TDBGrid::IndicatorText(int row) const {
  if (row != IndicatorRow() || !options_.testFlag(dgIndicator)) return QString();
  switch (DataSet()->State()) {
    case dsEdit:
      return QStringLiteral("I");
    case dsInsert:
      return QStringLiteral("*");
    default:
      return QString(QChar(0x25B6));  // a right-pointing triangle
  }
}

// An inactive grid waits: LinkActiveChanged builds the columns once the dataset opens.
void TDBGrid::ColumnsChanged() {
  if (link_->Active()) {
    BuildColumns();
    SyncRows();
  }
}

// This also runs on close, when BuildColumns finds no dataset and leaves the grid with no columns
// and no rows.
void TDBGrid::LinkActiveChanged() {
  BuildColumns();
  SyncRows();
}

void TDBGrid::LinkLayoutChanged() {
  BuildColumns();
  SyncRows();
}

void TDBGrid::LinkDataChanged() {
  SyncRows();
}

void TDBGrid::LinkRecordChanged() {
  SyncRows();
}

void TDBGrid::LinkEditingChanged() {
  SyncRows();
}

// Configured columns are matched to fields by name, and names with no field are dropped. Automatic
// columns, one per visible field in field order, appear only when no configured column matched and
// either dgeAutoColumns is set or the grid has no TColumn at all. Configured columns that all fail
// to match therefore leave an empty grid unless that option is on.
void TDBGrid::BuildColumns() {
  std::vector<VisibleColumn> columns;
  TDataSet* dataSet = link_->Active() ? DataSet() : nullptr;
  if (dataSet != nullptr) {
    for (TColumn* column : Columns()) {
      TField* field = dataSet->FindField(FromQString(column->fieldName()));
      if (field == nullptr) continue;
      const QString title =
          column->title().isEmpty() ? ToQString(field->DisplayLabel()) : column->title();
      columns.push_back({column, field, title});
    }
    if (columns.empty() && (optionsExtra_.testFlag(dgeAutoColumns) || Columns().empty())) {
      for (int i = 0; i < dataSet->FieldCount(); ++i) {
        TField* field = &dataSet->Fields()[i];
        if (!field->Visible()) continue;
        columns.push_back({nullptr, field, ToQString(field->DisplayLabel())});
      }
    }
  }
  columns_ = std::move(columns);
  // rows_ is set directly before the reset, so the views read the new count when the reset ends.
  rows_ = link_->Active() ? link_->RecordCount() : 0;
  model_->Reset();

  // Widths from the fields' display widths in the column's font, never narrower than the title.
  for (size_t i = 0; i < columns_.size(); ++i) {
    const VisibleColumn& column = columns_[i];
    const QFont cellFont = column.column != nullptr ? column.column->CellFont(font()) : font();
    const QFontMetrics cellMetrics(cellFont);
    const QFontMetrics titleMetrics(view_->horizontalHeader()->font());
    // A field's display width counts between 1 and 40 characters; a column without a field counts
    // 8.
    const int chars = column.field != nullptr ? std::clamp(column.field->DisplayWidth(), 1, 40) : 8;
    // For example, an average character width of 7 and a display width of 10 give 78. A title 50
    // pixels wide needs 62, so the column gets 78, and never less than 24.
    const int width = std::max(cellMetrics.averageCharWidth() * chars + 8,
                               titleMetrics.horizontalAdvance(column.title) + 12);
    view_->setColumnWidth(int(i), std::max(width, 24));
  }
}

// The current cell goes to the active record's row and keeps its column, moved to the last column
// when columns were removed. syncing_ keeps this move from reaching CurrentCellChanged (which
// would move the dataset again) and from letting SetCellText commit an editor that the move
// closes.
void TDBGrid::SyncRows() {
  const int rows = link_->Active() ? link_->RecordCount() : 0;
  model_->SetRows(rows_, rows);
  const int indicator = IndicatorRow();
  syncing_ = true;
  if (indicator >= 0 && !columns_.empty()) {
    QModelIndex current = view_->currentIndex();
    const int column = current.isValid() ? std::min(current.column(), int(columns_.size()) - 1) : 0;
    const QModelIndex target = model_->index(indicator, column);
    if (target != current) {
      view_->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    }
  } else {
    // With no active record, or no columns, nothing is selected.
    view_->selectionModel()->clearSelection();
  }
  // The rows on screen are the window itself: the view never scrolls vertically.
  view_->verticalScrollBar()->setValue(0);
  syncing_ = false;
  // Runs after syncing_ is cleared, since SyncScrollBar sets and clears the flag itself.
  SyncScrollBar();
}

// syncing_ makes the valueChanged signals fired by setRange and setValue here return at once in
// ScrollBarMoved.
void TDBGrid::SyncScrollBar() {
  syncing_ = true;
  TDataSet* dataSet = link_->Active() ? DataSet() : nullptr;
  if (dataSet == nullptr || dataSet->IsEmpty()) {
    scrollBar_->setRange(0, 0);
    scrollBar_->setEnabled(false);
    syncing_ = false;
    return;
  }
  scrollBar_->setEnabled(true);
  const int count = dataSet->RecordCount();
  const int recNo = dataSet->RecNo();
  // A record being inserted has no record number yet, so it uses the three-step bar. With 100
  // records at record 37, the range is 0..99 with value 36; min keeps the value in range if RecNo
  // exceeds the count.
  if (count > 0 && recNo > 0 && dataSet->State() != dsInsert) {
    // Record numbers are known: one step of the bar per record.
    scrollBar_->setRange(0, count - 1);
    scrollBar_->setPageStep(std::max(1, visibleRows_));
    scrollBar_->setValue(std::min(recNo, count) - 1);
  } else {
    // Without record numbers the bar tells only start, middle or end.
    scrollBar_->setRange(0, 2);
    scrollBar_->setPageStep(1);
    // The value is 0 at the first record, 2 at the end, and 1 anywhere else.
    scrollBar_->setValue(dataSet->Bof() ? 0 : (dataSet->Eof() ? 2 : 1));
  }
  syncing_ = false;
}

// A value at either end of the bar goes to First or Last. Any other value is a record position,
// except on a three-step bar.
void TDBGrid::ScrollBarMoved(int value) {
  if (syncing_) return;
  TDataSet* dataSet = link_->Active() ? DataSet() : nullptr;
  if (dataSet == nullptr) return;
  Guarded([&] {
    if (value <= scrollBar_->minimum()) {
      dataSet->First();
    } else if (value >= scrollBar_->maximum()) {
      dataSet->Last();
    } else if (scrollBar_->maximum() == 2 && dataSet->RecordCount() <= 0) {
      // Middle of a bar without record numbers: a page down from where the dataset is.
      dataSet->MoveBy(visibleRows_);
    } else {
      // Bar values start at 0 and record numbers at 1. From record 10 with 20 rows visible, value
      // 49 gives target 50, a distance of 40, so SetRecNo is used; value 25 gives a distance of
      // 16, so MoveBy is used.
      const int target = value + 1;
      const int recNo = dataSet->RecNo();
      const int distance = target - recNo;
      if (std::abs(distance) <= visibleRows_) {
        dataSet->MoveBy(distance);
      } else {
        dataSet->SetRecNo(target);
        // A dataset without positioning by number walks there.
        if (dataSet->RecNo() == recNo) dataSet->MoveBy(distance);
      }
    }
  });
  // The bar is set back to where the dataset really is: after a page down, a three-step bar
  // returns to 1, or to 2 at the end.
  SyncScrollBar();
}

// Only the row matters: moving within a row leaves the dataset where it is.
void TDBGrid::CurrentCellChanged(int row, int) {
  if (syncing_ || !link_->Active()) return;
  const int distance = row - link_->ActiveRecord();
  if (distance != 0) MoveDataSet(distance);
}

// A move past either end stops wherever the dataset stops, and SyncRows then shows that.
void TDBGrid::MoveDataSet(int distance) {
  TDataSet* dataSet = DataSet();
  if (dataSet == nullptr || !link_->Active()) return;
  Guarded([&] { dataSet->MoveBy(distance); });
  // Put the current cell back on the active record, whatever the move did.
  SyncRows();
}

// A true answer consumes the key, so the view never moves its own current cell up or down. Home
// and End without Control, and the other keys that answer false, still reach the view.
bool TDBGrid::HandleKey(int key, Qt::KeyboardModifiers modifiers) {
  TDataSet* dataSet = link_->Active() ? DataSet() : nullptr;
  if (dataSet == nullptr) return false;
  const bool control = modifiers.testFlag(Qt::ControlModifier);
  switch (key) {
    case Qt::Key_Escape:
      // Outside edit or insert, Escape goes to the view as usual.
      if (dataSet->State() != dsEdit && dataSet->State() != dsInsert) return false;
      Guarded([&] { dataSet->Cancel(); });
      SyncRows();
      return true;
    case Qt::Key_Insert:
      // Inserting needs the same rights as editing a cell, but checked against the dataset instead
      // of a field.
      if (!options_.testFlag(dgEditing) || !dataSet->CanModify() || link_->ReadOnly()) return false;
      Guarded([&] { dataSet->Insert(); });
      SyncRows();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F2: {
      const QModelIndex current = view_->currentIndex();
      if (!current.isValid() || !IsMemoColumn(current.column())) return false;
      EditMemo(current.row(), current.column());
      return true;
    }
    case Qt::Key_Up:
      MoveDataSet(-1);
      return true;
    case Qt::Key_Down:
      MoveDataSet(1);
      return true;
    case Qt::Key_PageUp:
      MoveDataSet(-visibleRows_);
      return true;
    case Qt::Key_PageDown:
      MoveDataSet(visibleRows_);
      return true;
    case Qt::Key_Home:
    case Qt::Key_End:
      if (!control) return false;
      Guarded([&] { key == Qt::Key_Home ? dataSet->First() : dataSet->Last(); });
      SyncRows();
      return true;
    default:
      return false;
  }
}

// The viewport's size follows the grid's, and it sets how many rows fit.
void TDBGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateVisibleRows();
}

// The wheel moves the dataset by whole notches of 120 units, times the system's line count: one
// notch up with 3 lines gives MoveDataSet(-3). Every wheel event is consumed, even one under a
// notch that moves nothing, so the view never scrolls by itself. A viewport resize, such as the
// horizontal bar appearing, recomputes the rows.
bool TDBGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (HandleKey(key->key(), key->modifiers())) return true;
  } else if (watched == view_->viewport() && event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    const int notches = wheel->angleDelta().y() / 120;
    if (notches != 0) MoveDataSet(-notches * QApplication::wheelScrollLines());
    return true;
  } else if (watched == view_->viewport() && event->type() == QEvent::Resize) {
    UpdateVisibleRows();
  }
  return QWidget::eventFilter(watched, event);
}

// A viewport 200 pixels high with rows of 18 fits 11 whole rows, and always at least 1. The link's
// buffer gets that count, so the window holds exactly the rows on screen.
void TDBGrid::UpdateVisibleRows() {
  // The viewport is what is left for rows once the titles and a horizontal scroll bar (shown
  // when the columns are wider than the grid) have their room; only whole rows count, so the
  // view never has to scroll to show the active record.
  const int rows = std::max(1, view_->viewport()->height() / defaultRowHeight_);
  // The buffer is also checked because a newly set data source has its own count, even when the
  // rows that fit are unchanged.
  if (rows == visibleRows_ && link_->BufferCount() == rows) return;
  visibleRows_ = rows;
  Guarded([&] { link_->SetBufferCount(rows); });
  SyncRows();
}

// Maps each option flag onto the view and its headers. It runs again whenever the options, the row
// height or the fixed colour change.
void TDBGrid::ApplyOptions() {
  QHeaderView* titles = view_->horizontalHeader();
  QHeaderView* indicator = view_->verticalHeader();
  titles->setVisible(options_.testFlag(dgTitles));
  indicator->setVisible(options_.testFlag(dgIndicator));
  titles->setSectionResizeMode(options_.testFlag(dgColumnResize) ? QHeaderView::Interactive
                                                                 : QHeaderView::Fixed);
  titles->setSectionsMovable(options_.testFlag(dgColumnMove));
  view_->setShowGrid(options_.testFlag(dgColLines) || options_.testFlag(dgRowLines));
  view_->setTabKeyNavigation(options_.testFlag(dgTabs));
  view_->setSelectionBehavior(options_.testFlag(dgRowSelect) ? QAbstractItemView::SelectRows
                                                             : QAbstractItemView::SelectItems);
  // With dgEditing, any key typed on a cell opens an editor, and the first keystroke then starts
  // the dataset's edit through the delegate.
  view_->setEditTriggers(options_.testFlag(dgEditing) ? QAbstractItemView::DoubleClicked |
                                                            QAbstractItemView::EditKeyPressed |
                                                            QAbstractItemView::AnyKeyPressed
                                                      : QAbstractItemView::NoEditTriggers);
  indicator->setDefaultSectionSize(defaultRowHeight_);

  // The fixed cells (titles and indicator) take the fixed colour.
  const QColor fixed = palette().color(fixedColorRole_);
  for (QHeaderView* header : {titles, indicator}) {
    QPalette headerPalette = header->palette();
    headerPalette.setColor(QPalette::Button, fixed);
    headerPalette.setColor(QPalette::Window, fixed);
    header->setPalette(headerPalette);
  }
  // Without focus the current cell keeps its highlight when the option asks for it.
  QPalette viewPalette = palette();
  if (options_.testFlag(dgAlwaysShowSelection)) {
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
      // The active highlight colours are copied into the inactive group, so the selection looks
      // the same with or without focus.
      viewPalette.setColor(QPalette::Inactive, role, viewPalette.color(QPalette::Active, role));
    }
  }
  view_->setPalette(viewPalette);
}

}  // namespace platform
