#include "app/dialogs.h"

#include "app/port_captions.h"

#include <QEvent>
#include <QKeyEvent>
#include <algorithm>

namespace isp::app {

namespace {

constexpr Qt::WindowFlags kDialogFlags = Qt::Dialog | Qt::CustomizeWindowHint |
                                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                         Qt::WindowCloseButtonHint;

QFont SansSerif8() {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

QCheckBox* CheckBox(QWidget* parent, const char* caption, int top) {
  auto* box = new QCheckBox(QString::fromLatin1(caption), parent);
  box->setGeometry(128, top, 137, 17);
  return box;
}

QPushButton* Button(QWidget* parent, const char* caption, QRect place) {
  auto* button = new QPushButton(QString::fromLatin1(caption), parent);
  button->setGeometry(place);
  button->setAutoDefault(false);
  return button;
}

QString FromLatin1(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TISP_RS::TISP_RS(QWidget* owner) : QDialog(owner, kDialogFlags) {
  setFixedSize(280, 172);
  setFont(SansSerif8());
  AMRS = new components::TAMRS(this);
  AMRS->setGeometry(14, 8, 98, 124);
  CBslow = CheckBox(this, "&Slow mode", 8);
  CBrst = CheckBox(this, "&Restart", 25);
  CBdirectRS = CheckBox(this, "&Direct connection", 42);
  CBdirectRS->hide();
  CBlogging = CheckBox(this, "", 59);
  CBlogging->hide();
  CBnoencryption = CheckBox(this, "", 76);
  CBnoencryption->hide();
  Bscan = Button(this, "Sc&an", {14, 139, 98, 25});
  Bok = Button(this, "&Ok", {124, 139, 53, 25});
  Bok->setDefault(true);
  Bcancel = Button(this, "&Cancel", {184, 139, 88, 25});
  Lpath = new QLabel(QStringLiteral("Device &path:"), this);
  Lpath->setGeometry(128, 78, 137, 17);
  Epath = new QLineEdit(this);
  Epath->setGeometry(128, 96, 144, 21);
  Lpath->setBuddy(Epath);
#ifdef _WIN32
  // COM ports are all listed by the system: there is no path to type.
  Lpath->hide();
  Epath->hide();
#endif
  connect(Bscan, &QPushButton::clicked, this, [this] { FormCreate(); });
  connect(Bok, &QPushButton::clicked, this, &QDialog::accept);
  connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);
  QWidget* order[] = {AMRS,           CBslow, CBrst, CBdirectRS, CBlogging,
                      CBnoencryption, Epath,  Bscan, Bok,        Bcancel};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

void TISP_RS::SetControlsEnabled(bool enabled) {
  for (QWidget* control :
       {static_cast<QWidget*>(AMRS), static_cast<QWidget*>(CBslow), static_cast<QWidget*>(CBrst),
        static_cast<QWidget*>(CBdirectRS), static_cast<QWidget*>(CBlogging),
        static_cast<QWidget*>(CBnoencryption), static_cast<QWidget*>(Epath),
        static_cast<QWidget*>(Bscan), static_cast<QWidget*>(Bok), static_cast<QWidget*>(Bcancel)}) {
    control->setEnabled(enabled);
  }
}

void TISP_RS::FitPortNames() {
  constexpr int kColumnWidth = 98;
  constexpr int kFormWidth = 280;
  const int extra = std::max(0, AMRS->WidthForNames() - kColumnWidth);
  const int shift = extra - (AMRS->width() - kColumnWidth);
  if (shift == 0) return;
  setFixedSize(kFormWidth + extra, height());
  AMRS->resize(kColumnWidth + extra, AMRS->height());
  Bscan->resize(kColumnWidth + extra, Bscan->height());
  for (QWidget* right :
       {static_cast<QWidget*>(CBslow), static_cast<QWidget*>(CBrst),
        static_cast<QWidget*>(CBdirectRS), static_cast<QWidget*>(CBlogging),
        static_cast<QWidget*>(CBnoencryption), static_cast<QWidget*>(Lpath),
        static_cast<QWidget*>(Epath), static_cast<QWidget*>(Bok), static_cast<QWidget*>(Bcancel)})
    right->move(right->x() + shift, right->y());
}

void TISP_RS::FormCreate() {
  AMRS->hide();
  SetControlsEnabled(false);
  const std::vector<components::PortButton> buttons =
      scan_ ? scan_() : std::vector<components::PortButton>{};
  const std::vector<components::PortButton> shown =
      buttons.empty() ? std::vector<components::PortButton>{{"", true}} : buttons;
  AMRS->AMinit(shown, ButtonCaptions(shown));
  AMRS->CheckAvail(buttons);
  AMRS->OnSelect = [this](components::TAMRS&) { Epath->clear(); };
  FitPortNames();
  AMRS->show();
  SetControlsEnabled(true);
  if (!windowTitle().isEmpty()) AMRS->PortButtons().front()->setFocus();
}

void TISP_RS::FormShow(const std::vector<components::PortButton>& buttons) {
  AMRS->AMinit(buttons, ButtonCaptions(buttons));
  AMRS->CheckAvail(buttons);
  // A port picked in the list replaces a typed path.
  AMRS->OnSelect = [this](components::TAMRS&) { Epath->clear(); };
  Epath->clear();
  FitPortNames();
  for (QRadioButton* button : AMRS->PortButtons()) {
    if (button->isChecked()) {
      button->setFocus();
      break;
    }
  }
}

components::PortDialogResult TISP_RS::Run(components::PortDialogRequest& request, Scan scan) {
  scan_ = std::move(scan);
  setWindowTitle(QStringLiteral("Choose port"));
  std::vector<components::PortButton> buttons{{"", true}};
  for (std::size_t i = 0; i < request.ports.size(); ++i) {
    buttons.push_back({request.ports[i], i >= request.enabled.size() || request.enabled[i]});
  }
  CBdirectRS->setVisible(request.showDirect);
  CBslow->setChecked(request.slow);
  CBrst->setChecked(request.restart);
  CBdirectRS->setChecked(request.direct);
  FormShow(buttons);

  components::PortDialogResult result;
  if (exec() == QDialog::Accepted) {
    result.confirmed = true;
    const std::string typed = Epath->text().trimmed().toStdString();
    result.selectedPort = typed.empty() ? AMRS->SelectedPort() : typed;
    request.slow = CBslow->isChecked();
    request.restart = CBrst->isChecked();
    request.direct = CBdirectRS->isChecked();
  }
  scan_ = nullptr;
  return result;
}

ListDialog::ListDialog(QWidget* owner, QComboBox* list)
    : QDialog(owner, kDialogFlags), list_(list) {
  setFont(SansSerif8());
  list_->setParent(this);
  list_->setEditable(false);
  list_->setMaxVisibleItems(12);
  Bok = Button(this, "&Ok", {});
  Bok->setDefault(true);
  Bcancel = Button(this, "&Cancel", {});
  connect(Bok, &QPushButton::clicked, this, &QDialog::accept);
  connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool ListDialog::event(QEvent* event) {
  // FormActivate: the list takes the keyboard.
  if (event->type() == QEvent::WindowActivate) list_->setFocus();
  return QDialog::event(event);
}

void ListDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    Bcancel->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

std::optional<int> ListDialog::Run(const components::ChooseRequest& request) {
  setWindowTitle(FromLatin1(request.caption));
  SetInfo(FromLatin1(request.info));
  Bok->setText(QStringLiteral("&Ok"));
  Bcancel->setText(QStringLiteral("&Cancel"));

  std::vector<std::size_t> order(request.items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (request.sorted) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return FromLatin1(request.items[a].text)
                 .compare(FromLatin1(request.items[b].text), Qt::CaseInsensitive) < 0;
    });
  }
  list_->clear();
  int preselected = -1;
  for (std::size_t row = 0; row < order.size(); ++row) {
    const auto& item = request.items[order[row]];
    list_->addItem(FromLatin1(item.text), item.number);
    if (request.preselected && *request.preselected == order[row])
      preselected = static_cast<int>(row);
  }
  list_->setCurrentIndex(preselected);

  // Ok without a selection shows the dialog again.
  for (;;) {
    if (exec() != QDialog::Accepted) return std::nullopt;
    if (list_->currentIndex() >= 0) return list_->currentData().toInt();
  }
}

TISP_CH::TISP_CH(QWidget* owner) : ListDialog(owner, new QComboBox) {
  CBhardware = List();
  setFixedSize(488, 210);
  STinfo = new QLabel(this);
  STinfo->setGeometry(12, 16, 464, 49);
  STinfo->setWordWrap(true);
  STinfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont info = font();
  info.setPixelSize(13);
  STinfo->setFont(info);
  CBhardware->setGeometry(12, 88, 464, 21);
  Bok->setGeometry(200, 128, 88, 25);
  Bcancel->setGeometry(183, 168, 121, 25);
}

TISP_ADR::TISP_ADR(QWidget* owner) : ListDialog(owner, new QComboBox) {
  CBadr = List();
  setFixedSize(256, 174);
  CBadr->setGeometry(56, 40, 144, 21);
  Bok->setGeometry(84, 88, 88, 25);
  Bcancel->setGeometry(68, 128, 121, 25);
}

}  // namespace isp::app
