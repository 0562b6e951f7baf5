/*
 * Puts a fixed-size Qt window in front of a model that holds the state. Clicks, ticks, keys and
 * close requests go into the model, which answers through the WindowView methods: Changed redraws
 * one part, PanelChanged redraws the status panel, and the Run methods and ShowBox ask the user
 * something. Changed reads its values back from the model, so the widgets are a copy of its state
 * and not a second source. The constructor has to create the widgets before its closing round of
 * Changed calls, since these write through the widget pointers.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>

namespace isp::app {

namespace {

#ifdef _WIN32
// COM ports are all listed by the system: there is no path to type.
constexpr bool kPathsTyped = false;
#else
// Handed to the model's constructor: on these systems a port may be given as a path.
constexpr bool kPathsTyped = true;
#endif

// The length is passed along because a string_view need not end in a zero byte.
QString FromLatin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The callers pass lefts of 8, 48 and 88, so the 31-pixel buttons stand 9 pixels apart. NoFocus
// leaves the keyboard focus where it was when a button is clicked. The parent owns the button.
components::TAMImage* ImageButton(QWidget* parent, int left, ImageButtonId id) {
  auto* button = new components::TAMImage(parent);
  button->setGeometry(left, 8, 31, 31);
  button->setToolTip(FromLatin1(ButtonHint(id)));
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

void Draw(components::TAMImage* button, ButtonLook look) {
  if (look.enabled)
    button->AMenable(look.icon);
  else
    button->AMdisable(look.icon);
}

}  // namespace

// The model is built first, because the widgets below take its grid and build line. Widgets
// created with `this` as parent are deleted by Qt together with the window.
TispFORM::TispFORM(const QString& buildLine)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      model_(*this, buildLine.toStdString(), kPathsTyped) {
  // FormCreate.
  QApplication::setApplicationName(FromLatin1(kWindowCaption));
  setFixedSize(kFormWidth, kFormHeight);
  QFont sans(QStringLiteral("MS Sans Serif"));
  sans.setStyleHint(QFont::SansSerif);
  sans.setPointSize(8);
  setFont(sans);

  Iopen = ImageButton(this, 8, ImageButtonId::Open);
  Iprogram = ImageButton(this, 48, ImageButtonId::Program);
  Istop = ImageButton(this, 88, ImageButtonId::Stop);
  Iopen->onClick = [this] { model_.Clicked(ImageButtonId::Open); };
  Iprogram->onClick = [this] { model_.Clicked(ImageButtonId::Program); };
  Istop->onClick = [this] { model_.Clicked(ImageButtonId::Stop); };

  Lver = new QLabel(this);
  Lver->setGeometry(128, 7, 520, 33);
  Lver->setAlignment(Qt::AlignCenter);
  Lver->setAutoFillBackground(true);
  QFont caption = components::CourierNew();
  caption.setBold(true);
  caption.setPixelSize(15);
  Lver->setFont(caption);

  // The panel covers y 52 to 260 and the two check boxes begin at 231 and 248, so they overlap its
  // lower edge. They are created after it and therefore lie on top; creating the panel later would
  // cover them.
  Info1 = new components::TAMStatus(model_.Grid(), this);
  Info1->setGeometry(8, 52, 640, 208);

  CBdonotscan = new QCheckBox(FromLatin1(kDoNotScanCaption), this);
  CBdonotscan->setGeometry(8, 248, 233, 17);
  CBman = new QCheckBox(FromLatin1(kManualSelectCaption), this);
  CBman->setGeometry(8, 231, 233, 17);
  connect(CBman, &QCheckBox::toggled, this, [this](bool on) { model_.SetManualSelect(on); });
  connect(CBdonotscan, &QCheckBox::toggled, this, [this](bool on) { model_.SetDoNotScan(on); });

  setTabOrder(CBdonotscan, CBman);

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setGeometry(0, kFormHeight - 24, kFormWidth, 24);
  StatusBar1->setSizeGripEnabled(false);
  // Created without a parent: addWidget hands both labels to the status bar, which then owns them.
  StatusPanel0 = new QLabel(QString::fromStdString(model_.BuildLine()));
  StatusPanel0->setFixedWidth(512);
  StatusPanel1 = new QLabel;
  StatusBar1->addWidget(StatusPanel0);
  StatusBar1->addWidget(StatusPanel1, 1);
  StatusBar1->setEnabled(false);

  // The dialogs live as long as the window, centred on it.
  ISP_RS = new TISP_RS(this);
  ISP_CH = new TISP_CH(this);
  ISP_ADR = new TISP_ADR(this);

  // The first drawing of the whole window. Focus is left out, as its branch does nothing until the
  // check box is visible.
  for (WindowPart part :
       {WindowPart::Buttons, WindowPart::CheckBoxes, WindowPart::Enabled, WindowPart::Caption,
        WindowPart::Title, WindowPart::StatusBar, WindowPart::PortPanel})
    Changed(part);
  qApp->installEventFilter(this);
}

// The filter is taken off before model_ is destroyed, because eventFilter calls into the model.
TispFORM::~TispFORM() {
  qApp->removeEventFilter(this);
}

// The point size has to be set before AMclear, as the grid is sized to the font.
void TispFORM::InitPanel(int points) {
  Info1->AMinit();
  Info1->CanvasFont().setPointSize(points);
  model_.AMclear();
}

// The placement is counted from the screen's own corner, so that corner is added: on a second
// screen starting at x 1920, a left of 100 becomes 2020. The frame size includes the title bar,
// which Qt knows once the window has been shown.
void TispFORM::Place() {
  const QScreen* where = screen();
  if (where == nullptr) return;
  const QRect frame = frameGeometry();
  const QRect screen = where->geometry();
  const Placement place =
      FormPlacement(screen.width(), screen.height(), frame.width(), frame.height());
  move(screen.topLeft() + QPoint(place.left, place.top));
}

void TispFORM::EndApplication() {
  close();
  QCoreApplication::quit();
}

// Handles the events waiting now and returns. A click or a close request among them reaches the
// model inside this call, so the caller must expect the model's state to differ afterwards.
void TispFORM::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TispFORM::Changed(WindowPart part) {
  switch (part) {
    case WindowPart::Buttons:
      Draw(Iopen, model_.Look(ImageButtonId::Open));
      Draw(Iprogram, model_.Look(ImageButtonId::Program));
      Draw(Istop, model_.Look(ImageButtonId::Stop));
      break;
    case WindowPart::CheckBoxes:
      // setChecked emits toggled when the value changes, which calls the model's setter again with
      // the value just read from it. A repeated setChecked with the same value emits nothing, so
      // this does not go round in circles.
      CBman->setChecked(model_.ManualSelectTicked());
      CBman->setVisible(model_.ManualSelectShown());
      CBdonotscan->setChecked(model_.DoNotScanTicked());
      CBdonotscan->setVisible(model_.DoNotScanShown());
      break;
    case WindowPart::Enabled:
      setEnabled(model_.WindowEnabled());
      break;
    case WindowPart::Caption:
      Lver->setText(FromLatin1(model_.Caption()));
      Lver->setToolTip(FromLatin1(model_.CaptionHint()));
      break;
    case WindowPart::Title:
      setWindowTitle(FromLatin1(model_.Title()));
      break;
    case WindowPart::StatusBar:
      // A status bar message has no timeout here and hides the two panels while it stands;
      // clearMessage brings them back.
      if (model_.StatusMessage().empty())
        StatusBar1->clearMessage();
      else
        StatusBar1->showMessage(FromLatin1(model_.StatusMessage()));
      break;
    case WindowPart::PortPanel:
      StatusPanel1->setText(FromLatin1(model_.PortPanel()));
      break;
    case WindowPart::Focus:
      if (CBdonotscan->isVisible()) CBdonotscan->setFocus();
      break;
  }
}

PanelCells TispFORM::MeasurePanel() {
  const QSize cells = Info1->Cells();
  return {cells.width(), cells.height()};
}

void TispFORM::PanelChanged(const PanelChange& change) {
  switch (change.kind) {
    case PanelChange::Kind::Cleared:
      Info1->Erase();
      break;
    case PanelChange::Kind::Lines:
      Info1->DrawLines();
      break;
    case PanelChange::Kind::Line:
      Info1->DrawRow(change.row);
      break;
    case PanelChange::Kind::Progress:
      Info1->DrawProgress(change.row, change.percent);
      break;
  }
}

bool TispFORM::ShowBox(const BoxLook& look) {
  QMessageBox box(look.kind == components::BoxKind::Warning        ? QMessageBox::Warning
                  : look.kind == components::BoxKind::Confirmation ? QMessageBox::Question
                                                                   : QMessageBox::Information,
                  FromLatin1(look.caption), FromLatin1(look.text),
                  look.yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, this);
  // Asked also while the window itself is disabled (automatic modes, writing).
  box.setEnabled(true);
  // True for Yes alone: a box that has just an OK button gives false, as does No.
  return box.exec() == QMessageBox::Yes;
}

void TispFORM::RunPortDialog(PortDialogModel& dialog) {
  // Disabling the main window also disables its children, so the dialog is enabled again before it
  // runs, as ShowBox does for its box.
  ISP_RS->setEnabled(true);
  ISP_RS->Run(dialog);
}

void TispFORM::RunListDialog(ListDialogModel& dialog, bool addressDialog) {
  ListDialog* shown =
      addressDialog ? static_cast<ListDialog*>(ISP_ADR) : static_cast<ListDialog*>(ISP_CH);
  shown->setEnabled(true);
  shown->Run(dialog);
}

// Installed on the application, so it sees the keys of the dialogs too; the window() test lets
// those pass. Qt also offers a key press to the native window object, which is no QWidget and is
// passed on, so the key is not taken there as well. Escape counts with or without Ctrl. A key the
// model declines goes on to the focused widget.
bool TispFORM::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || widget->window() != this) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool ctrl = (key->modifiers() & Qt::ControlModifier) != 0;
  std::optional<Key> which;
  if (ctrl && key->key() == Qt::Key_O) which = Key::CtrlO;
  if (ctrl && key->key() == Qt::Key_P) which = Key::CtrlP;
  if (key->key() == Qt::Key_Escape) which = Key::Escape;
  // A key that runs an action goes no further, so it cannot run it twice on its way up.
  return which && model_.KeyPressed(*which);
}

void TispFORM::closeEvent(QCloseEvent* event) {
  // FormClose.
  if (model_.CloseRequested())
    event->accept();
  else
    event->ignore();
}

}  // namespace isp::app
