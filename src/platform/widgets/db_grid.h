// TDBGrid: a grid over a data source. It shows a window of the dataset's record ring, as many
// records as fit on screen (the dataset fetches only those), marks the active record in its
// indicator column, moves the dataset when the user picks a row or a key, and maps its scroll
// bar to record numbers, so a table of any size opens and reaches its last record at once.
// With dgEditing the cells are edited in place: typing or F2 opens an editor on the current
// cell (text fields take at most their width in whole characters), committing the editor puts
// the dataset into edit mode (locking the record) and stores the text; the record is posted
// when the user leaves it or through the navigator, Escape cancels the edit and Insert starts
// a new record. Memo fields show their text and open it in a plain-text editor dialog.
// TColumn: one configured column (field, title, colours, font).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QWidget>

class QScrollBar;
class QTableView;

namespace platform {

class TDataSource;
class TDataSet;
class TField;
class TDBGrid;

// One configured column of a grid. It is a child widget of its grid that is never shown, so a
// Designer layout can hold the columns with their properties; the grid takes its children of
// this class as its columns, in creation order.
class TColumn : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString fieldName READ fieldName WRITE setFieldName)
  Q_PROPERTY(QString title READ title WRITE setTitle)
  Q_PROPERTY(QColor color READ color WRITE setColor)
  Q_PROPERTY(QColor fontColor READ fontColor WRITE setFontColor)
  Q_PROPERTY(QString fontName READ fontName WRITE setFontName)
  Q_PROPERTY(int fontHeight READ fontHeight WRITE setFontHeight)

 public:
  explicit TColumn(QWidget* parent = nullptr);

  QString fieldName() const { return fieldName_; }
  void setFieldName(const QString& value);
  // Empty: the grid shows the field's display label.
  QString title() const { return title_; }
  void setTitle(const QString& value);
  // Invalid colours and an empty font name keep the grid's own.
  QColor color() const { return color_; }
  void setColor(const QColor& value);
  QColor fontColor() const { return fontColor_; }
  void setFontColor(const QColor& value);
  QString fontName() const { return fontName_; }
  void setFontName(const QString& value);
  // Desktop font heights: negative is the character height in pixels, positive the cell
  // height including internal leading, 0 keeps the grid's size.
  int fontHeight() const { return fontHeight_; }
  void setFontHeight(int value);

  // The grid's font with this column's name and height applied.
  QFont CellFont(const QFont& base) const;

 private:
  void Changed();

  QString fieldName_;
  QString title_;
  QColor color_;
  QColor fontColor_;
  QString fontName_;
  int fontHeight_ = 0;
};

class TDBGridModel;
class TGridDataLink;

