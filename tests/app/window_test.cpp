// The main window and its dialogs without a device: button states and keys, closing, the
// list dialogs, the port dialog and the placement.
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>

#include "app/main_window.h"
#include "app/window_main.h"
#include "cycle/session.h"
#include "firmware/container.h"
#include "firmware/sample_image.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_port.h"
#include "tests/support/modal_script.h"

namespace isp::app {

using components::UserInterface;
using testing::ModalScript;

// Drives the main form and its dialogs in-process, with a fake clock and a fake port backend in
// place of hardware. A test that needs the window builds its own Fixture, so no state passes from
// one slot to the next. State changes come from the cycle functions or from simulated keys and
// clicks, and are read back from the widgets and the session. Calls such as Choose and ChoosePort
// return only once their dialog is answered, so the answering steps have to be queued on a
// ModalScript before the call; they then run in order, one for each dialog shown.
class WindowTest : public QObject {
  Q_OBJECT

 private:
  struct Fixture {
    // Members are built in declaration order and destroyed in reverse: the backend takes the
    // clock, and the session takes the backend, the clock and the form's model. Moving the session
    // up would hand it objects that do not exist yet.
    testing::FakeClock clock;
    testing::FakePortBackend backend{clock};
    TispFORM form{QStringLiteral("build")};
    cycle::Session session{backend, clock, form.Model(), {}};
    Fixture() {
      form.Attach(session);
      form.InitPanel(12);
      // The form must really be shown, because Qt reports a child as visible only when its window
      // is, and the tests check isVisible() on children.
      form.show();
    }
  };

  // The list position is one more than the address, since "auto" (value 255) takes position 0. So
  // preselected 0 means 255, and preselected 4 means address 3.
  static components::ChooseRequest CardAddress(std::size_t preselected) {
    components::ChooseRequest request;
    request.caption = "Choose card address";
    request.items.push_back({"auto", 255});
    for (int a = 0; a <= 15; ++a) request.items.push_back({std::to_string(a), a});
    request.preselected = preselected;
    return request;
  }

 private slots:
  void buttonsFollowTheStateAndKeysActOnlyOnEnabledButtons() {
    Fixture f;
    // A reference, not a copy, so each later check sees what the latest key press or cycle call
    // did to the session.
    auto& wait = f.session.link.wait;

    cycle::AllEnable(f.session);
    QVERIFY(f.form.Iprogram->isEnabled());
    QCOMPARE(f.form.Iprogram->IconName(), QStringLiteral("IA_prog"));
    QVERIFY(!f.form.Istop->isEnabled());
    QCOMPARE(f.form.Istop->IconName(), QStringLiteral("II_stop"));
    QVERIFY(!f.form.Iprogram->Picture().isNull());
    QTest::keyClick(&f.form, Qt::Key_Escape);
    QVERIFY(!wait.stoppedByUser);
    QVERIFY(f.form.CBdonotscan->isVisible());

    // With false as second argument Program is locked but Stop is offered; with true, further
    // down, Stop is locked too and the form itself is disabled.
    cycle::AllDisable(f.session, false);
    QVERIFY(!f.form.Iprogram->isEnabled());
    QCOMPARE(f.form.Iprogram->IconName(), QStringLiteral("II_prog"));
    QCOMPARE(f.form.Istop->IconName(), QStringLiteral("IA_stop"));
    QVERIFY(!f.form.CBdonotscan->isVisible());
    // Ctrl+O never opens anything: Open stays disabled in every state.
    QTest::keyClick(&f.form, Qt::Key_O, Qt::ControlModifier);
    QVERIFY(!f.form.Iopen->isEnabled());
    QVERIFY(!wait.stoppedByUser);
    QTest::keyClick(&f.form, Qt::Key_Escape);
    QVERIFY(wait.stoppedByUser);
    QVERIFY(wait.stopRequested);
    QCOMPARE(wait.timeoutCounter, 0u);

    // An automatic action or the writing stage: no Stop, the whole window locked.
    cycle::AllDisable(f.session, true);
    // The flag was set by the Escape above, so AllDisable has cleared it. Without that reset, the
    // check after the next key and click could not tell an ignored Stop from an old one.
    QVERIFY(!wait.stoppedByUser);
    QVERIFY(!f.form.isEnabled());
    QTest::keyClick(&f.form, Qt::Key_Escape);
    QTest::mouseClick(f.form.Istop, Qt::LeftButton);
    QVERIFY(!wait.stoppedByUser);
    QCOMPARE(f.form.Istop->IconName(), QStringLiteral("II_stop"));

    cycle::AllEnable(f.session);
    QVERIFY(f.form.isEnabled());
  }

