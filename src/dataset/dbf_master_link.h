// TDbfMasterLink: the data link through which a detail TDbf follows its master. MasterFields is
// a dBase expression over the master table's fields; whenever the master's current record
// changes, the detail is told to restrict its selected index to the key that expression gives.
// The master must be a TDbf (the expression is compiled against its table); another master
// leaves the expression invalid and the detail unrestricted.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "expr/dbf_parser.h"
#include "platform/db/data_source.h"

namespace dbf {

class TDbf;

class TDbfMasterLink : public platform::TDataLink {
 public:
  explicit TDbfMasterLink(TDbf& detail);
  ~TDbfMasterLink() override;

  const std::string& FieldNames() const { return fieldNames_; }
  // Compiles the new expression at once when the master is open (errors propagate).
  void SetFieldNames(const std::string& value);
  // The expression compiled against the open master table.
  bool ValidExpression() const { return validExpression_; }
  // The master TDbf, or nullptr.
  TDbf* Master() const;
  // The master has no current record (closed or empty).
  bool MasterEmpty() const;
  // The expression's value on the master's current record (see TDbfParser::EvaluateRecord),
  // its kind and its length for strings. Requires ValidExpression and a current record.
  const char* MasterKeyValue();
  ResultKind KeyKind() const { return parser_.GetResultKind(); }
  int KeyLength() const { return parser_.ResultLength(); }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(platform::TField* field) override;

 private:
  TDbf& detail_;
  TDbfParser parser_;
  std::string fieldNames_;
  bool validExpression_ = false;
};

}  // namespace dbf