class TDBGrid : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int defaultRowHeight READ defaultRowHeight WRITE setDefaultRowHeight)
  Q_PROPERTY(QPalette::ColorRole fixedColorRole READ fixedColorRole WRITE setFixedColorRole)
  Q_PROPERTY(Options options READ options WRITE setOptions)
  Q_PROPERTY(ExtraOptions optionsExtra READ optionsExtra WRITE setOptionsExtra)

 public:
  enum Option {
    dgEditing = 0x1,
    dgTitles = 0x2,
    dgIndicator = 0x4,
    dgColumnResize = 0x8,
    dgColumnMove = 0x10,
    dgColLines = 0x20,
    dgRowLines = 0x40,
    dgTabs = 0x80,
    dgAlwaysShowSelection = 0x100,
    dgConfirmDelete = 0x200,
    dgCancelOnExit = 0x400,
    dgRowSelect = 0x800,
  };
  Q_DECLARE_FLAGS(Options, Option)
  Q_FLAG(Options)
  enum ExtraOption {
    // Without configured columns that match the dataset, show the dataset's own fields.
    dgeAutoColumns = 0x1,
    // Logical fields as check boxes.
    dgeCheckboxColumn = 0x2,
  };
  Q_DECLARE_FLAGS(ExtraOptions, ExtraOption)
  Q_FLAG(ExtraOptions)

  explicit TDBGrid(QWidget* parent = nullptr);
  ~TDBGrid() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;

  int defaultRowHeight() const { return defaultRowHeight_; }
  void setDefaultRowHeight(int value);
  QPalette::ColorRole fixedColorRole() const { return fixedColorRole_; }
  void setFixedColorRole(QPalette::ColorRole value);
  Options options() const { return options_; }
  void setOptions(Options value);
  ExtraOptions optionsExtra() const { return optionsExtra_; }
  void setOptionsExtra(ExtraOptions value);

  // The configured columns (children of class TColumn), in creation order.
  std::vector<TColumn*> Columns() const;
  // Adds a configured column; the grid owns it.
  TColumn* AddColumn(const QString& fieldName, const QString& title = QString());

  // --- What the grid shows (also for tests) ---
  // Columns on screen: the configured ones whose fields the dataset has, else (with
  // dgeAutoColumns) the dataset's visible fields.
  int VisibleColumnCount() const;
  QString ColumnTitle(int column) const;
  // The field a visible column shows (null when the dataset lacks it).
  TField* ColumnField(int column) const;
  // Rows on screen (records of the window) and the text of one cell.
  int RowCount() const;
  QString CellText(int row, int column) const;
  // The text an editor on the cell starts with (the field's Text).
  QString CellEditText(int row, int column) const;
  // The row the indicator marks (the dataset's active record), -1 when inactive.
  int IndicatorRow() const;
  // What the indicator column shows on row: a triangle for the active record while browsing,
  // "I" while it is edited, "*" for a new record; empty on other rows.
  QString IndicatorText(int row) const;
  // What committing an editor on a cell does: the dataset goes into edit mode on that row and
  // the field takes text, cut to the field's width in whole characters for text fields.
  // Failures (a record another program holds locked) go to the exception handler and leave
  // the record as it was. Answers whether the text was stored.
  bool SetCellText(int row, int column, const QString& text);
  // Opens the memo of a cell in the editor dialog; an accepted change is stored like a cell
  // edit (the record stays in edit mode until it is posted).
  void EditMemo(int row, int column);
  // text cut to at most count characters, never inside a character.
  static QString CutToCharacters(const QString& text, int count);

  // How many rows fit on screen; the dataset's ring is kept at least that big.
  int VisibleRowCount() const { return visibleRows_; }

  QTableView* View() const { return view_; }
  QScrollBar* VerticalScrollBar() const { return scrollBar_; }

  // Called by the columns when their properties change.
  void ColumnsChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Shows the memo editor dialog; answers whether text was changed and accepted. Tests
  // replace it.
  virtual bool ExecuteMemoEditor(const QString& title, QString& text, bool readOnly);

 private:
  friend class TGridDataLink;
  friend class TDBGridModel;
  friend class TDBGridDelegate;

  // Link notifications.
  void LinkActiveChanged();
  void LinkLayoutChanged();
  void LinkDataChanged();
  void LinkRecordChanged();
  void LinkEditingChanged();
  // Hands the text of an editor still open on the current cell to the dataset.
  void CommitOpenEditor();
  // Puts the dataset into edit mode for a cell editor; false (reported) when it cannot.
  bool BeginCellEdit();

  // textOf(field) with row made the active record for the moment; empty when it fails.
  QString FieldTextOf(int row, int column, const std::function<QString(TField&)>& textOf) const;
  // Whether a cell's field takes in-place edits, and whether it is a memo shown by a dialog.
  bool CellEditable(int column) const;
  bool IsMemoColumn(int column) const;
  // Makes row the dataset's active record; false when the move failed.
  bool MakeRowActive(int row);

  // Rebuilds the visible columns from the configured ones or the dataset's fields.
  void BuildColumns();
  // Makes the rows, the indicator, the current cell and the scroll bar follow the dataset.
  void SyncRows();
  void SyncScrollBar();
  void UpdateVisibleRows();
  void ApplyOptions();
  // The user picked another cell of the view.
  void CurrentCellChanged(int row, int column);
  void ScrollBarMoved(int value);
  // Moves the dataset by distance records; the grid follows through the link.
  void MoveDataSet(int distance);
  bool HandleKey(int key, Qt::KeyboardModifiers modifiers);

  struct VisibleColumn {
    TColumn* column = nullptr;  // null for an automatic column
    TField* field = nullptr;
    QString title;
  };

  std::unique_ptr<TGridDataLink> link_;
  std::unique_ptr<TDBGridModel> model_;
  QTableView* view_ = nullptr;
  QScrollBar* scrollBar_ = nullptr;
  std::vector<VisibleColumn> columns_;
  int defaultRowHeight_ = 24;
  QPalette::ColorRole fixedColorRole_ = QPalette::Button;
  Options options_ = Options(dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines |
                             dgRowLines | dgTabs | dgConfirmDelete | dgCancelOnExit);
  ExtraOptions optionsExtra_ = ExtraOptions(dgeAutoColumns | dgeCheckboxColumn);
  int visibleRows_ = 1;
  int rows_ = 0;
  // Set while the grid itself moves the view's current cell or the scroll bar.
  bool syncing_ = false;
  // Set while an open editor hands its text over.
  bool committing_ = false;
};

}  // namespace platform

Q_DECLARE_OPERATORS_FOR_FLAGS(platform::TDBGrid::Options)
Q_DECLARE_OPERATORS_FOR_FLAGS(platform::TDBGrid::ExtraOptions)
