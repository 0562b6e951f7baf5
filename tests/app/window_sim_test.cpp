// The window against the device simulator on a pseudo-terminal: a whole interactive update
// with the dialogs answered by the test, the port kept for the next press, and Stop during the
// erase wait. ISP_BIN names the folder of isp, isp-pack and isp-sim. With ISP_SCREENSHOT set,
// the window after the successful update is saved there as a PNG.
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/main_window.h"
#include "app/window_main.h"
#include "components/clock.h"
#include "components/posix_port.h"
#include "cycle/session.h"
#include "tests/support/modal_script.h"

namespace isp::app {

using testing::ModalScript;

class WindowSimTest : public QObject {
  Q_OBJECT

 private:
  QString bin_;
  QTemporaryDir work_;
  std::unique_ptr<QProcess> sim_;

  QString Path(const QString& name) const { return work_.filePath(name); }

  bool Run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(bin_ + "/" + program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
      qWarning() << program << arguments << process.readAll();
      return false;
    }
    return true;
  }

  bool StartSim(const QStringList& extra = {}) {
    sim_ = std::make_unique<QProcess>();
    sim_->setProcessChannelMode(QProcess::MergedChannels);
    sim_->start(bin_ + "/isp-sim",
                QStringList{"--link", Path("link"), "--flash", Path("flash.bin"), "--kind", "5",
                            "--layout", "Image2100", "--loader", "1.05"} +
                    extra);
    QByteArray said;
    for (QElapsedTimer t; t.isValid() ? t.elapsed() < 10000 : (t.start(), true);) {
      sim_->waitForReadyRead(100);
      said += sim_->readAll();
      if (said.contains("isp-sim: ready on ")) return true;
      if (sim_->state() == QProcess::NotRunning) break;
    }
    qWarning() << "isp-sim did not get ready:" << said;
    return false;
  }

  void StopSim() {
    if (!sim_) return;
    sim_->terminate();
    sim_->waitForFinished(5000);
    sim_.reset();
  }

  // The window with its session, started as the program starts it without arguments; the
  // port list holds the simulator's link only.
  struct Window {
    components::SteadyClock clock;
    components::PosixPortBackend backend;
    TispFORM form{QStringLiteral("isp test build")};
    cycle::Session session;
    Window(const WindowSimTest& test)
        : backend({}, test.Path("sys").toStdString(), test.work_.path().toStdString()),
          session(backend, clock, form.Model(), Settings(test)) {
      form.Attach(session);
      form.InitPanel(10);
      form.show();
    }
    static firmware::LoadSettings Settings(const WindowSimTest& test) {
      firmware::LoadSettings settings;
      settings.toolPath = test.Path("tool").toStdString();
      return settings;
    }
    std::string CurrentLine() const {
      const auto& grid = form.Info1->Grid();
      return grid.LineCount() == 0 ? std::string() : grid.Line(grid.LineCount()).text;
    }
  };