  void stopButtonClickStopsAndCtrlPProgramsOnlyWhenEnabled() {
    Fixture f;
    cycle::AllDisable(f.session, false);
    QTest::mouseClick(f.form.Istop, Qt::LeftButton);
    QVERIFY(f.session.link.wait.stoppedByUser);

    // Ctrl+P while Program is disabled starts nothing (no port dialog shows).
    f.session.program.loadedFileName = "tool";
    ModalScript script;
    // This step is expected to stay unused. If a dialog did open, it would be rejected and
    // counted, so the test would fail on the count instead of waiting on an open dialog.
    script.Then([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    QTest::keyClick(&f.form, Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(script.Shown(), 0);
  }

  void closingIsRefusedWhileStopIsEnabled() {
    Fixture f;
    cycle::AllDisable(f.session, false);
    // QWidget::close() returns false when the close event is ignored, which is how the refusal
    // shows here; the form must then still be on screen.
    QVERIFY(!f.form.close());
    QVERIFY(f.form.isVisible());
    cycle::AllEnable(f.session);
    QVERIFY(f.form.close());
  }

  void chooseDialogSortsByNameAndReopensOnOkWithoutSelection() {
    Fixture f;
    components::ChooseRequest request;
    request.caption = "Choose device";
    request.info = "Unknown program in file. Please choose device to continue.";
    // The mixed case matters: a plain byte order would give Beta, Zeta, alpha, while the expected
    // order ignores case. The values differ from the positions, so a result taken from the
    // unsorted list would show up.
    request.items = {{"Zeta", 30}, {"alpha", 10}, {"Beta", 20}};
    request.sorted = true;

    ModalScript script;
    QStringList shownOrder;
    script.Then([&](QWidget* w) {
      QCOMPARE(w, static_cast<QWidget*>(f.form.ISP_CH));
      QCOMPARE(w->windowTitle(), QStringLiteral("Choose device"));
      QCOMPARE(f.form.ISP_CH->STinfo->text(), QString::fromStdString(request.info));
      for (int i = 0; i < f.form.ISP_CH->CBhardware->count(); ++i)
        shownOrder << f.form.ISP_CH->CBhardware->itemText(i);
      // Nothing is selected at first, so Ok has no value to return; the dialog comes up again and
      // uses the second queued step.
      QCOMPARE(f.form.ISP_CH->CBhardware->currentIndex(), -1);
      f.form.ISP_CH->Bok->click();  // nothing selected: shown again
    });
    script.Then([&](QWidget*) {
      // Position 2 of the sorted list is Zeta, so Choose gives 30. Position 2 of the request as
      // written is Beta, which would give 20.
      f.form.ISP_CH->CBhardware->setCurrentIndex(2);
      QTest::keyClick(f.form.ISP_CH, Qt::Key_Return);  // Enter presses Ok
    });
    QCOMPARE(f.form.Model().Choose(request), std::optional<int>(30));
    QCOMPARE(script.Shown(), 2);
    QCOMPARE(shownOrder, (QStringList{"alpha", "Beta", "Zeta"}));

    script.Then([&](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    QCOMPARE(f.form.Model().Choose(request), std::nullopt);
  }

  void cardAddressDialogPreselectsTheCurrentChoice() {
    Fixture f;
    ModalScript script;
    QString shown;
    // One step serves both openings. It records the text before pressing Ok, so the test compares
    // both what was displayed and the value that came back.
    const auto confirm = [&](QWidget* w) {
      QCOMPARE(w, static_cast<QWidget*>(f.form.ISP_ADR));
      shown = f.form.ISP_ADR->CBadr->currentText();
      f.form.ISP_ADR->Bok->click();
    };
    script.Then(confirm);
    QCOMPARE(f.form.Model().Choose(CardAddress(0)), std::optional<int>(255));
    QCOMPARE(shown, QStringLiteral("auto"));
    script.Then(confirm);
    QCOMPARE(f.form.Model().Choose(CardAddress(4)), std::optional<int>(3));
    QCOMPARE(shown, QStringLiteral("3"));
  }

  void portDialogOffersTheProbedPortsAndReturnsTheTicks() {
    Fixture f;
    components::PortDialogRequest request;
    request.ports = {"COM1", "COM11"};
    // Runs parallel to ports: COM1 is greyed out and COM11 can be picked. In the dialog both move
    // up by one, because button 0 is "&none".
    request.enabled = {false, true};
    request.restart = true;

    ModalScript script;
    script.Then([&](QWidget* w) {
      TISP_RS& rs = *f.form.ISP_RS;
      QCOMPARE(w->windowTitle(), QStringLiteral("Choose port"));
      const auto& buttons = rs.AMRS->PortButtons();
      QCOMPARE(buttons.size(), std::size_t{3});
      QCOMPARE(buttons[0]->text(), QStringLiteral("&none"));
      // The ampersand marks the shortcut key and belongs to the button text only; the port name
      // handed back has none.
      QCOMPARE(buttons[1]->text(), QStringLiteral("COM&1"));
      QVERIFY(buttons[0]->isChecked());
      QVERIFY(!buttons[1]->isEnabled());
      QVERIFY(buttons[2]->isEnabled());
      QVERIFY(rs.CBrst->isChecked());
      QVERIFY(!rs.CBdirectRS->isVisible());
      buttons[2]->click();
      rs.CBslow->setChecked(true);
      rs.Bok->click();
    });
    const auto result = f.form.Model().ChoosePort(request);
    QVERIFY(result.confirmed);
    QCOMPARE(result.selectedPort, std::string("COM11"));
    // The request carries the ticks both ways: slow was not set before the call and is true after
    // it, because the step ticked the box.
    QVERIFY(request.slow);
    QVERIFY(request.restart);

    // Ok with "&none" is confirmed without a port; Escape cancels.
    script.Then([&](QWidget*) { f.form.ISP_RS->Bok->click(); });
    // The same request is used again and the step touches no port button, so an empty result also
    // shows that the earlier choice of COM11 is not kept.
    const auto none = f.form.Model().ChoosePort(request);
    QVERIFY(none.confirmed);
    QVERIFY(none.selectedPort.empty());
    script.Then([&](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    QVERIFY(!f.form.Model().ChoosePort(request).confirmed);
  }

  // Device paths show whole, and a path not in the list can be typed; picking a listed port
  // afterwards replaces it.
  void portDialogShowsPathsWholeAndTakesATypedPath() {
    Fixture f;
    components::PortDialogRequest request;
    // The enabled list is left empty here, and the second step can still pick a port, so a port
    // without an entry counts as usable.
    request.ports = {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R-if00"};
    ModalScript script;
    script.Then([&](QWidget*) {
      TISP_RS& rs = *f.form.ISP_RS;
      for (QRadioButton* button : rs.AMRS->PortButtons()) {
        QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
        // QRect::right() is left + width - 1, so a button at x 0 with width 100 ends at 99 and
        // just fits a viewport of 100. Hence the strict comparison.
        QVERIFY(button->geometry().right() < rs.AMRS->viewport()->width());
      }
      QVERIFY(rs.AMRS->geometry().right() < rs.CBslow->x());
      QVERIFY(rs.Bcancel->geometry().right() < rs.width());
      QVERIFY(rs.Epath->isVisible());
      rs.Epath->setText(QStringLiteral("/tmp/link"));
      rs.Bok->click();
    });
    auto result = f.form.Model().ChoosePort(request);
    QVERIFY(result.confirmed);
    QCOMPARE(result.selectedPort, std::string("/tmp/link"));

    script.Then([&](QWidget*) {
      TISP_RS& rs = *f.form.ISP_RS;
      QVERIFY(rs.Epath->text().isEmpty());  // each opening starts without a path
      rs.Epath->setText(QStringLiteral("/tmp/link"));
      // Clicking after typing is the point: the last action wins, and the result is the listed
      // port at position 1, not the typed path.
      rs.AMRS->PortButtons()[2]->click();
      rs.Bok->click();
    });
    result = f.form.Model().ChoosePort(request);
    QCOMPARE(result.selectedPort, std::string("/dev/ttyUSB0"));
  }

  void scanRebuildsThePortListFromTheSystem() {
    Fixture f;
    f.backend.portNames = {"COM3", "COM2"};
    // COM3 exists but fails in the fake backend, so after the scan it must be listed and disabled.
    // The names are given in reverse to show that the dialog sorts them: COM2 becomes button 1 and
    // COM3 button 2.
    f.backend.failingPorts = {"COM3"};
    components::PortDialogRequest request;
    ModalScript script;
    script.Then([&](QWidget*) {
      TISP_RS& rs = *f.form.ISP_RS;
      QCOMPARE(rs.AMRS->PortButtons().size(), std::size_t{1});
      rs.Bscan->click();
      const auto& buttons = rs.AMRS->PortButtons();
      QCOMPARE(buttons.size(), std::size_t{3});
      QCOMPARE(buttons[1]->text(), QStringLiteral("COM&2"));
      QVERIFY(buttons[1]->isEnabled());
      QVERIFY(!buttons[2]->isEnabled());
      QVERIFY(rs.Bok->isEnabled());
      rs.Bcancel->click();
    });
    QVERIFY(!f.form.Model().ChoosePort(request).confirmed);
  }

  void questionsAreAskedWhileTheWindowIsLocked() {
    Fixture f;
    cycle::AllDisable(f.session, true);
    ModalScript script;
    script.Then([](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box != nullptr);
      // The form is disabled at this point, but the box must still accept a click, or the question
      // could never be answered.
      QVERIFY(box->isEnabled());
      box->button(QMessageBox::Yes)->click();
    });
    QVERIFY(f.form.Model().MessageBox("Error - try again ?", components::BoxKind::Confirmation));
    // Once the application is to end, every question counts as No without being shown.
    f.session.terminateApp = true;
    QVERIFY(!f.form.Model().MessageBox("Continue ?", components::BoxKind::Confirmation));
    QCOMPARE(script.Shown(), 1);
  }

  // "File read error" stays the caption; the status bar and the caption's tooltip say which.
  void captionLineTellsDamageFromNothingCarried() {
    QTemporaryDir dir;
    // The file starts with 64 filler bytes standing for the tool itself, then the start marker,
    // then two encoded programs. The filler alone, without a marker, is the "nothing carried"
    // case.
    std::vector<std::uint8_t> two(64, 0x90);
    const auto marker = firmware::StartMarker();
    two.insert(two.end(), marker.begin(), marker.end());
    for (std::uint64_t seed : {1, 2}) {
      firmware::SampleImageParams params;
      params.kind = 1;
      params.seed = seed;
      const auto block = firmware::EncodeChainBlock(*firmware::MakeSampleImage(params));
      two.insert(two.end(), block.begin(), block.end());
    }
    auto damaged = two;
    // Inverting one byte keeps the file length, so this must be reported as a program that does
    // not decode; dropping the last 7 bytes instead must be reported as a file that ends too
    // early.
    damaged[damaged.size() - 20] ^= 0xFF;
    const struct {
      const char* name;
      std::vector<std::uint8_t> file;
      const char* said;
    } cases[] = {
        {"nothing carried", std::vector<std::uint8_t>(64, 0x90),
         "this copy of the tool carries no programs"},
        {"program 1 damaged", damaged,
         "the programs carried by this file are damaged (program 1 does not decode"},
        {"cut short",
         {two.begin(), two.end() - 7},
         "the programs carried by this file are damaged (the file does not end"},
    };
    for (const auto& c : cases) {
      Fixture f;
      const std::string path = dir.filePath(c.name).toStdString();
      // The stream is a temporary, destroyed at the end of this statement, so the data is flushed
      // and the file closed before WindowStartUp reads it.
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(c.file.data()),
                 static_cast<std::streamsize>(c.file.size()));
      f.session.settings.toolPath = path;
      WindowStartUp(f.form, f.session, PlanStart({}));
      QCOMPARE(f.form.Lver->text(), QStringLiteral("File read error"));
      // Only the start of the message is compared, as the text may go on with details; the tooltip
      // must then match the whole message.
      QVERIFY2(f.form.StatusBar1->currentMessage().startsWith(QLatin1String(c.said)),
               qPrintable(f.form.StatusBar1->currentMessage()));
      QCOMPARE(f.form.Lver->toolTip(), f.form.StatusBar1->currentMessage());
    }
  }

  void titleBarFollowsThePanelWithoutItsPadding() {
    QCOMPARE(TitleBarText("ISP - 4% - Programming   "), std::string("ISP - 4% - Programming"));
    QCOMPARE(TitleBarText("ISP"), std::string("ISP"));
    Fixture f;
    f.form.Model().AMadd("Programming");
    f.form.Model().AMprogress(4, 100, 1);
    QCOMPARE(f.form.windowTitle(), QStringLiteral("ISP - 4% - Programming"));
  }

  void placementSitsAboveTheCentreAndNeverOffTheScreen() {
    // Across, the form is centred: (1024 - 662) / 2 = 181. Down, it sits 120 above the centre:
    // (768 - 320) / 2 - 120 = 104. On 640 by 480 both results are negative (-11 and -40) and
    // become 0.
    QCOMPARE(FormPlacement(1024, 768, 662, 320), (Placement{181, 104}));
    QCOMPARE(FormPlacement(640, 480, 662, 320), (Placement{0, 0}));
    QCOMPARE(FormPlacement(1920, 1080, 662, 320), (Placement{629, 260}));
  }
};

}  // namespace isp::app

QTEST_MAIN(isp::app::WindowTest)
#include "window_test.moc"
