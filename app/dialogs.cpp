/*
 * Shows the selection dialogs as Qt windows over models that hold their state. Run draws the model
 * into the widgets while model_ is null, then attaches it and repeats the modal loop until the
 * model is closed. In between, the widgets' signals forward clicks, ticks and text to the model,
 * and reject cancels it before Qt ends the loop. The two list dialogs share one base for this and
 * add only their own widgets and layout.
 */
#include "app/dialogs.h"

#include <QEvent>
#include <QKeyEvent>
#include <algorithm>

namespace isp::app {

namespace {

// CustomizeWindowHint switches off the default title bar hints, so the title, system menu and
// close button have to be asked for one by one.
constexpr Qt::WindowFlags kDialogFlags = Qt::Dialog | Qt::CustomizeWindowHint |
                                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                         Qt::WindowCloseButtonHint;

QFont SansSerif8() {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

QString FromLatin1(std::string_view text) {
  // The length is passed along because a string_view need not end in a null character.
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QCheckBox* CheckBox(QWidget* parent, std::string_view caption, int top) {
  auto* box = new QCheckBox(FromLatin1(caption), parent);
  box->setGeometry(128, top, 137, 17);
  return box;
}

QPushButton* Button(QWidget* parent, std::string_view caption, QRect place) {
  auto* button = new QPushButton(FromLatin1(caption), parent);
  button->setGeometry(place);
  // Qt makes push buttons in a dialog auto-default, so a focused Scan or Cancel would take Enter.
  // Switched off, Enter on them goes to the default button, Ok.
  button->setAutoDefault(false);
  return button;
}

std::vector<components::PortButton> AsButtons(const std::vector<PortChoice>& ports) {
  std::vector<components::PortButton> buttons;
  for (const PortChoice& port : ports) buttons.push_back({port.name, port.enabled});
  return buttons;
}

}  // namespace

TISP_RS::TISP_RS(QWidget* owner) : QDialog(owner, kDialogFlags) {
  setFixedSize(280, 172);
  setFont(SansSerif8());
  AMRS = new components::TAMRS(this);
  AMRS->setGeometry(14, 8, 98, 124);
  CBslow = CheckBox(this, kSlowCaption, 8);
  CBrst = CheckBox(this, kRestartCaption, 25);
  CBdirectRS = CheckBox(this, kDirectCaption, 42);
  CBdirectRS->hide();
  Bscan = Button(this, kScanCaption, {14, 139, 98, 25});
  Bok = Button(this, kOkCaption, {124, 139, 53, 25});
  Bok->setDefault(true);
  Bcancel = Button(this, kCancelCaption, {184, 139, 88, 25});
  Lpath = new QLabel(FromLatin1(kPathCaption), this);
  Lpath->setGeometry(128, 78, 137, 17);
  Epath = new QLineEdit(this);
  Epath->setGeometry(128, 96, 144, 21);
  Lpath->setBuddy(Epath);
  AMRS->OnClick = [this](std::size_t index) {
    if (model_ == nullptr) return;
    // A port picked in the list replaces a typed path.
    if (model_->Select(index)) Epath->setText(FromLatin1(model_->TypedPath()));
    // The model's selection is drawn, not the clicked index: when Select refuses the click, the
    // mark belongs on the earlier choice.
    AMRS->Check(model_->Selected());
  };
  connect(Epath, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (model_ != nullptr) model_->TypePath(text.toStdString());
  });
  connect(CBslow, &QCheckBox::toggled, this, [this](bool on) {
    if (model_ != nullptr) model_->SetSlow(on);
  });
  connect(CBrst, &QCheckBox::toggled, this, [this](bool on) {
    if (model_ != nullptr) model_->SetRestart(on);
  });
  connect(CBdirectRS, &QCheckBox::toggled, this, [this](bool on) {
    if (model_ != nullptr) model_->SetDirect(on);
  });
  connect(Bscan, &QPushButton::clicked, this, [this] { Rescan(); });
  connect(Bok, &QPushButton::clicked, this, [this] {
    // The model is confirmed before accept ends the modal loop, because Run looks at Closed() as
    // soon as exec returns and would otherwise show the dialog again.
    if (model_ != nullptr) model_->Confirm();
    accept();
  });
  connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);
  QWidget* order[] = {AMRS, CBslow, CBrst, CBdirectRS, Epath, Bscan, Bok, Bcancel};
  // setTabOrder links two widgets at a time, so the chain is built pair by pair from the front.
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

void TISP_RS::SetControlsEnabled(bool enabled) {
  for (QWidget* control :
       {static_cast<QWidget*>(AMRS), static_cast<QWidget*>(CBslow), static_cast<QWidget*>(CBrst),
        static_cast<QWidget*>(CBdirectRS), static_cast<QWidget*>(Epath),
        static_cast<QWidget*>(Bscan), static_cast<QWidget*>(Bok), static_cast<QWidget*>(Bcancel)}) {
    control->setEnabled(enabled);
  }
}

void TISP_RS::FitPortNames() {
  constexpr int kColumnWidth = 98;
  constexpr int kFormWidth = 280;
  const int extra = std::max(0, AMRS->WidthForNames() - kColumnWidth);
  // The form and column get absolute sizes, but the controls on the right move by the difference
  // from the current width. Names needing 130 give extra 32 and shift 32; names needing 110 after
  // that give extra 12 and shift 12 - 32 = -20, which moves the controls back.
  const int shift = extra - (AMRS->width() - kColumnWidth);
  if (shift == 0) return;
  setFixedSize(kFormWidth + extra, height());
  AMRS->resize(kColumnWidth + extra, AMRS->height());
  Bscan->resize(kColumnWidth + extra, Bscan->height());
  for (QWidget* right :
       {static_cast<QWidget*>(CBslow), static_cast<QWidget*>(CBrst),
        static_cast<QWidget*>(CBdirectRS), static_cast<QWidget*>(Lpath),
        static_cast<QWidget*>(Epath), static_cast<QWidget*>(Bok), static_cast<QWidget*>(Bcancel)})
    right->move(right->x() + shift, right->y());
}

// Needs model_ set: Run attaches the model before the call, and Rescan returns early without one.
// The width is fitted last, once the new names are in the column.
void TISP_RS::DrawPorts() {
  const std::vector<components::PortButton> buttons = AsButtons(model_->Ports());
  std::vector<std::string> captions;
  for (const PortChoice& port : model_->Ports()) captions.push_back(port.caption);
  AMRS->AMinit(buttons, captions);
  AMRS->CheckAvail(buttons);
  AMRS->Check(model_->Selected());
  FitPortNames();
}

void TISP_RS::Rescan() {
  if (model_ == nullptr) return;
  // The model calls this back after it has marked itself scanning and before it probes the ports,
  // so the controls are already disabled if messages are pumped during the scan.
  model_->Rescan([this] {
    AMRS->hide();
    SetControlsEnabled(false);
  });
  DrawPorts();
  AMRS->show();
  SetControlsEnabled(model_->ControlsEnabled());
  // A widget that is hidden or disabled loses the keyboard focus, so it is given back after the
  // scan.
  AMRS->PortButtons()[model_->Focused()]->setFocus();
}

void TISP_RS::reject() {
  // Cancel, Escape and the close box all arrive here. Without this call the model would stay open
  // and the loop in Run would show the dialog again.
  if (model_ != nullptr) model_->Cancel();
  QDialog::reject();
}

void TISP_RS::Run(PortDialogModel& model) {
  model_ = nullptr;  // drawing the model is no user action
  setWindowTitle(FromLatin1(model.Caption()));
  Lpath->setVisible(model.PathShown());
  Epath->setVisible(model.PathShown());
  CBdirectRS->setVisible(model.DirectShown());
  // setChecked emits toggled when the state changes; the handlers ignore it while model_ is null.
  CBslow->setChecked(model.Slow());
  CBrst->setChecked(model.Restart());
  CBdirectRS->setChecked(model.Direct());
  Epath->setText(FromLatin1(model.TypedPath()));
  model_ = &model;
  DrawPorts();
  SetControlsEnabled(model.ControlsEnabled());
  AMRS->PortButtons()[model.Focused()]->setFocus();
  while (!model.Closed()) exec();
  // The model belongs to the caller, so no later signal may reach it through this pointer.
  model_ = nullptr;
}

ListDialog::ListDialog(QWidget* owner, QComboBox* list)
    : QDialog(owner, kDialogFlags), list_(list) {
  setFont(SansSerif8());
  // The list was created without a parent; from here on the dialog owns and deletes it.
  list_->setParent(this);
  list_->setEditable(false);
  list_->setMaxVisibleItems(12);
  // The empty rectangle is a placeholder: each derived constructor places the buttons for its own
  // form.
  Bok = Button(this, kOkCaption, {});
  Bok->setDefault(true);
  Bcancel = Button(this, kCancelCaption, {});
  connect(Bok, &QPushButton::clicked, this, [this] {
    if (model_ != nullptr) model_->Confirm();
    // Closed or not, the modal loop ends; Run shows the dialog again while the model is open.
    accept();
  });
  connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(list_, &QComboBox::currentIndexChanged, this, [this](int row) {
    // Qt reports -1 when the list is cleared or nothing is selected, which Select accepts as no
    // selection.
    if (model_ != nullptr) model_->Select(row);
  });
}

bool ListDialog::event(QEvent* event) {
  // FormActivate: the list takes the keyboard.
  if (event->type() == QEvent::WindowActivate) list_->setFocus();
  return QDialog::event(event);
}

void ListDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Escape takes the same path as a click on Cancel: clicked, then reject, then the model's
    // Cancel.
    Bcancel->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

void ListDialog::reject() {
  if (model_ != nullptr) model_->Cancel();
  QDialog::reject();
}

void ListDialog::Run(ListDialogModel& model) {
  model_ = nullptr;  // drawing the model is no user action
  setWindowTitle(FromLatin1(model.Caption()));
  SetInfo(FromLatin1(model.Info()));
  Bok->setText(FromLatin1(kOkCaption));
  Bcancel->setText(FromLatin1(kCancelCaption));
  list_->clear();
  for (const std::string& row : model.Rows()) list_->addItem(FromLatin1(row));
  // A combo box selects its first item by itself when filled, so the model's row is set
  // afterwards; -1 leaves it blank, matching a model without a selection.
  list_->setCurrentIndex(model.SelectedRow());
  model_ = &model;
  while (!model.Closed()) exec();
  model_ = nullptr;
}

TISP_CH::TISP_CH(QWidget* owner) : ListDialog(owner, new QComboBox) {
  CBhardware = List();
  setFixedSize(488, 210);
  STinfo = new QLabel(this);
  STinfo->setGeometry(12, 16, 464, 49);
  STinfo->setWordWrap(true);
  STinfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont info = font();
  // The pixel size replaces the point size copied from the form's font, so this text does not
  // scale with the screen's DPI setting as point sizes do.
  info.setPixelSize(13);
  STinfo->setFont(info);
  CBhardware->setGeometry(12, 88, 464, 21);
  Bok->setGeometry(200, 128, 88, 25);
  Bcancel->setGeometry(183, 168, 121, 25);
}

TISP_ADR::TISP_ADR(QWidget* owner) : ListDialog(owner, new QComboBox) {
  CBadr = List();
  setFixedSize(256, 174);
  // The controls are centred in the 256 wide form: the list leaves 56 on both sides, and Ok starts
  // at (256 - 88) / 2 = 84.
  CBadr->setGeometry(56, 40, 144, 21);
  Bok->setGeometry(84, 88, 88, 25);
  Bcancel->setGeometry(68, 128, 121, 25);
}

}  // namespace isp::app
