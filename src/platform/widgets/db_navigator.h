// TDBNavigator: the record navigator, ten buttons (first, prior, next, last, insert, delete,
// edit, post, cancel, refresh) that drive the dataset of a data source and are enabled only
// where they can act: no moving back at the start or on at the end, post and cancel only while
// editing, nothing while the dataset is closed.
#pragma once

#include <array>
#include <memory>

#include <QFrame>
#include <QStringList>

class QToolButton;

namespace platform {

class TDataSource;
class TDataSet;
class TNavigatorDataLink;

class TDBNavigator : public QFrame {
  Q_OBJECT
  Q_PROPERTY(QStringList hints READ hints WRITE setHints)
  Q_PROPERTY(bool confirmDelete READ confirmDelete WRITE setConfirmDelete)

 public:
  enum TNavigateBtn {
    nbFirst,
    nbPrior,
    nbNext,
    nbLast,
    nbInsert,
    nbDelete,
    nbEdit,
    nbPost,
    nbCancel,
    nbRefresh,
  };
  Q_ENUM(TNavigateBtn)
  static constexpr int kButtonCount = 10;

  explicit TDBNavigator(QWidget* parent = nullptr);
  ~TDBNavigator() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;

  // The buttons' tool tips in button order; missing entries leave a button without one.
  QStringList hints() const { return hints_; }
  void setHints(const QStringList& value);
  // Ask before deleting a record (on by default).
  bool confirmDelete() const { return confirmDelete_; }
  void setConfirmDelete(bool value) { confirmDelete_ = value; }

  QToolButton* Button(TNavigateBtn button) const { return buttons_[size_t(button)]; }
  // Does what the button does; failures go to the application's exception handler.
  void BtnClick(TNavigateBtn button);

 protected:
  // Answers whether the user agrees to delete the current record; a message box by default.
  virtual bool ConfirmDeleteRecord();

 private:
  friend class TNavigatorDataLink;

  // Enables the buttons from the dataset's position and state.
  void UpdateButtons();

  std::unique_ptr<TNavigatorDataLink> link_;
  std::array<QToolButton*, kButtonCount> buttons_{};
  QStringList hints_;
  bool confirmDelete_ = true;
};

}  // namespace platform