  // Answers whatever opens: the simulator's port in the port dialog, Yes to every question.
  static void Answer(QWidget* w, QStringList& shown) {
    shown << w->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      shown.last() = box->text();
      (box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes) : box->button(QMessageBox::Ok))
          ->click();
      return;
    }
    if (auto* rs = dynamic_cast<TISP_RS*>(w)) {
      for (QRadioButton* button : rs->AMRS->PortButtons()) {
        if (button->text().endsWith("link") && button->isEnabled()) button->click();
      }
      rs->Bok->click();
      return;
    }
    static_cast<QDialog*>(w)->reject();
  }

 private slots:
  void initTestCase() {
    bin_ = qEnvironmentVariable("ISP_BIN");
    if (!QFile::exists(bin_ + "/isp-sim") || !QFile::exists(bin_ + "/isp-pack"))
      QSKIP("isp-sim or isp-pack is not built");
    QVERIFY(work_.isValid());
    QVERIFY(Run("isp-sim", {"make-image", "Image2100", "-o", Path("prog.bin"), "--kind", "5",
                            "--version", "1.05"}));
    QVERIFY(QFile::copy(bin_ + "/isp-pack", Path("tool")));
    QVERIFY(Run("isp-pack", {"add", Path("tool"), Path("prog.bin")}));
    // A port list of one: the simulator's link, as a serial port backed by a device.
    QVERIFY(QDir().mkpath(Path("sys/link/device")));
  }

  void cleanup() { StopSim(); }

  void interactiveUpdateThenTheSamePortWithoutAsking() {
    QFile::remove(Path("flash.bin"));
    // Flash operations take their time, so the erase is a wait of seconds.
    QVERIFY(StartSim({"--wire-timing"}));
    Window w(*this);
    QVERIFY(WindowStartUp(w.form, w.session, PlanStart({})));
    QVERIFY(w.form.Lver->text().contains("1.05"));
    QVERIFY(w.form.Iprogram->isEnabled());

    QStringList shown;
    ModalScript script;
    for (int i = 0; i < 6; ++i) script.Then([&](QWidget* m) { Answer(m, shown); });
    // While the device erases, the window handles its events and repaints; Stop is not
    // offered once writing has begun, so Escape changes nothing.
    int ticksWhileErasing = 0;
    bool stopOfferedWhileErasing = false;
    QTimer watch;
    watch.setInterval(10);
    connect(&watch, &QTimer::timeout, [&] {
      if (!w.CurrentLine().starts_with("Erasing")) return;
      ++ticksWhileErasing;
      stopOfferedWhileErasing |= w.form.Istop->isEnabled();
      w.form.Info1->update();
      QTest::keyClick(&w.form, Qt::Key_Escape);
    });
    watch.start();
    QTest::mouseClick(w.form.Iprogram, Qt::LeftButton);
    watch.stop();
    QVERIFY2(ticksWhileErasing > 20, qPrintable(QString::number(ticksWhileErasing)));
    QVERIFY(!stopOfferedWhileErasing);
    QCOMPARE(w.session.exitCode, cycle::ExitCode::UpdatedAndVerified);
    QCOMPARE(shown.value(0), QStringLiteral("Choose port"));
    QVERIFY2(shown.contains("Continue ?"), qPrintable(shown.join(" | ")));
    QVERIFY(w.CurrentLine().find("program successfully updated") != std::string::npos);
    QCOMPARE(w.form.StatusPanel1->text(), " " + Path("link"));
    QVERIFY(w.form.Iprogram->isEnabled());
    QVERIFY(!w.form.Istop->isEnabled());
    QVERIFY(w.form.isEnabled());
    QCOMPARE(w.form.windowTitle(), QStringLiteral("ISP"));
    if (const QString shot = qEnvironmentVariable("ISP_SCREENSHOT"); !shot.isEmpty()) {
      QTest::qWait(200);
      QVERIFY(w.form.grab().save(shot));
    }

    // The port stays chosen after a successful update: the next press asks for none.
    StopSim();
    QVERIFY(StartSim());
    shown.clear();
    QTest::keyClick(&w.form, Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(w.session.exitCode, cycle::ExitCode::AlreadyUpToDate);
    QVERIFY2(!shown.contains("Choose port"), qPrintable(shown.join(" | ")));
    QCOMPARE(w.form.StatusPanel1->text(), " " + Path("link"));
  }

  void stopDuringTheWaitForTheDeviceEndsTheCycleAtOnce() {
    QFile::remove(Path("flash.bin"));
    // A device that never enters its loader: the cycle waits for it until stopped.
    QVERIFY(StartSim({"--faults", "silent-after=entry:0"}));
    Window w(*this);
    QVERIFY(WindowStartUp(w.form, w.session, PlanStart({})));

    QStringList shown;
    ModalScript script;
    for (int i = 0; i < 3; ++i) script.Then([&](QWidget* m) { Answer(m, shown); });
    QElapsedTimer waiting;
    QElapsedTimer sinceStop;
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, [&] {
      if (sinceStop.isValid() || !w.CurrentLine().starts_with("Starting ISP mode")) return;
      if (!waiting.isValid()) waiting.start();
      if (waiting.elapsed() < 400) return;
      QVERIFY(w.form.Istop->isEnabled());
      sinceStop.start();
      QTest::mouseClick(w.form.Istop, Qt::LeftButton);
    });
    watch.start();
    QTest::mouseClick(w.form.Iprogram, Qt::LeftButton);
    const qint64 afterStopMs = sinceStop.isValid() ? sinceStop.elapsed() : -1;
    watch.stop();

    QVERIFY2(sinceStop.isValid(), "the cycle never waited for the device");
    QVERIFY2(afterStopMs <= 50,
             qPrintable(QString("the cycle ended %1 ms after Stop").arg(afterStopMs)));
    QCOMPARE(w.session.exitCode, cycle::ExitCode::NoUpdateDecision);
    // Stopped: no "?" on the last line, and the port is forgotten.
    QVERIFY(!w.CurrentLine().ends_with("?"));
    QCOMPARE(w.form.StatusPanel1->text(), QStringLiteral(" "));
    QVERIFY(w.session.port.SelectedPort.empty());
    QVERIFY(w.form.Iprogram->isEnabled());
  }

  // A cycle that did not succeed ends with a line in red bold saying why, and the hint of the
  // entry stays in the status bar while the device never reached its loader. A port that
  // went away is said without asking "Error - try again ?" first.
  void aFailedActionSaysWhyInRedBold_data() {
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("why");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("hintStays");
    QTest::newRow("silent device") << QStringList{"--faults", "silent-after=entry:0"}
                                   << "Gave up: no answer from the device" << 3 << true;
    QTest::newRow("unplugged while programming")
        << QStringList{"--faults", "unplug-at=program:2"}
        << "Gave up: the port disappeared (cable unplugged or device gone)" << 4 << false;
  }
  void aFailedActionSaysWhyInRedBold() {
    QFETCH(QStringList, faults);
    QFETCH(QString, why);
    QFETCH(int, exitCode);
    QFETCH(bool, hintStays);
    QFile::remove(Path("flash.bin"));
    QVERIFY(StartSim(faults));
    Window w(*this);
    QVERIFY(WindowStartUp(w.form, w.session, PlanStart({})));

    QStringList shown;
    ModalScript script;
    for (int i = 0; i < 6; ++i) script.Then([&](QWidget* m) { Answer(m, shown); });
    QString hintWhileEntering;
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, [&] {
      if (hintWhileEntering.isEmpty() && w.CurrentLine().starts_with("Starting ISP mode"))
        hintWhileEntering = w.form.StatusMessage();
    });
    watch.start();
    QTest::mouseClick(w.form.Iprogram, Qt::LeftButton);
    watch.stop();

    QCOMPARE(static_cast<int>(w.session.exitCode), exitCode);
    QVERIFY2(!shown.join(" | ").contains("Error - try again ?"), qPrintable(shown.join(" | ")));
    const auto& grid = w.form.Info1->Grid();
    const auto& last = grid.Line(grid.LineCount());
    QCOMPARE(QString::fromStdString(last.text).trimmed(), why);
    for (int i = 0; i < why.size(); ++i) QCOMPARE(last.attributes[i], components::kRedBold);
    QVERIFY2(hintWhileEntering.contains("reset it or switch it off and on"),
             qPrintable(hintWhileEntering));
    QCOMPARE(w.form.StatusMessage() == hintWhileEntering, hintStays);
    if (const QString shot = qEnvironmentVariable("ISP_SCREENSHOT_FAILED"); !shot.isEmpty()) {
      QTest::qWait(200);
      QVERIFY(w.form.grab().save(shot.arg(hintStays ? "silent" : "unplug")));
    }
  }
};

}  // namespace isp::app

QTEST_MAIN(isp::app::WindowSimTest)
#include "window_sim_test.moc"
