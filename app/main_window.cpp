#include "app/main_window.h"

#ifdef ISP_WITH_RECORDS
#include "app/run_record.h"
#endif

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>

#include "app/stage_hints.h"
#include "cycle/session.h"

namespace isp::app {

namespace {

using components::UserInterface;

// The window sits this far above the vertical centre of the screen.
constexpr int kAboveCentre = 120;

QString FromLatin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

components::TAMImage* ImageButton(QWidget* parent, int left, const char* hint) {
  auto* button = new components::TAMImage(parent);
  button->setGeometry(left, 8, 31, 31);
  button->setToolTip(QString::fromLatin1(hint));
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

}  // namespace

QPoint FormPlacement(int screenWidth, int screenHeight, int windowWidth, int windowHeight) {
  int top = (screenHeight - windowHeight) / 2;
  top = top >= kAboveCentre ? top - kAboveCentre : 0;
  const int left = std::max((screenWidth - windowWidth) / 2, 0);
  return {left, top};
}

QString TitleBarText(const QString& panelTitle) {
  qsizetype end = panelTitle.size();
  while (end > 0 && panelTitle[end - 1] == QLatin1Char(' ')) --end;
  return panelTitle.left(end);
}

TispFORM::TispFORM(const QString& buildLine)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint) {
  // FormCreate.
  QApplication::setApplicationName(QStringLiteral("ISP"));
  setWindowTitle(QStringLiteral("ISP"));
  setFixedSize(kFormWidth, kFormHeight);
  QFont sans(QStringLiteral("MS Sans Serif"));
  sans.setStyleHint(QFont::SansSerif);
  sans.setPointSize(8);
  setFont(sans);

  Iopen = ImageButton(this, 8, "Open file (Ctrl+O)");
  Iprogram = ImageButton(this, 48, "Program (Ctrl+P)");
  Istop = ImageButton(this, 88, "Stop (ESC)");
  Iopen->onClick = [this] { IopenClick(); };
  Iprogram->onClick = [this] { IprogramClick(); };
  Istop->onClick = [this] { IstopClick(); };
  Iopen->AMdisable("II_open");
  Iprogram->AMdisable("II_prog");
  Istop->AMdisable("II_stop");

  Lver = new QLabel(this);
  Lver->setGeometry(128, 7, 520, 33);
  Lver->setAlignment(Qt::AlignCenter);
  Lver->setAutoFillBackground(true);
  QFont caption = components::CourierNew();
  caption.setBold(true);
  caption.setPixelSize(15);
  Lver->setFont(caption);

  Info1 = new components::TAMStatus(this);
  Info1->setGeometry(8, 52, 640, 208);
  Info1->SetCaption(windowTitle());
  Info1->onTitle = [this](const QString& title) {
    // The title bar and the task bar follow the stage the cycle is in.
    setWindowTitle(TitleBarText(title));
  };

  CBdonotscan = new QCheckBox(QStringLiteral("Do &not scan COM ports"), this);
  CBdonotscan->setGeometry(8, 248, 233, 17);
  CBdonotscan->hide();
  CBman = new QCheckBox(QStringLiteral("&Manual program select"), this);
  CBman->setGeometry(8, 231, 233, 17);
  CBman->hide();
  connect(CBman, &QCheckBox::toggled, this, [this](bool on) {
    if (session_ != nullptr) session_->options.manualSelect = on;
  });
  connect(CBdonotscan, &QCheckBox::toggled, this, [this](bool on) {
    if (session_ != nullptr) session_->options.doNotScan = on;
  });

  Mlog = new QPlainTextEdit(this);
  Mlog->setGeometry(8, 268, 640, 391);
  Mlog->setReadOnly(true);
  Mlog->hide();
  setTabOrder(CBdonotscan, CBman);
  setTabOrder(CBman, Mlog);

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setGeometry(0, kFormHeight - 24, kFormWidth, 24);
  StatusBar1->setSizeGripEnabled(false);
  StatusPanel0 = new QLabel(buildLine);
  StatusPanel0->setFixedWidth(512);
  StatusPanel1 = new QLabel(QStringLiteral(" "));
  StatusBar1->addWidget(StatusPanel0);
  StatusBar1->addWidget(StatusPanel1, 1);
  StatusBar1->setEnabled(false);

  // The dialogs live as long as the window, centred on it.
  ISP_RS = new TISP_RS(this);
  ISP_CH = new TISP_CH(this);
  ISP_ADR = new TISP_ADR(this);

  qApp->installEventFilter(this);
}

TispFORM::~TispFORM() {
  qApp->removeEventFilter(this);
}

void TispFORM::Attach(cycle::Session& session) {
  session_ = &session;
  session.options.manualSelect = CBman->isChecked();
  session.options.doNotScan = CBdonotscan->isChecked();
}

void TispFORM::Place() {
  const QScreen* where = screen();
  if (where == nullptr) return;
  const QRect frame = frameGeometry();
  const QRect screen = where->geometry();
  const QPoint place =
      FormPlacement(screen.width(), screen.height(), frame.width(), frame.height());
  move(screen.topLeft() + place);
}

void TispFORM::IprogramClick() {
  if (session_ == nullptr || busy_) return;
  busy_ = true;
  // Threading contract: the cycle runs here, on the GUI thread, and nothing else runs it.
  // Every wait of the cycle, the port probes and the drains call ProcessMessages at least
  // every few milliseconds, which handles the pending window events: the window repaints
  // while the device erases, and a click on Stop or Escape runs IstopClick inside the wait,
  // which sets the flags the wait polls, so Stop reaches the cycle at its next poll. Dialogs
  // and questions are modal and open from inside the cycle. No other thread touches the
  // session or the widgets, so nothing needs a lock. Program is disabled (and busy_ is set)
  // for the whole action, so no nested action can start.
  ForgetHint();
#ifdef ISP_WITH_RECORDS
  if (watch_ != nullptr) watch_->Began(*session_);
#endif
  const cycle::CycleEnd end = cycle::IprogramClick(*session_);
#ifdef ISP_WITH_RECORDS
  if (watch_ != nullptr) watch_->Ended(*session_, static_cast<int>(end.exitCode));
#endif
  // A device that never reached its loader keeps the hint: it says what to do about it.
  if (end.loaderReached) ForgetHint();
  busy_ = false;
  setEnabled(true);
  raise();
  if (session_->terminateApp) EndApplication();
}

void TispFORM::IstopClick() {
  if (session_ != nullptr) cycle::IstopClick(*session_);
}

void TispFORM::IopenClick() {
  // The Open button is never enabled: the tool carries its programs.
}

void TispFORM::ForgetPort() {
  ISP_RS->AMRS->SelectNone();
  if (session_ != nullptr) session_->port.SelectedPort.clear();
}

bool TispFORM::Ending() const {
  return session_ != nullptr && session_->terminateApp;
}

void TispFORM::EndApplication() {
  close();
  QCoreApplication::quit();
}

void TispFORM::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool TispFORM::MessageBox(std::string_view text, components::BoxKind kind) {
  if (Ending()) return false;
  const bool yesNo =
      kind == components::BoxKind::Confirmation || kind == components::BoxKind::Warning;
  QMessageBox box(kind == components::BoxKind::Warning        ? QMessageBox::Warning
                  : kind == components::BoxKind::Confirmation ? QMessageBox::Question
                                                              : QMessageBox::Information,
                  windowTitle(), FromLatin1(text),
                  yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, this);
  // Asked also while the window itself is disabled (automatic modes, writing).
  box.setEnabled(true);
  return box.exec() == QMessageBox::Yes;
}

std::optional<int> TispFORM::Choose(const components::ChooseRequest& request) {
  if (Ending()) return std::nullopt;
  // The card address dialog is the one without an explanation.
  ListDialog* dialog =
      request.info.empty() ? static_cast<ListDialog*>(ISP_ADR) : static_cast<ListDialog*>(ISP_CH);
  dialog->setEnabled(true);
  return dialog->Run(request);
}

components::PortDialogResult TispFORM::ChoosePort(components::PortDialogRequest& request) {
  if (Ending()) return {};
  ISP_RS->setEnabled(true);
  return ISP_RS->Run(request, [this] {
    if (session_ == nullptr) return std::vector<components::PortButton>{};
    session_->port.AMinit();
    session_->port.CheckAvail(session_->options.doNotScan);
    return session_->port.Buttons();
  });
}

void TispFORM::SetVersionLabel(std::string_view text) {
  QString caption = FromLatin1(text);
  caption.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  Lver->setText(caption);
}

void TispFORM::ShowLoadProblem(std::string_view text) {
  const QString why = FromLatin1(text);
  Lver->setToolTip(why);
  loadProblem_ = why;
  if (why.isEmpty())
    StatusBar1->clearMessage();
  else
    StatusBar1->showMessage(why);
}

void TispFORM::AMadd(std::string_view text) {
  Info1->AMadd(text);
  const std::string_view hint = StageHintFor(text);
  if (!hint.empty()) {
    // "If it does not answer, reset it ...": the status bar's text as a sentence.
    QString message = FromLatin1(hint);
    message[0] = message[0].toUpper();
    StatusBar1->showMessage(message);
  }
}

void TispFORM::ForgetHint() {
  if (loadProblem_.isEmpty())
    StatusBar1->clearMessage();
  else
    StatusBar1->showMessage(loadProblem_);
}

void TispFORM::AMwhyEnded(std::string_view text) {
  // The line's outcome field spans the whole line, so the whole text carries the error's
  // attribute; the hint stays, since it says what to do about it.
  Info1->AMadd(text);
  std::string line(text);
  const auto columns = static_cast<std::size_t>(Info1->Grid().Columns());
  if (line.size() < columns) line.resize(columns, ' ');
  Info1->AMstatus(line, 0, components::kRedBold);
}

void TispFORM::SetPortPanel(std::string_view text) {
  StatusPanel1->setText(FromLatin1(text));
}

void TispFORM::SetButtons(ButtonState state) {
  switch (state) {
    case ButtonState::Idle:
      Iopen->AMdisable("II_open");
      Iprogram->AMenable("IA_prog");
      Istop->AMdisable("II_stop");
      if (session_ != nullptr) {
        CBman->setChecked(session_->options.manualSelect);
        CBman->setVisible(session_->program.severalPrograms);
      }
      CBdonotscan->show();
      setEnabled(true);
      break;
    case ButtonState::BusyStoppable:
    case ButtonState::BusyLocked:
      if (CBdonotscan->isVisible()) CBdonotscan->setFocus();
      Iopen->AMdisable("II_open");
      Iprogram->AMdisable("II_prog");
      if (state == ButtonState::BusyStoppable) {
        Istop->AMenable("IA_stop");
      } else {
        Istop->AMdisable("II_stop");
        // Nobody may act while an automatic action runs or the device is written.
        setEnabled(false);
      }
      CBman->hide();
      CBdonotscan->hide();
      break;
    case ButtonState::NothingLoaded:
      Iopen->AMdisable("II_open");
      Iprogram->AMdisable("II_prog");
      Istop->AMdisable("II_stop");
      CBman->hide();
      CBdonotscan->hide();
      break;
  }
}

bool TispFORM::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || widget->window() != this) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool ctrl = (key->modifiers() & Qt::ControlModifier) != 0;
  // A key that runs an action goes no further, so it cannot run it twice on its way up.
  if (ctrl && key->key() == Qt::Key_O && Iopen->isEnabled()) {
    IopenClick();
    return true;
  }
  if (ctrl && key->key() == Qt::Key_P && Iprogram->isEnabled()) {
    IprogramClick();
    return true;
  }
  if (key->key() == Qt::Key_Escape && Istop->isEnabled()) {
    IstopClick();
    return true;
  }
  return false;
}

void TispFORM::closeEvent(QCloseEvent* event) {
  // FormClose: a cycle that may be stopped is to be stopped first.
  if (Istop->isEnabled()) {
    event->ignore();
    return;
  }
  if (busy_) {
    // A cycle nobody may stop (automatic, or writing the device): the program ends when it
    // is over, and every question from here on is answered No.
    if (session_ != nullptr) session_->terminateApp = true;
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace isp::app
