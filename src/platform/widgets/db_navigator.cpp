// Navigator buttons draw their own glyphs, so they look the same on every platform and need no
// icon theme or image files.
#include "platform/widgets/db_navigator.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>

#include "platform/db/data_source.h"
#include "platform/db/dataset.h"
#include "platform/widgets/exception_handler.h"

namespace platform {

// Each of the six dataset notifications this link overrides only calls UpdateButtons, so any
// change of state, position, data or layout re-evaluates which buttons are enabled.
class TNavigatorDataLink : public TDataLink {
 public:
  explicit TNavigatorDataLink(TDBNavigator& navigator) : navigator_(navigator) {}

  void ActiveChanged() override { navigator_.UpdateButtons(); }
  void EditingChanged() override { navigator_.UpdateButtons(); }
  void DataSetChanged() override { navigator_.UpdateButtons(); }
  void DataSetScrolled(int) override { navigator_.UpdateButtons(); }
  void RecordChanged(TField*) override { navigator_.UpdateButtons(); }
  void LayoutChanged() override { navigator_.UpdateButtons(); }

 private:
  TDBNavigator& navigator_;
};

namespace {

// Indexed by TNavigateBtn, so the order must match the enum; each entry becomes a button's object
// name, which lets a button be found by name.
const char* const kButtonNames[TDBNavigator::kButtonCount] = {
    "first", "prior", "next", "last", "insert", "delete", "edit", "post", "cancel", "refresh"};

// A 16x16 glyph for a button in colour color.
QIcon ButtonGlyph(TDBNavigator::TNavigateBtn button, const QColor& color) {
  // The glyph is drawn at double resolution: the 32x32 pixmap with a scale of 2 means every
  // coordinate below is in 16x16 units.
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(2, 2);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  // A filled triangle whose vertical base runs from y 3 to 13 at baseX, with its tip at (tipX, 8);
  // a tip left of the base points left, e.g. triangle(4.5, 11) for prior.
  auto triangle = [&](double tipX, double baseX) {
    QPainterPath path;
    path.moveTo(baseX, 3);
    path.lineTo(tipX, 8);
    path.lineTo(baseX, 13);
    path.closeSubpath();
    painter.drawPath(path);
  };
  // Used by the line glyphs (post, cancel, refresh): 2.2 units wide with rounded ends and corners.
  QPen stroke(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  switch (button) {
    case TDBNavigator::nbFirst:
      // A bar from x 3 to 5, then a left-pointing triangle whose tip at 5.5 sits just right of it.
      painter.drawRect(QRectF(3, 3, 2, 10));
      triangle(5.5, 12);
      break;
    case TDBNavigator::nbPrior:
      triangle(4.5, 11);
      break;
    case TDBNavigator::nbNext:
      triangle(11.5, 5);
      break;
    case TDBNavigator::nbLast:
      triangle(10.5, 4);
      painter.drawRect(QRectF(11, 3, 2, 10));
      break;
    case TDBNavigator::nbInsert:
      painter.drawRect(QRectF(7, 2.5, 2, 11));
      painter.drawRect(QRectF(2.5, 7, 11, 2));
      break;
    case TDBNavigator::nbDelete:
      painter.drawRect(QRectF(2.5, 7, 11, 2));
      break;
    // An upward triangle spanning x 3 to 13.
    case TDBNavigator::nbEdit: {
      QPainterPath path;
      path.moveTo(3, 12);
      path.lineTo(8, 4);
      path.lineTo(13, 12);
      path.closeSubpath();
      painter.drawPath(path);
      break;
    }
    case TDBNavigator::nbPost:
      painter.setPen(stroke);
      // Without clearing the brush the check mark's polyline would not be filled, but later glyph
      // parts could inherit it; here only the stroke is drawn.
      painter.setBrush(Qt::NoBrush);
      painter.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
      break;
    case TDBNavigator::nbCancel:
      painter.setPen(stroke);
      painter.drawLine(QPointF(4, 4), QPointF(12, 12));
      painter.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
    case TDBNavigator::nbRefresh: {
      painter.setPen(stroke);
      painter.setBrush(Qt::NoBrush);
      // Angles are in sixteenths of a degree: the arc starts at 12 o'clock and runs 270 degrees
      // counter-clockwise to 3 o'clock, leaving the top-right quarter open for the arrowhead drawn
      // next at the arc's top.
      painter.drawArc(QRectF(3.5, 3.5, 9, 9), 90 * 16, 270 * 16);
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      QPainterPath head;
      head.moveTo(8, 0.8);
      head.lineTo(11.5, 3.5);
      head.lineTo(8, 6.2);
      head.closeSubpath();
      painter.drawPath(head);
      break;
    }
  }
  painter.end();
  QIcon icon;
  icon.addPixmap(pixmap, QIcon::Normal);
  // Disabled buttons get a faint copy rather than the style's generated one.
  QPixmap faint(pixmap.size());
  faint.fill(Qt::transparent);
  QPainter fade(&faint);
  fade.setOpacity(0.3);
  fade.drawPixmap(0, 0, pixmap);
  fade.end();
  icon.addPixmap(faint, QIcon::Disabled);
  return icon;
}

// Delete and cancel are red, post and insert green, the moving and other buttons blue.
QColor GlyphColor(TDBNavigator::TNavigateBtn button) {
  switch (button) {
    case TDBNavigator::nbDelete:
    case TDBNavigator::nbCancel:
      return QColor(0xB0, 0x20, 0x20);
    case TDBNavigator::nbPost:
    case TDBNavigator::nbInsert:
      return QColor(0x20, 0x80, 0x30);
    default:
      return QColor(0x20, 0x40, 0x90);
  }
}

}  // namespace

TDBNavigator::TDBNavigator(QWidget* parent)
    : QFrame(parent), link_(std::make_unique<TNavigatorDataLink>(*this)) {
  // Zero margins and spacing with Expanding buttons make the row of buttons fill the whole frame.
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int i = 0; i < kButtonCount; ++i) {
    const auto kind = TNavigateBtn(i);
    auto* button = new QToolButton(this);
    button->setObjectName(QString::fromLatin1(kButtonNames[i]));
    button->setIcon(ButtonGlyph(kind, GlyphColor(kind)));
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(false);
    // Clicking a button leaves keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // kind is captured by value, so each button's lambda keeps its own command.
    connect(button, &QToolButton::clicked, this, [this, kind] { BtnClick(kind); });
    layout->addWidget(button);
    buttons_[size_t(i)] = button;
  }
  // Sets the initial enabled states before any data source is assigned.
  UpdateButtons();
}

TDBNavigator::~TDBNavigator() {
  // The link goes first, while the buttons still exist; during the reset link_ already reads null,
  // which UpdateButtons checks before touching the link.
  link_.reset();
}

TDataSource* TDBNavigator::DataSource() const {
  return link_->DataSource();
}

void TDBNavigator::SetDataSource(TDataSource* source) {
  link_->SetDataSource(source);
  // Brings the buttons in line with the new source at once.
  UpdateButtons();
}

TDataSet* TDBNavigator::DataSet() const {
  return link_->DataSet();
}

void TDBNavigator::setHints(const QStringList& value) {
  hints_ = value;
  for (int i = 0; i < kButtonCount; ++i) {
    // A list shorter than the buttons clears the remaining tool tips; entries past the last button
    // are ignored.
    buttons_[size_t(i)]->setToolTip(i < hints_.size() ? hints_[i] : QString());
  }
}

void TDBNavigator::BtnClick(TNavigateBtn button) {
  TDataSet* dataSet = DataSet();
  // BtnClick is public and can be called for a disabled button, so it checks the dataset itself
  // and does nothing without an active one.
  if (dataSet == nullptr || !link_->Active()) return;
  Guarded([&] {
    switch (button) {
      case nbFirst:
        dataSet->First();
        break;
      case nbPrior:
        dataSet->Prior();
        break;
      case nbNext:
        dataSet->Next();
        break;
      case nbLast:
        dataSet->Last();
        break;
      case nbInsert:
        dataSet->Insert();
        break;
      case nbDelete:
        // With confirmDelete off the record is deleted at once; otherwise only when
        // ConfirmDeleteRecord answers true.
        if (!confirmDelete_ || ConfirmDeleteRecord()) dataSet->Delete();
        break;
      case nbEdit:
        dataSet->Edit();
        break;
      case nbPost:
        dataSet->Post();
        break;
      case nbCancel:
        dataSet->Cancel();
        break;
      case nbRefresh:
        dataSet->Refresh();
        break;
    }
  });
  // A failed command may leave the dataset where no notification reported it.
  UpdateButtons();
}

bool TDBNavigator::ConfirmDeleteRecord() {
  // No is the default button, so pressing Enter keeps the record.
  return QMessageBox::question(this, QString(), tr("Delete record?"),
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void TDBNavigator::UpdateButtons() {
  // link_ is null while the destructor resets it; then every button is disabled without using the
  // link.
  TDataSet* dataSet = link_ ? DataSet() : nullptr;
  // A disabled navigator disables its buttons by itself; this is only about the dataset.
  const bool active = dataSet != nullptr && link_->Active();
  const bool editing = active && link_->Editing();
  const bool canModify = active && dataSet->CanModify();
  const bool upEnabled = active && !dataSet->Bof();
  const bool downEnabled = active && !dataSet->Eof();
  const bool hasRecords = active && !dataSet->IsEmpty();
  // Indexed by TNavigateBtn. Example: an active, modifiable dataset in edit mode enables insert,
  // post and cancel and disables edit and refresh.
  const bool enabled[kButtonCount] = {
      upEnabled,                // first
      upEnabled,                // prior
      downEnabled,              // next
      downEnabled,              // last
      canModify,                // insert
      canModify && hasRecords,  // delete
      canModify && !editing,    // edit
      canModify && editing,     // post
      canModify && editing,     // cancel
      active && !editing,       // refresh
  };
  for (int i = 0; i < kButtonCount; ++i) buttons_[size_t(i)]->setEnabled(enabled[i]);
}

}  // namespace platform
